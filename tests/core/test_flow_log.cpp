/*
 * Tests the flow log end to end: header and row formatting, appending rows with WriteFlowLogRow,
 * the row limit, stopping on failed writes and syncs, and starting a log through StartFlowLog or
 * OpenFlowLog with its save dialog and repeating row timer. A global environment creates the
 * QCoreApplication that the timers need before any test runs. Message boxes and the save dialog go
 * through replaceable handlers that record each request and answer IDOK or a chosen path, so tests
 * inspect messages_ and requests_ instead of showing windows. Each fixture resets state in SetUp,
 * and TearDown calls StopFlowLog before unhooking the handlers and removing files.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/AppState.h"
#include "app/FlowLog.h"
#include "app/LegacyApp.h"
#include "platform/Dialogs.h"

namespace {

// Timers need an application object.
class CoreApplicationEnvironment : public testing::Environment {
  public:
    // Created once before all tests and destroyed after them; QCoreApplication keeps references to
    // argc and argv, so they are members that outlive it.
    void SetUp() override { app_ = std::make_unique<QCoreApplication>(argc_, argv_); }
    void TearDown() override { app_.reset(); }

  private:
    int argc_ = 1;
    // A writable array, since argv entries must be char* rather than string literals.
    char name_[8] = "k740";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> app_;
};

// Initializing a namespace-scope constant registers the environment before the tests start; gtest
// takes ownership of the pointer.
const testing::Environment* const Registered =
    testing::AddGlobalTestEnvironment(new CoreApplicationEnvironment);

struct HeaderCase {
    int intervalMs;
    const char* expected;
};

class LogHeaderTest : public testing::TestWithParam<HeaderCase> {};

// Parts are joined with no separator and are plural above one: 1500 gives "1 Second" then "500
// Msec", 90000 gives "1 Minute" then "30 Seconds", 120000 gives "2 Minutes", and 250 gives only
// "250 Msec".
TEST_P(LogHeaderTest, NamesTheIntervalInParts) {
    char header[128];
    FormatLogHeader(header, sizeof header, GetParam().intervalMs);
    EXPECT_EQ(std::string(header),
              std::string("Date, Time, Flow Rate, Log Interval: ") + GetParam().expected + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogHeaderTest,
    testing::Values(HeaderCase{1000, "1 Second"}, HeaderCase{1500, "1 Second500 Msec"},
                    HeaderCase{60000, "1 Minute"}, HeaderCase{90000, "1 Minute30 Seconds"},
                    HeaderCase{120000, "2 Minutes"}, HeaderCase{250, "250 Msec"}));

// tm_mon counts from zero, so 11 prints as month 12, and tm_year counts from 1900; the flag alone
// decides whether ".250" follows the seconds.
TEST(LogRow, WithAndWithoutMilliseconds) {
    std::tm when{};
    when.tm_year = 2026 - 1900;
    when.tm_mon = 11;
    when.tm_mday = 5;
    when.tm_hour = 14;
    when.tm_min = 3;
    when.tm_sec = 7;
    char row[128];
    FormatLogRow(row, sizeof row, when, 250, true, 12.5);
    EXPECT_STREQ(row, "12/05/2026,14:03:07.250,12.500000\n");
    FormatLogRow(row, sizeof row, when, 250, false, 12.5);
    EXPECT_STREQ(row, "12/05/2026,14:03:07,12.500000\n");
}

class FlowLogFileTest : public testing::Test {
  protected:
    void SetUp() override {
        ResetAppState();
        // Every row is synced to its file; memory-backed storage keeps the 4096-row case quick.
        const std::string dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm/" : testing::TempDir();
        // The process id in the name keeps concurrent runs from sharing a file.
        path_ = dir + "k740-log-" + std::to_string(::getpid()) + ".csv";
        // The file is opened and LoggingActive set here directly, so WriteFlowLogRow can be tested
        // without StartFlowLog.
        LogFile = std::fopen(path_.c_str(), "w");
        ASSERT_NE(LogFile, nullptr);
        LoggingActive = 1;
        // Records each box as "Text|Caption" and answers IDOK, so tests can compare the exact
        // wording and count the boxes.
        SetMessageBoxHandler([this](const MessageBoxRequest& request) {
            messages_.push_back(request.Text + "|" + request.Caption);
            return IDOK;
        });
    }
    void TearDown() override {
        // Closes any log still open before the file is removed.
        StopFlowLog();
        SetMessageBoxHandler({});
        std::remove(path_.c_str());
    }
    std::vector<std::string> Rows() const {
        std::ifstream in(path_);
        std::vector<std::string> rows;
        for (std::string line; std::getline(in, line);) {
            rows.push_back(line);
        }
        return rows;
    }
    // Text after the last comma; a row with no comma yields the whole row, since npos + 1 wraps to
    // 0.
    static std::string ValueOf(const std::string& row) { return row.substr(row.rfind(',') + 1); }

    std::string path_;
    std::vector<std::string> messages_;
};

// With Flow 50 and FullScaleFlow 10, the units mode logs 5, the other mode logs the 50 as is, and
// a row written while recovering from a serial error logs -1000.
TEST_F(FlowLogFileTest, ValueFollowsDisplayModeAndMarksReconnection) {
    SystemState.Flow = 50.0f;
    FullScaleFlow = 10.0f;
    ShowFlowDisplayInUnits = 1;
    WriteFlowLogRow();
    ShowFlowDisplayInUnits = 0;
    WriteFlowLogRow();
    TryingToRecoverFromSerialError = 1;
    WriteFlowLogRow();
    // Each row is already in the file: nothing waits in a buffer.
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(ValueOf(rows[0]), "5.000000");
    EXPECT_EQ(ValueOf(rows[1]), "50.000000");
    EXPECT_EQ(ValueOf(rows[2]), "-1000.000000");
}

// Five calls past the limit still leave exactly kMaxLogRows rows: the limit closes the file,
// clears LoggingActive and shows one box, and the later calls add neither rows nor boxes.
TEST_F(FlowLogFileTest, The4096thRowIsTheLast) {
    for (int i = 0; i < kMaxLogRows + 5; ++i) {
        WriteFlowLogRow();
    }
    EXPECT_EQ(Rows().size(), static_cast<size_t>(kMaxLogRows));
    EXPECT_EQ(LoggingActive, 0);
    EXPECT_EQ(LogFile, nullptr);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], "Flow Sample Limit Reached, Closing File|Logging Terminated");
}

TEST_F(FlowLogFileTest, AFailedWriteStopsTheLogAndTellsTheUser) {
    std::fclose(LogFile);
    // /dev/full opens normally but every write to it fails for lack of space, so the first row
    // fails.
    LogFile = std::fopen("/dev/full", "w");
    ASSERT_NE(LogFile, nullptr);
    WriteFlowLogRow();
    EXPECT_EQ(LoggingActive, 0);
    EXPECT_EQ(LogFile, nullptr);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_NE(messages_[0].find("FILE ERROR"), std::string::npos);
}

// A disk that fills mid-row (here the file size limit, whose write fails as a full disk's does):
// the row that did not fit is not left in part, which would read as another value.
TEST_F(FlowLogFileTest, AWriteThatFailsMidRowLeavesOnlyWholeRows) {
    SystemState.Flow = 12.5f;
    ShowFlowDisplayInUnits = 0;
    constexpr rlim_t kRoom = 100;  // about three rows, and part of a fourth
    // Ignoring SIGXFSZ makes a write past the size limit fail with "File too large" rather than
    // end the process; the old disposition is restored afterwards.
    const auto ignoredBefore = std::signal(SIGXFSZ, SIG_IGN);
    rlimit own{};
    ::getrlimit(RLIMIT_FSIZE, &own);
    // Only the soft limit is lowered and the hard limit is kept, so the original limit can be set
    // again.
    const rlimit limited{kRoom, own.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limited);
    // Stops as soon as a failed write has ended the log.
    for (int i = 0; i < 10 && LoggingActive; ++i) {
        WriteFlowLogRow();
    }
    ::setrlimit(RLIMIT_FSIZE, &own);
    std::signal(SIGXFSZ, ignoredBefore);
    EXPECT_EQ(LoggingActive, 0);
    std::ifstream in(path_, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty());
    // A final newline together with the per-row check below shows no cut-off row was left.
    EXPECT_EQ(text.back(), '\n') << text;
    for (const std::string& row : Rows()) {
        EXPECT_EQ(ValueOf(row), "12.500000") << row;
    }
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_NE(messages_[0].find("Error Writing Log File: File too large|FILE ERROR"),
              std::string::npos)
        << messages_[0];
}

// The disk sync runs apart from the window; its failure still ends the log and is told.
TEST_F(FlowLogFileTest, AFailedSyncStopsTheLogAndTellsTheUser) {
    // A pipe takes the rows but cannot be synced.
    const std::string fifo = path_ + ".fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opened non-blocking before the writer, so the writer's open does not wait for a reader and
    // this open returns at once.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::fclose(LogFile);
    LogFile = std::fopen(fifo.c_str(), "w");
    ASSERT_NE(LogFile, nullptr);
    // Writes keep going until logging stops, since the sync failure is reported apart from the
    // write; 30 s bounds the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (LoggingActive && std::chrono::steady_clock::now() < deadline) {
        WriteFlowLogRow();
        char drained[4096];
        // Draining after every row keeps the pipe from filling, so later writes never block.
        while (::read(reader, drained, sizeof drained) > 0) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(reader);
    ::unlink(fifo.c_str());
    EXPECT_EQ(LoggingActive, 0);
    EXPECT_EQ(LogFile, nullptr);
    ASSERT_EQ(messages_.size(), 1u);
    // EINVAL's text is what a sync on a pipe reports.
    EXPECT_EQ(messages_[0],
              std::string("Error Writing Log File: ") + std::strerror(EINVAL) + "|FILE ERROR");
}

class StartFlowLogTest : public testing::Test {
  protected:
    void SetUp() override {
        ResetAppState();
        // The window stands in as the main window for the code under test.
        MainWindowHandle = &window_;
        dir_ =
            std::filesystem::temp_directory_path() / ("k740-start-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        SetMessageBoxHandler([this](const MessageBoxRequest& request) {
            messages_.push_back(request.Text + "|" + request.Caption);
            return IDOK;
        });
    }
    void TearDown() override {
        StopFlowLog();
        SetMessageBoxHandler({});
        SetSaveFileHandler({});
        std::filesystem::remove_all(dir_);
    }
    // The Save-As dialog answers with path, or is cancelled when path is empty.
    void Answer(const std::string& path) {
        // Records every dialog request and answers with path; an empty path is reported as a
        // cancel.
        SetSaveFileHandler([this, path](const SaveFileRequest& request, std::string& chosen) {
            requests_.push_back(request);
            chosen = path;
            return !path.empty();
        });
    }
    static std::string Contents(const std::filesystem::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    QObject window_;
    std::filesystem::path dir_;
    std::vector<std::string> messages_;
    std::vector<SaveFileRequest> requests_;
};

// The interval window is closed before the dialog opens; after a cancel there is no file, no row
// timer and no box.
TEST_F(StartFlowLogTest, CancellingTheFileDialogStartsNothing) {
    QObject intervalWindow;
    LogIntervalWin = &intervalWindow;
    Answer("");
    StartFlowLog(&window_, 1500);
    EXPECT_EQ(LogIntervalWin, nullptr) << "the interval window is closed first";
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(requests_[0].Owner, &window_);
    EXPECT_EQ(requests_[0].Title, "Log File Name");
    EXPECT_EQ(requests_[0].Filter, "Excel Compatable File (.csv) (*.csv)");
    EXPECT_EQ(requests_[0].DefaultSuffix, "csv");
    EXPECT_EQ(requests_[0].InitialPath, "./Korvane740Log.csv");
    EXPECT_EQ(LogFile, nullptr);
    EXPECT_EQ(LoggingActive, 0);
    EXPECT_FALSE(IsTimerRunning(&window_, TIMER_LOG_ROW));
    EXPECT_TRUE(messages_.empty());
}

TEST_F(StartFlowLogTest, TheChosenFileGetsTheHeaderAndARowEveryInterval) {
    const auto path = dir_ / "Run 1.csv";
    Answer(path.string());
    StartFlowLog(&window_, 60000);
    EXPECT_EQ(LoggingActive, 1);
    // 60000 ms has no millisecond part, so rows will carry none.
    EXPECT_EQ(LoggingIntervalInMsec, 0);
    EXPECT_TRUE(IsTimerRunning(&window_, TIMER_LOG_ROW));
    // The header is in the file before the first row.
    EXPECT_EQ(Contents(path), "Date, Time, Flow Rate, Log Interval: 1 Minute\n");
    StopFlowLog();

    // An interval with milliseconds: rows carry them, and the timer writes them.
    Answer(path.string());
    // 50 ms has a millisecond part; the loop waits up to 10 s for the timer to write two rows.
    StartFlowLog(&window_, 50);
    EXPECT_EQ(LoggingIntervalInMsec, 1);
    QElapsedTimer clock;
    clock.start();
    while (NumLogFileSamples < 2 && clock.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    ASSERT_GE(NumLogFileSamples, 2);
    std::istringstream lines(Contents(path));
    std::string header, row;
    std::getline(lines, header);
    std::getline(lines, row);
    EXPECT_EQ(header, "Date, Time, Flow Rate, Log Interval: 50 Msec");
    // mm/dd/yyyy,hh:mm:ss.mmm,value
    EXPECT_EQ(row.size(), std::string("12/05/2026,14:03:07.250,0.000000").size()) << row;
    // Ten characters of date and a comma put the time at 11, so its eight characters end before
    // the '.' at 19, and three digits put the next comma at 23.
    EXPECT_EQ(row[23], ',') << row;
    EXPECT_EQ(row[19], '.') << row;
}

// Rows come at the chosen interval over the whole file: the log's timer is a precise one (a
// coarse timer comes up to 5 % early, and on whole seconds from 20 s on) with the interval as
// its period, from the shortest interval the interval window offers to the longest.
class LogTimerTest : public StartFlowLogTest, public testing::WithParamInterface<int> {};

// The row timer must be precise, repeating and have the interval as its period.
TEST_P(LogTimerTest, IsPreciseWithTheIntervalAsItsPeriod) {
    Answer((dir_ / "timed.csv").string());
    StartFlowLog(&window_, GetParam());
    const QTimer* timer = FindTimer(&window_, TIMER_LOG_ROW);
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->timerType(), Qt::PreciseTimer);
    EXPECT_EQ(timer->interval(), GetParam());
    EXPECT_FALSE(timer->isSingleShot());
}

INSTANTIATE_TEST_SUITE_P(Intervals, LogTimerTest,
                         testing::Values(250, 1000, 1500, 20250, 20750, 359750));

// Rows carry milliseconds exactly when the interval has a millisecond part, at any length: from
// the shortest interval to the longest, on both sides of every whole second and minute.
struct StampCase {
    int IntervalMs;
    bool Milliseconds;
};

class LogStampTest : public StartFlowLogTest, public testing::WithParamInterface<StampCase> {};

// Milliseconds are present when the interval is not a whole number of seconds, as in 1250 versus
// 1000.
TEST_P(LogStampTest, RowsCarryMillisecondsWhenTheIntervalHasThem) {
    const auto path = dir_ / "stamps.csv";
    Answer(path.string());
    StartFlowLog(&window_, GetParam().IntervalMs);
    EXPECT_EQ(LoggingIntervalInMsec, GetParam().Milliseconds ? 1 : 0);
    WriteFlowLogRow();
    std::istringstream lines(Contents(path));
    std::string header, row;
    std::getline(lines, header);
    std::getline(lines, row);
    // mm/dd/yyyy,hh:mm:ss.mmm,value or mm/dd/yyyy,hh:mm:ss,value
    ASSERT_GT(row.size(), 20u) << row;
    EXPECT_EQ(row[19] == '.', GetParam().Milliseconds) << row;
    // Searching from 11 skips the comma after the date at 10, finding the one after the time.
    EXPECT_EQ(row.find(',', 11), GetParam().Milliseconds ? 23u : 19u) << row;
}

INSTANTIATE_TEST_SUITE_P(Intervals, LogStampTest,
                         testing::Values(StampCase{250, true}, StampCase{750, true},
                                         StampCase{1000, false}, StampCase{1250, true},
                                         StampCase{1500, true}, StampCase{59750, true},
                                         StampCase{60000, false}, StampCase{60250, true},
                                         StampCase{359000, false}, StampCase{359750, true}),
                         [](const testing::TestParamInfo<StampCase>& info) {
                             return std::to_string(info.param.IntervalMs) + "ms";
                         });

// The box names the path and the system's reason, so the person knows what to change.
TEST_F(StartFlowLogTest, AFileThatCannotBeCreatedIsReportedWithItsReasonAndStartsNothing) {
    struct Case {
        std::string Path;
        LogFileMode Mode;
        const char* Reason;
    };
    const std::string existing = (dir_ / "kept.csv").string();
    // This existing file must survive the LogFileMode::New case unchanged, checked after the loop.
    std::ofstream(existing) << "an earlier log\n";
    std::vector<Case> cases = {
        {(dir_ / "missing" / "log.csv").string(), LogFileMode::Replace,
         "No such file or directory"},
        {dir_.string(), LogFileMode::Replace, "Is a directory"},
        {existing, LogFileMode::New, "File exists"},
    };
    // The superuser writes anywhere: a folder without write permission stops only others.
    const std::filesystem::path locked = dir_ / "locked";
    std::filesystem::create_directory(locked);
    // Owner may read and enter the folder but not create files in it.
    std::filesystem::permissions(
        locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    if (::geteuid() != 0) {
        cases.push_back({(locked / "log.csv").string(), LogFileMode::Replace, "Permission denied"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path);
        messages_.clear();
        // Each failure returns false, shows one box with the path and the system's reason in
        // parentheses, and leaves no file, no active log and no timer.
        EXPECT_FALSE(OpenFlowLog(&window_, c.Path, 1000, c.Mode));
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_EQ(messages_[0], "Error Opening File: " + c.Path + " (" + c.Reason + ")|FILE ERROR");
        EXPECT_EQ(LogFile, nullptr);
        EXPECT_EQ(LoggingActive, 0);
        EXPECT_FALSE(IsTimerRunning(&window_, TIMER_LOG_ROW));
    }
    EXPECT_EQ(Contents(existing), "an earlier log\n");
    // Write permission is restored so TearDown can remove the folder.
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
}

// A path chosen in the dialog that cannot be created is reported the same way as a direct
// OpenFlowLog failure.
TEST_F(StartFlowLogTest, TheSaveAsChoiceThatCannotBeCreatedIsReportedAndStartsNothing) {
    const std::string path = (dir_ / "missing" / "log.csv").string();
    Answer(path);
    StartFlowLog(&window_, 1000);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0],
              "Error Opening File: " + path + " (No such file or directory)|FILE ERROR");
    EXPECT_EQ(LogFile, nullptr);
    EXPECT_EQ(LoggingActive, 0);
}

// Cancelling only forgets the interval window: no log starts and no box appears.
TEST_F(StartFlowLogTest, CancellingTheIntervalWindowForgetsIt) {
    QObject intervalWindow;
    LogIntervalWin = &intervalWindow;
    OnLogIntervalCancelled();
    EXPECT_EQ(LogIntervalWin, nullptr);
    EXPECT_EQ(LoggingActive, 0);
    EXPECT_TRUE(messages_.empty());
}

}  // namespace
