// The desktop integration files: a valid desktop entry that opens configuration files with k740,
// the file type that names them, and the install that puts both beside the programs.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// K740_PACKAGING_DIR is a macro the build must define. It names the folder holding the desktop
// entry and the MIME package.
const std::filesystem::path kPackaging = K740_PACKAGING_DIR;

// Status stays -1 when popen fails. Otherwise it holds the wait status from pclose, which is 0
// only when the command exited with 0.
struct ShellRun {
    int Status = -1;
    std::string Output;
};

// Runs a shell command, its standard output and error collected.
ShellRun Shell(const std::string& command) {
    ShellRun run;
    // Standard error is sent to the pipe too, so validator messages end up in Output.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[256];
    // fgets reads at most 255 characters per call, so long lines arrive in pieces and are appended
    // in order.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        run.Output += buffer;
    }
    run.Status = ::pclose(pipe);
    return run;
}

// command -v exits with 0 only when the shell finds the name. Tools that are absent make their
// tests skip rather than fail.
bool HaveTool(const char* name) {
    return Shell(std::string("command -v ") + name).Status == 0;
}

// A missing file gives an empty string, so later find checks fail rather than throw.
std::string Contents(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class PackagingTest : public testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps separate test runs in separate folders. TearDown removes the folder
        // with everything in it.
        dir_ = std::filesystem::temp_directory_path() /
               ("k740-packaging-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(PackagingTest, DesktopEntryOpensConfigurationFilesWithTheProgram) {
    const std::string entry = Contents(kPackaging / "k740.desktop");
    // The newlines on both sides make each key match a whole line, not part of a longer value.
    EXPECT_NE(entry.find("\nExec=k740 %f\n"), std::string::npos);
    EXPECT_NE(entry.find("\nMimeType=application/x-qsx-k740;\n"), std::string::npos);
    if (!HaveTool("desktop-file-validate")) {
        GTEST_SKIP() << "desktop-file-validate is not installed (scripts/setup.sh installs it)";
    }
    const ShellRun run =
        Shell("desktop-file-validate '" + (kPackaging / "k740.desktop").string() + "'");
    EXPECT_EQ(run.Status, 0) << run.Output;
    // Status 0 is not enough: any printed warning also fails the test.
    EXPECT_EQ(run.Output, "");
}

TEST_F(PackagingTest, TheFileTypeMatchesTheConfigurationFileExtension) {
    const std::string package = Contents(kPackaging / "korvane-k740.xml");
    EXPECT_NE(package.find("<mime-type type=\"application/x-qsx-k740\">"), std::string::npos);
    EXPECT_NE(package.find("<glob pattern=\"*.qsx_k740\"/>"), std::string::npos);
    if (!HaveTool("update-mime-database")) {
        GTEST_SKIP() << "update-mime-database is not installed (scripts/setup.sh installs it)";
    }
    std::filesystem::create_directories(dir_ / "packages");
    // update-mime-database reads the packages folder under the given directory and writes globs2
    // there, where the glob for the extension is then looked up.
    std::filesystem::copy_file(kPackaging / "korvane-k740.xml", dir_ / "packages" / "k.xml");
    const ShellRun run = Shell("update-mime-database '" + dir_.string() + "'");
    EXPECT_EQ(run.Status, 0) << run.Output;
    EXPECT_NE(Contents(dir_ / "globs2").find("application/x-qsx-k740:*.qsx_k740"),
              std::string::npos);
}

TEST_F(PackagingTest, InstallPutsTheProgramsAndTheDesktopFilesUnderThePrefix) {
    // Every path is quoted for the shell. The install goes into the temporary prefix, so nothing
    // is written outside it.
    const ShellRun run = Shell(std::string("'") + K740_CMAKE_COMMAND + "' --install '" +
                               K740_BINARY_DIR + "' --prefix '" + dir_.string() + "'");
    ASSERT_EQ(run.Status, 0) << run.Output;
    for (const char* file :
         {"bin/k740", "bin/k740-sim", "bin/k740ctl", "share/applications/k740.desktop",
          "share/mime/packages/korvane-k740.xml", "lib/systemd/user/k740-headless@.service"}) {
        EXPECT_TRUE(std::filesystem::exists(dir_ / file)) << file << "\n" << run.Output;
    }
}

}  // namespace
