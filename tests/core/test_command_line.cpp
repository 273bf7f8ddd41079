#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/AppState.h"
#include "app/CommandLine.h"
#include "app/ConfigFile.h"
#include "platform/Dialogs.h"

namespace {

struct ParseCase {
    const char* line;
    CommandLineKind kind;
    const char* port;
    const char* config;
    int x, y, height;
};

class ParseCommandLineTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandLineTest, DecidesWhatTheFirstFieldNames) {
    const ParseCase& c = GetParam();
    const CommandLineFields fields = ParseCommandLine(c.line);
    EXPECT_EQ(fields.Kind, c.kind);
    EXPECT_EQ(fields.Port, c.port);
    EXPECT_EQ(fields.ConfigPath, c.config);
    EXPECT_EQ(fields.X, c.x);
    EXPECT_EQ(fields.Y, c.y);
    EXPECT_EQ(fields.Height, c.height);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseCommandLineTest,
    testing::Values(
        ParseCase{"", CommandLineKind::None, "", "", -1, -1, -1},
        ParseCase{"com3", CommandLineKind::Port, "COM3", "", -1, -1, -1},
        ParseCase{"COM3,100,200,300", CommandLineKind::Port, "COM3", "", -1, -1, -1},
        ParseCase{"/dev/pts/Mixed", CommandLineKind::Port, "/dev/pts/Mixed", "", -1, -1, -1},
        ParseCase{",100,200,300", CommandLineKind::Positions, "", "", 100, 200, 300},
        ParseCase{",100,,", CommandLineKind::Positions, "", "", 100, -1, -1},
        ParseCase{"nonsense,5", CommandLineKind::Positions, "", "", 5, -1, -1},
        ParseCase{"\"/home/Lab/My Setup.QSX_k740\"", CommandLineKind::ConfigFile, "",
                  "/home/Lab/My Setup.QSX_k740", -1, -1, -1},
        ParseCase{"/home/lab/a.qsx_k740", CommandLineKind::ConfigFile, "",
                  "/home/lab/a.qsx_k740", -1, -1, -1}));

TEST(ParseCommandLine, RefusesAPortNameTooLongForItsFieldInsteadOfCuttingIt) {
    const std::string longPort = "/dev/" + std::string(120, 'x');
    EXPECT_EQ(ParseCommandLine(longPort).Kind, CommandLineKind::TooLong);
}

class ConfigFileTest : public testing::Test {
protected:
    void SetUp() override {
        ResetAppState();
        dir_ = std::filesystem::temp_directory_path() /
               ("k740-cfg-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        std::filesystem::remove_all(dir_);
        SetMessageBoxHandler({});
    }
    std::string Write(const std::string& name, const std::string& text) {
        const auto path = dir_ / name;
        std::ofstream(path) << text;
        return path.string();
    }
    std::filesystem::path dir_;
};

TEST_F(ConfigFileTest, ReadsTheSixLinesAndKeepsThePathsCase) {
    const std::string path = Write("Lab Setup.Qsx_K740",
                                   "/dev/ttyUSB0 120, 80, 400\n10, 20, 300, 200\n"
                                   "30, 40\n8000, 8000, 8000, 8000\n50, 60, 70, 80\n0\n");
    ApplyCommandLine(ParseCommandLine("\"" + path + "\""));
    EXPECT_STREQ(ComPortName, "/dev/ttyUSB0");
    EXPECT_EQ(ComPortPassedIn, 1);
    EXPECT_STREQ(ConfigFileName, path.c_str());
    EXPECT_EQ(WinStartX, 120);
    EXPECT_EQ(WinStartY, 80);
    EXPECT_EQ(UserWinHeight, 400);
    EXPECT_EQ(ControllerWinHeight, 400);
    EXPECT_EQ(MeterWinHeight, 400);
    EXPECT_EQ(GraphWinWidth, 300);
    EXPECT_EQ(SetPointWinY, 40);
    EXPECT_EQ(CmdWinX, kNoSavedPosition);
    EXPECT_EQ(TotalizerWinHeight, 80);
    EXPECT_EQ(ShowFlowDisplayInUnits, 0);
}

TEST_F(ConfigFileTest, TruncatedFileKeepsTheDefaultsOfWhatIsMissing) {
    const std::string path = Write("short.qsx_k740", "COM4 1, 2, 3\n5, 6");
    EXPECT_EQ(ReadConfigFile(path.c_str()), 1);
    EXPECT_STREQ(ComPortName, "COM4");
    EXPECT_EQ(GraphWinX, 5);
    EXPECT_EQ(GraphWinY, 6);
    EXPECT_EQ(GraphWinWidth, kNoSavedPosition);
    EXPECT_EQ(SetPointWinX, kNoSavedPosition);
    EXPECT_EQ(ShowFlowDisplayInUnits, 1);
}

TEST_F(ConfigFileTest, MissingFileShowsOneMessageAndStartsUnconnected) {
    int boxes = 0;
    std::string caption;
    SetMessageBoxHandler([&](const MessageBoxRequest& request) {
        ++boxes;
        caption = request.Caption;
        return IDOK;
    });
    ApplyCommandLine(ParseCommandLine((dir_ / "absent.qsx_k740").string()));
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(caption, "Error opening InputFile");
    EXPECT_EQ(ComPortPassedIn, 0);
    EXPECT_STREQ(ConfigFileName, "");
}

TEST_F(ConfigFileTest, OverlongPortFieldIsBoundedNotOverrun) {
    const std::string path = Write("long.qsx_k740", std::string(500, 'P') + " 1, 2, 3\n");
    EXPECT_EQ(ReadConfigFile(path.c_str()), 1);
    EXPECT_EQ(std::strlen(ComPortName), static_cast<size_t>(kPortNameSize - 1));
}

}  // namespace
