// Announced ports come only from the user's own private folder: nothing else there is read, a
// FIFO does not stop the reader, and a folder that others may write is not used at all.

#include "platform/PortAnnouncements.h"
#include "platform/RuntimeFolder.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "support/OwnRuntimeFolder.h"

namespace {

using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;
constexpr const char* kRuntimeVariable = "XDG_RUNTIME_DIR";

std::filesystem::path DirectoryOf(const std::string& file) {
    return std::filesystem::path(file).parent_path();
}

// Each test gets a runtime folder of its own.
class AnnounceTest : public testing::Test {
  protected:
    // The announcement folder, made by a first announcement.
    std::filesystem::path AnnounceFolder() {
        const std::string file = AnnouncePort("/dev/k740-first");
        RemovePortAnnouncement(file);
        return DirectoryOf(file);
    }
    // A name the reader takes for an announcement of this (running) process.
    static std::string OwnName(int n) { return std::to_string(getpid()) + "-" + std::to_string(n); }

    OwnRuntimeFolder runtimeFolder_{"k740-announce-test"};
    const std::filesystem::path& runtime_ = runtimeFolder_.Path();
};

// Lists the announced ports, giving up after a generous wait; a reader stuck on the FIFO is
// released by opening its other end, so that the test can fail instead of hanging.
std::optional<std::vector<std::string>> ListWithin(std::chrono::seconds wait,
                                                   const std::filesystem::path& fifo) {
    auto listing = std::async(std::launch::async, AnnouncedPorts);
    if (listing.wait_for(wait) == std::future_status::ready) {
        return listing.get();
    }
    close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    listing.wait();
    return std::nullopt;
}

TEST_F(AnnounceTest, OnlyTheUsersOwnRegularFilesAreReadAndNothingWaits) {
    const std::string own = AnnouncePort("/dev/pts/k740-own");
    ASSERT_FALSE(own.empty());
    const std::filesystem::path folder = DirectoryOf(own);

    const std::filesystem::path fifo = folder / OwnName(900);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::filesystem::path elsewhere = runtime_ / "elsewhere";
    std::ofstream(elsewhere) << "/dev/k740-through-a-link\n";
    std::filesystem::create_symlink(elsewhere, folder / OwnName(901));
    std::ofstream(folder / OwnName(902)) << "/dev/k740-too-large\n"
                                         << std::string(PATH_MAX, 'x') << '\n';
    if (geteuid() == 0) {
        const std::filesystem::path others = folder / OwnName(903);
        std::ofstream(others) << "/dev/k740-someone-elses\n";
        ASSERT_EQ(chown(others.c_str(), kNobody, kNobody), 0);
    }

    const auto ports = ListWithin(30s, fifo);
    ASSERT_TRUE(ports.has_value()) << "the reader waited on a FIFO";
    EXPECT_EQ(*ports, std::vector<std::string>{"/dev/pts/k740-own"});
    RemovePortAnnouncement(own);
}

// A folder that someone else may write, or that is someone else's, is neither written nor read.
struct ForeignFolderCase {
    const char* what;
    mode_t mode;
    bool ownedByNobody;
};

class ForeignFolderTest : public AnnounceTest,
                          public testing::WithParamInterface<ForeignFolderCase> {};

TEST_P(ForeignFolderTest, IsNotUsed) {
    const ForeignFolderCase& c = GetParam();
    if (c.ownedByNobody && geteuid() != 0) {
        GTEST_SKIP() << "only the superuser can give a folder to another user";
    }
    const std::filesystem::path folder = AnnounceFolder();
    std::ofstream(folder / OwnName(7)) << "/dev/k740-planted\n";
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    if (c.ownedByNobody) {
        ASSERT_EQ(chown(folder.c_str(), kNobody, kNobody), 0);
    }

    EXPECT_EQ(AnnouncedPorts(), std::vector<std::string>{}) << c.what;
    EXPECT_EQ(AnnouncePort("/dev/k740-mine"), "") << c.what;
    struct stat after {};
    ASSERT_EQ(stat(folder.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, c.mode) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, ForeignFolderTest,
                         testing::Values(ForeignFolderCase{"writable by all", 0777, false},
                                         ForeignFolderCase{"writable by the group", 0770, false},
                                         ForeignFolderCase{"another user's", 0700, true}));

// The private folder as it is found: made when missing; the user's own that others may read or
// enter is closed to them; anything else (writable by others, a link, a file, another user's) is
// not used and left as it is.
TEST_F(AnnounceTest, APrivateFolderIsTheUsersOwnAndClosedToOthers) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;  // nothing: the folder is missing
        bool used;
        mode_t modeAfter;  // of what stands at the path, when it is a folder
    };
    const std::string target = (runtime_ / "elsewhere").string();
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    const auto folderWithMode = [](mode_t mode) {
        return [mode](const std::string& path) {
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
            ASSERT_EQ(chmod(path.c_str(), mode), 0);
        };
    };
    const Case cases[] = {
        {"missing", nullptr, true, 0700},
        {"readable by all", folderWithMode(0755), true, 0700},
        {"open to the group", folderWithMode(0750), true, 0700},
        {"already private", folderWithMode(0700), true, 0700},
        {"writable by all", folderWithMode(0777), false, 0777},
        {"writable by the group", folderWithMode(0770), false, 0770},
        {"a link to an own folder",
         [&](const std::string& path) { ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0); },
         false, 0700},
        {"a file", [](const std::string& path) { std::ofstream(path) << "x"; }, false, 0},
    };
    int round = 0;
    for (const Case& c : cases) {
        const std::string name = "private-" + std::to_string(++round);
        const std::string path = RuntimeFolderPath(name);
        if (c.make) {
            c.make(path);
        }
        EXPECT_EQ(PrivateRuntimeFolder(name), c.used ? path : "") << c.what;
        struct stat after {};
        ASSERT_EQ(stat(path.c_str(), &after), 0) << c.what;
        if (S_ISDIR(after.st_mode)) {
            EXPECT_EQ(after.st_mode & 07777, c.modeAfter) << c.what;
        }
    }
    if (geteuid() == 0) {  // only the superuser can give a folder to another user
        const std::string path = RuntimeFolderPath("private-nobodys");
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
        EXPECT_EQ(PrivateRuntimeFolder("private-nobodys"), "");
        struct stat after {};
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, 0755u);
    }
}

// Runs Announce as another user without a runtime folder; the folder it used, or "" on failure.
std::string AnnounceAsNobody() {
    int result[2];
    if (pipe(result) != 0) {
        return "";
    }
    const pid_t child = fork();
    if (child == 0) {
        close(result[0]);
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
            _exit(1);
        }
        unsetenv(kRuntimeVariable);
        const std::string file = AnnouncePort("/dev/k740-nobodys");
        const std::string folder = file.empty() ? "" : DirectoryOf(file).string();
        RemovePortAnnouncement(file);
        rmdir(folder.c_str());
        [[maybe_unused]] const ssize_t n = write(result[1], folder.data(), folder.size());
        _exit(0);
    }
    close(result[1]);
    std::string folder;
    char buffer[256];
    for (ssize_t n; (n = read(result[0], buffer, sizeof buffer)) > 0;) {
        folder.append(buffer, static_cast<size_t>(n));
    }
    close(result[0]);
    waitpid(child, nullptr, 0);
    return folder;
}

TEST_F(AnnounceTest, WithoutARuntimeFolderEachUserGetsAPrivateFolder) {
    unsetenv(kRuntimeVariable);
    const std::string file = AnnouncePort("/dev/k740-without-runtime");
    ASSERT_FALSE(file.empty());
    const std::filesystem::path folder = DirectoryOf(file);
    const std::vector<std::string> ports = AnnouncedPorts();
    RemovePortAnnouncement(file);
    EXPECT_NE(std::find(ports.begin(), ports.end(), "/dev/k740-without-runtime"), ports.end());
    struct stat status {};
    ASSERT_EQ(lstat(folder.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_uid, geteuid());
    EXPECT_EQ(status.st_mode & 077, 0u);

    if (geteuid() != 0) {
        GTEST_SKIP() << "only the superuser can announce as another user";
    }
    // Another user announces too, in a folder of that user's own.
    const std::string nobodys = AnnounceAsNobody();
    EXPECT_FALSE(nobodys.empty());
    EXPECT_NE(nobodys, folder.string());
}

}  // namespace
