/*
 * These tests cover how the program starts and saves: ParseCommandLine sorts the first command
 * line field into none, a port, window positions, a config file or too long, and ApplyCommandLine
 * acts on that, reading a config file into the app's globals. ReadConfigFile reads six formats in
 * order as one stream; FormatConfigFile, WriteConfigFile, SaveConfigAs and SaveConfig write them,
 * and the tests read them back and check what is left on disk when a save fails. One offscreen
 * QApplication serves every test because saving reads window rectangles from widgets.
 * ConfigFileTest gives each test fresh globals and a temporary directory, and ConfigSaveTest adds
 * a port, a main window place and recorded messages.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <QApplication>
#include <QWidget>
#include <climits>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "app/CommandLine.h"
#include "app/ConfigFile.h"
#include "app/DesktopSession.h"
#include "app/SetPointEntry.h"
#include "platform/Dialogs.h"

namespace {

// Saving reads window rectangles from real widgets.
class ApplicationEnvironment : public testing::Environment {
  public:
    // The platform has to be set before QApplication is built, since it is chosen at construction;
    // offscreen needs no display server, as the CanOpenWindows table shows.
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

  private:
    // These are members because QApplication keeps references to argc and argv, which must stay
    // valid while it exists.
    int argc_ = 1;
    char name_[8] = "k740";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

// gtest takes ownership of the environment; registering it in a namespace-scope initializer runs
// it before any test.
const testing::Environment* const Registered =
    testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

// Where the line gives no value, x, y and height are expected as -1.
struct ParseCase {
    const char* line;
    CommandLineKind kind;
    const char* port;
    const char* config;
    int x, y, height;
};

class ParseCommandLineTest : public testing::TestWithParam<ParseCase> {};

// From the table: a com name is upper-cased while a device path keeps its case. Positions after a
// port are dropped. A leading comma, or a first field that is no port, means positions, and an
// empty field stays -1. A quoted path keeps its spaces and case and loses its quotes.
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
    testing::Values(ParseCase{"", CommandLineKind::None, "", "", -1, -1, -1},
                    ParseCase{"com3", CommandLineKind::Port, "COM3", "", -1, -1, -1},
                    ParseCase{"COM3,100,200,300", CommandLineKind::Port, "COM3", "", -1, -1, -1},
                    ParseCase{"/dev/pts/Mixed", CommandLineKind::Port, "/dev/pts/Mixed", "", -1, -1,
                              -1},
                    ParseCase{",100,200,300", CommandLineKind::Positions, "", "", 100, 200, 300},
                    ParseCase{",100,,", CommandLineKind::Positions, "", "", 100, -1, -1},
                    ParseCase{"nonsense,5", CommandLineKind::Positions, "", "", 5, -1, -1},
                    ParseCase{"\"/home/Lab/My Setup.QSX_k740\"", CommandLineKind::ConfigFile, "",
                              "/home/Lab/My Setup.QSX_k740", -1, -1, -1},
                    ParseCase{"/home/lab/a.qsx_k740", CommandLineKind::ConfigFile, "",
                              "/home/lab/a.qsx_k740", -1, -1, -1}));

// The /dev/ prefix plus 120 characters is too long for the port field, and the line must be called
// TooLong, not cut down to a shorter port name.
TEST(ParseCommandLine, RefusesAPortNameTooLongForItsFieldInsteadOfCuttingIt) {
    const std::string longPort = "/dev/" + std::string(120, 'x');
    EXPECT_EQ(ParseCommandLine(longPort).Kind, CommandLineKind::TooLong);
}

// The directory name carries the process id, so test processes running at the same time do not
// share files; TearDown removes it with everything in it.
class ConfigFileTest : public testing::Test {
  protected:
    void SetUp() override {
        ResetAppState();
        dir_ = std::filesystem::temp_directory_path() / ("k740-cfg-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        std::filesystem::remove_all(dir_);
        SetMessageBoxHandler({});
    }
    // The ofstream is a temporary, so it is flushed and closed at the end of the statement, and
    // the file is complete before its path is returned.
    std::string Write(const std::string& name, const std::string& text) {
        const auto path = dir_ / name;
        std::ofstream(path) << text;
        return path.string();
    }
    std::filesystem::path dir_;
};

// The mixed-case path is passed quoted, as the command line gives it, and must be kept as given.
// The first line's one height goes to all three height variables. A port in the file sets
// ComPortPassedIn, and the last line sets the display mode to 0. The command window line of 8000s
// is expected to give kNoSavedPosition.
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

// The second line stops after the graph's x and y, and the call still returns 1. The graph width,
// every field after it and the mode keep their defaults: kNoSavedPosition for positions and 1 for
// the mode.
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

// The file is read as a stream, by its six formats in order: a field may run onto the next
// line, a line's extra fields are where the next format starts, and once a field cannot be read
// there, it and every field after it keep their defaults.
struct StreamCase {
    // Numbers holds 18 values in the order the comment gives; the third, the main height, is
    // checked against three variables.
    const char* Name;
    const char* Text;
    const char* Port;
    std::vector<int> Numbers;  // main x, y, height; graph; setpoint; command; totalizer; mode
};

void PrintTo(const StreamCase& c, std::ostream* out) {
    *out << c.Name;
}

class ConfigStreamTest : public ConfigFileTest, public testing::WithParamInterface<StreamCase> {};

// The port is set to "(before)" first, so a file that gives no port shows it unchanged.
TEST_P(ConfigStreamTest, ReadsTheSixFormatsInOrderOverTheWholeFile) {
    const StreamCase& c = GetParam();
    std::snprintf(ComPortName, sizeof ComPortName, "(before)");
    const std::string path = Write("stream.qsx_k740", c.Text);
    ASSERT_EQ(ReadConfigFile(path.c_str()), 1);
    EXPECT_STREQ(ComPortName, c.Port);
    const std::vector<int> read{WinStartX,
                                WinStartY,
                                GraphWinX,
                                GraphWinY,
                                GraphWinWidth,
                                GraphWinHeight,
                                SetPointWinX,
                                SetPointWinY,
                                CmdWinX,
                                CmdWinY,
                                CmdWinWidth,
                                CmdWinHeight,
                                TotalizerWinX,
                                TotalizerWinY,
                                TotalizerWinWidth,
                                TotalizerWinHeight,
                                ShowFlowDisplayInUnits};
    std::vector<int> expected = c.Numbers;
    // The read vector has no height entry, so index 2 is removed before comparing.
    expected.erase(expected.begin() + 2);  // the height is checked through its three variables
    EXPECT_EQ(read, expected);
    EXPECT_EQ(UserWinHeight, c.Numbers[2]);
    EXPECT_EQ(ControllerWinHeight, c.Numbers[2]);
    EXPECT_EQ(MeterWinHeight, c.Numbers[2]);
}

// U, kNotSet, is what the main window's three fields keep when they are not read; N,
// kNoSavedPosition, is the default for every other window's fields.
constexpr int N = kNoSavedPosition;
constexpr int U = kNotSet;

// Two traces: on "40, 50, 60" the graph format stops after 40, so the setpoint format starts at ",
// 50" and fails on the comma, and everything after keeps its default. In "3 4," the blank after 3
// is where the main format ends and the graph format begins. In the too-large case, 2147483648
// does not fit an int: it is read past but not stored, so the height keeps U and the graph line
// reads normally.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigStreamTest,
    testing::Values(
        StreamCase{"PortAloneOnItsLine",
                   "COM4\n1, 2, 3\n10, 20, 30, 40\n50, 60\n1, 2, 3, 4\n5, 6, 7, 8\n0\n",
                   "COM4",
                   {1, 2, 3, 10, 20, 30, 40, 50, 60, 1, 2, 3, 4, 5, 6, 7, 8, 0}},
        StreamCase{"SixFieldsOnTheSecondLine",
                   "COM3 1, 2, 3\n10, 20, 30, 40, 50, 60\n70, 80\n1, 2, 3, 4\n5, 6, 7, 8\n0\n",
                   "COM3",
                   {1, 2, 3, 10, 20, 30, 40, N, N, N, N, N, N, N, N, N, N, 1}},
        StreamCase{"FieldsRunOverLines",
                   "COM5 1,\n2,\n\n3 4, 5,\t6,   7\n8,\n9 1, 2, 3, 4 5, 6, 7, 8\r\n0",
                   "COM5",
                   {1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2, 3, 4, 5, 6, 7, 8, 0}},
        StreamCase{"AFieldNotReadStopsEverythingAfterIt",
                   "COM6 1, x, 3\n10, 20, 30, 40\n50, 60\n1, 2, 3, 4\n5, 6, 7, 8\n0\n",
                   "COM6",
                   {1, U, U, N, N, N, N, N, N, N, N, N, N, N, N, N, N, 1}},
        StreamCase{"ABlankBeforeACommaIsNotAComma",
                   "COM7 1 , 2, 3\n10, 20, 30, 40\n",
                   "COM7",
                   {1, U, U, N, N, N, N, N, N, N, N, N, N, N, N, N, N, 1}},
        // A sign is taken even with no digit after it: the next format starts past it.
        StreamCase{"ASignAloneIsTaken",
                   "COM8 -\n10, +20, 30, -40\n",
                   "COM8",
                   {U, U, U, 10, 20, 30, -40, N, N, N, N, N, N, N, N, N, N, 1}},
        // A number too large for its field is read past but not stored.
        StreamCase{"ANumberTooLargeIsNotStored",
                   "COM9 2147483647, -2147483648, 2147483648\n10, 20, 30, 40\n",
                   "COM9",
                   {INT_MAX, INT_MIN, U, 10, 20, 30, 40, N, N, N, N, N, N, N, N, N, N, 1}},
        StreamCase{"AnEmptyFileKeepsEverything",
                   "",
                   "(before)",
                   {U, U, U, N, N, N, N, N, N, N, N, N, N, N, N, N, N, 1}}),
    [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.Name); });

// An unquoted path ending in .qsx_k740 is taken as a config file. When that file is absent, one
// box is shown with this caption, no port counts as passed in, and ConfigFileName stays empty.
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

// The port name is cut to what ComPortName holds, kPortNameSize - 1 characters, and reading still
// returns 1.
TEST_F(ConfigFileTest, OverlongPortFieldIsBoundedNotOverrun) {
    const std::string path = Write("long.qsx_k740", std::string(500, 'P') + " 1, 2, 3\n");
    EXPECT_EQ(ReadConfigFile(path.c_str()), 1);
    EXPECT_EQ(std::strlen(ComPortName), static_cast<size_t>(kPortNameSize - 1));
}

// A null pointer and an empty string both stand for an unset variable, as the first two rows show.
struct WindowsCase {
    const char* display;
    const char* waylandDisplay;
    const char* platform;
    bool canOpen;
};

class CanOpenWindowsTest : public testing::TestWithParam<WindowsCase> {};

// Null values are printed as "-", so a failing row can be told from the others.
TEST_P(CanOpenWindowsTest, NeedsADisplayServerOrAPlatformThatNeedsNone) {
    const WindowsCase& c = GetParam();
    EXPECT_EQ(CanOpenWindows(c.display, c.waylandDisplay, c.platform), c.canOpen)
        << (c.display ? c.display : "-") << " " << (c.waylandDisplay ? c.waylandDisplay : "-")
        << " " << (c.platform ? c.platform : "-");
}

// The table shows that a display or a Wayland display is enough. Without one, xcb and wayland-egl
// fail, while offscreen, minimal, linuxfb and vnc with options pass. In a list separated by
// semicolons, one entry that needs no server is enough, and ";" alone is refused.
INSTANTIATE_TEST_SUITE_P(Table, CanOpenWindowsTest,
                         testing::Values(WindowsCase{nullptr, nullptr, nullptr, false},
                                         WindowsCase{"", "", "", false},
                                         WindowsCase{":0", nullptr, nullptr, true},
                                         WindowsCase{nullptr, "wayland-0", nullptr, true},
                                         WindowsCase{":0", nullptr, "xcb", true},
                                         WindowsCase{nullptr, nullptr, "xcb", false},
                                         WindowsCase{nullptr, nullptr, "wayland-egl", false},
                                         WindowsCase{nullptr, nullptr, "wayland;xcb", false},
                                         WindowsCase{nullptr, nullptr, "offscreen", true},
                                         WindowsCase{nullptr, nullptr, "minimal", true},
                                         WindowsCase{nullptr, nullptr, "vnc:size=800x600", true},
                                         WindowsCase{nullptr, nullptr, "linuxfb", true},
                                         WindowsCase{nullptr, nullptr, "xcb;offscreen", true},
                                         WindowsCase{nullptr, nullptr, ";", false}));

// Reads the whole file into a string, so a test can compare every byte written.
std::string Contents(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// These are the lines written when only the main window's place is set: port COM3, its x, y and
// height, 8000 in each field of the other windows, and mode 1.
constexpr const char* kOnlyTheMainWindow =
    "COM3 100, 120, 260\n8000, 8000, 8000, 8000\n8000, 8000\n8000, 8000, 8000, 8000\n"
    "8000, 8000, 8000, 8000\n1\n";

class ConfigSaveTest : public ConfigFileTest {
  protected:
    // ThreadParams.PortName is the port that gets written. Each message is kept as "text|caption",
    // so one string comparison checks both.
    void SetUp() override {
        ConfigFileTest::SetUp();
        std::snprintf(ThreadParams.PortName, sizeof ThreadParams.PortName, "COM3");
        // No main window shown: the place it was given is saved.
        WinStartX = 100;
        WinStartY = 120;
        UserWinHeight = 260;
        SetMessageBoxHandler([this](const MessageBoxRequest& request) {
            messages_.push_back(request.Text + "|" + request.Caption);
            return IDOK;
        });
    }
    // The save handler and the port are cleared before the base TearDown removes the directory.
    void TearDown() override {
        SetSaveFileHandler({});
        ThreadParams.PortName[0] = '\0';
        ConfigFileTest::TearDown();
    }
    std::vector<std::string> messages_;
};

// FormatConfigFile with no main window gives the example lines and also copies the port into
// ComPortName.
TEST_F(ConfigSaveTest, OnlyTheMainWindowOpenGivesTheExampleLines) {
    EXPECT_EQ(FormatConfigFile(nullptr), kOnlyTheMainWindow);
    EXPECT_STREQ(ComPortName, "COM3");
}

// Four real widgets are shown at known places, and the set point dialog is opened on main. The
// file name has a space and mixed case. After ResetAppState, every value must come back from the
// file through the quoted command line. Positions are compared with frameGeometry, the outer
// rectangle, and the set point dialog's place is taken before it is closed.
TEST_F(ConfigSaveTest, AWrittenFileReadsBackFieldForFieldThroughAQuotedMixedCasePath) {
    QWidget main, graph, command, totalizer;
    main.setGeometry(110, 130, 320, 240);
    graph.setGeometry(150, 420, 400, 150);
    command.setGeometry(600, 100, 300, 200);
    totalizer.setGeometry(700, 500, 280, 90);
    for (QWidget* window : {&main, &graph, &command, &totalizer}) {
        window->show();
    }
    GraphWin1 = &graph;
    CmdWin = &command;
    TotalizerWin = &totalizer;
    ShowSetPointDlg(&main, 25.0f, 100.0f, "Setpoint");
    int setPointX = 0, setPointY = 0;
    GetSetPointDlgPosition(&setPointX, &setPointY);
    ShowFlowDisplayInUnits = 0;
    std::snprintf(ThreadParams.PortName, sizeof ThreadParams.PortName, "/dev/ttyUSB1");
    const std::string path = (dir_ / "Lab Bench.Qsx_K740").string();
    ASSERT_EQ(WriteConfigFile(path.c_str(), &main), 1);
    CloseSetPointDlg();
    EXPECT_TRUE(messages_.empty());

    ResetAppState();
    ApplyCommandLine(ParseCommandLine("\"" + path + "\""));
    EXPECT_STREQ(ConfigFileName, path.c_str());
    EXPECT_STREQ(ComPortName, "/dev/ttyUSB1");
    const QRect frames[] = {main.frameGeometry(), graph.frameGeometry(), command.frameGeometry(),
                            totalizer.frameGeometry()};
    EXPECT_EQ(WinStartX, frames[0].x());
    EXPECT_EQ(WinStartY, frames[0].y());
    EXPECT_EQ(UserWinHeight, frames[0].height());
    EXPECT_EQ(QRect(GraphWinX, GraphWinY, GraphWinWidth, GraphWinHeight), frames[1]);
    EXPECT_EQ(QRect(CmdWinX, CmdWinY, CmdWinWidth, CmdWinHeight), frames[2]);
    EXPECT_EQ(QRect(TotalizerWinX, TotalizerWinY, TotalizerWinWidth, TotalizerWinHeight),
              frames[3]);
    EXPECT_EQ(SetPointWinX, setPointX);
    EXPECT_EQ(SetPointWinY, setPointY);
    EXPECT_NE(SetPointWinX, kNoSavedPosition);
    EXPECT_EQ(ShowFlowDisplayInUnits, 0);
}

TEST_F(ConfigSaveTest, AFailedSaveLeavesTheOldFileAsItWasAndTellsTheUser) {
    const std::string path = Write("kept.qsx_k740", kOnlyTheMainWindow);
    ::chmod(path.c_str(), 0640);
    WinStartX = 555;

    // The disk refuses the new contents part way (a file size limit stands in for a full disk).
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // With SIGXFSZ ignored, a write past the 16-byte limit fails with an error instead of ending
    // the process. The old limit and handler are put back right after the one save.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = old;
    tiny.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &tiny);
    const int saved = WriteConfigFile(path.c_str(), nullptr);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(saved, 0);
    ASSERT_EQ(messages_.size(), 1u);
    // The caption must start with FILE ERROR; the text after the bar can vary.
    EXPECT_NE(messages_[0].find("|FILE ERROR"), std::string::npos) << messages_[0];
    EXPECT_EQ(Contents(path), kOnlyTheMainWindow);

    // A port name the file cannot hold is refused.
    ThreadParams.PortName[0] = '\0';
    EXPECT_EQ(WriteConfigFile(path.c_str(), nullptr), 0);
    EXPECT_EQ(messages_.size(), 2u);
    EXPECT_EQ(Contents(path), kOnlyTheMainWindow);
    // Nothing else is left in the directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);

    // A good save replaces it and keeps its permissions.
    std::snprintf(ThreadParams.PortName, sizeof ThreadParams.PortName, "COM3");
    EXPECT_EQ(WriteConfigFile(path.c_str(), nullptr), 1);
    // "COM3 555," shows that the new WinStartX went into the file.
    EXPECT_EQ(Contents(path).substr(0, 9), "COM3 555,");
    struct stat after {};
    ::stat(path.c_str(), &after);
    EXPECT_EQ(after.st_mode & 0777, 0640u);
}

// Saving over an existing file, named directly or through a link: a file the user may not write
// is left exactly as it was (a read-only file is read-only to the superuser too); any other is
// replaced and keeps its permissions, and a link stays a link to the new contents.
struct ExistingFileCase {
    // mode is set on the target file; throughLink saves through a relative symbolic link instead
    // of naming the file; saved is whether the save should succeed.
    mode_t mode;
    bool throughLink;
    bool saved;
};

class ConfigSaveOverTest : public ConfigSaveTest,
                           public testing::WithParamInterface<ExistingFileCase> {};

// The link's target "kept.qsx_k740" is relative, so it resolves inside dir_. Either way, the
// file's full mode bits, the link and its target, and the two directory entries must be just as
// they were.
TEST_P(ConfigSaveOverTest, OnlyAFileTheUserMayWriteIsReplaced) {
    const ExistingFileCase& c = GetParam();
    const std::string file = Write("kept.qsx_k740", kOnlyTheMainWindow);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    const std::filesystem::path link = dir_ / "link.qsx_k740";
    std::filesystem::create_symlink("kept.qsx_k740", link);
    const std::string path = c.throughLink ? link.string() : file;
    WinStartX = 555;

    EXPECT_EQ(WriteConfigFile(path.c_str(), nullptr), c.saved ? 1 : 0);

    if (c.saved) {
        EXPECT_TRUE(messages_.empty());
        EXPECT_EQ(Contents(file).substr(0, 9), "COM3 555,");
    } else {
        ASSERT_EQ(messages_.size(), 1u);
        // Error 13 is EACCES: the file may not be opened for writing.
        EXPECT_EQ(messages_[0], "fopen failed with error 13.\n|Error opening InputFile");
        EXPECT_EQ(Contents(file), kOnlyTheMainWindow);
    }
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, c.mode);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(std::filesystem::read_symlink(link), "kept.qsx_k740");
    // Nothing else is left in the directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 2);
}

// Files with 0444 and 0400 have no owner write bit and are refused, one named directly and one
// through the link. Files with 0640, 0600 and 0604 are replaced.
INSTANTIATE_TEST_SUITE_P(Table, ConfigSaveOverTest,
                         testing::Values(ExistingFileCase{0444, false, false},
                                         ExistingFileCase{0400, true, false},
                                         ExistingFileCase{0640, false, true},
                                         ExistingFileCase{0600, true, true},
                                         ExistingFileCase{0604, true, true}));

// The link's target does not exist yet: the save creates it through the link, and the link stays a
// link.
TEST_F(ConfigSaveTest, ALinkToAFileNotYetThereCreatesTheFile) {
    const std::filesystem::path link = dir_ / "link.qsx_k740";
    std::filesystem::create_symlink("new.qsx_k740", link);
    EXPECT_EQ(WriteConfigFile(link.c_str(), nullptr), 1);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(Contents(dir_ / "new.qsx_k740"), kOnlyTheMainWindow);
}

// Error 2 is ENOENT; a missing directory is reported with the same caption as a file that cannot
// be opened.
TEST_F(ConfigSaveTest, AFileInAMissingDirectoryIsReportedAsNotOpened) {
    const std::string path = (dir_ / "absent" / "a.qsx_k740").string();
    EXPECT_EQ(WriteConfigFile(path.c_str(), nullptr), 0);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], "fopen failed with error 2.\n|Error opening InputFile");
}

// The handler returns false on an empty answer, which is how a cancelled dialog is shown. The
// first request's title, filter, suffix and proposed path are checked. After that, SaveConfig
// rewrites the chosen file without asking again, and its last line carries the new mode.
TEST_F(ConfigSaveTest, SaveConfigAsAsksForTheFileThenSaveConfigRewritesIt) {
    std::vector<SaveFileRequest> requests;
    std::string answer;
    SetSaveFileHandler([&](const SaveFileRequest& request, std::string& chosen) {
        requests.push_back(request);
        chosen = answer;
        return !answer.empty();
    });
    SaveConfigAs(nullptr);  // cancelled
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Title, "Config File Name");
    EXPECT_EQ(requests[0].Filter, "K740 Config File (.qsx_k740) (*.qsx_k740)");
    EXPECT_EQ(requests[0].DefaultSuffix, "qsx_k740");
    EXPECT_EQ(requests[0].InitialPath, "./Korvane740.qsx_k740");
    EXPECT_STREQ(ConfigFileName, "");

    // The file name alone has kConfigFileNameSize characters, so with the directory the path is
    // longer than ConfigFileName can hold. It must be refused with one message, not cut.
    answer = (dir_ / std::string(kConfigFileNameSize, 'n')).string();
    SaveConfigAs(nullptr);  // too long for ConfigFileName: refused, not cut
    EXPECT_STREQ(ConfigFileName, "");
    EXPECT_EQ(messages_.size(), 1u);

    answer = (dir_ / "Korvane740.qsx_k740").string();
    SaveConfigAs(nullptr);
    EXPECT_STREQ(ConfigFileName, answer.c_str());
    EXPECT_EQ(Contents(answer), kOnlyTheMainWindow);

    ShowFlowDisplayInUnits = 0;
    SaveConfig(nullptr);
    const std::string text = Contents(answer);
    // The file ends in "0\n", so the mode set just before the save is the one written.
    EXPECT_EQ(text.substr(text.size() - 2), "0\n");
    EXPECT_EQ(messages_.size(), 1u);
}

}  // namespace
