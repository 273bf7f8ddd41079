/*
 * Gives the fault tests their shared machinery. An EventLoopWatch samples the program's globals on
 * the GUI thread, both from an event filter and from a 10 ms timer: the reconnection flag, the
 * flow log's row count and the inputs to the information strip. It also times board-state replies
 * and counts the text replies that carry a trace. ReadFlowLog and ExamineFlowLog read the written
 * log back and check each row against the flag the watch recorded at the same index. FaultTest
 * brings things up in a fixed order: simulator, front end, serving, windows, watch, then the log.
 * It answers Save-As with a per-test path.
 */
#include "FaultFixture.h"

#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <variant>

#include "EventHandlingWatch.h"
#include "app/FlowLog.h"
#include "app/LegacyApp.h"
#include "platform/Messages.h"
#include "platform/Window.h"
#include "worker/WorkerThread.h"

namespace {

using namespace std::chrono_literals;

constexpr int kTickMs = 10;
constexpr double kReconnectingValue = -1000.0;
constexpr int kConnectTimeoutMs = 15000;
constexpr int kSetpointTimeoutMs = 10000;
constexpr float kSetpointMatch = 0.01f;
constexpr float kFlowFollows = 3.0f;  // percent: the simulated flow has settled on the setpoint
constexpr int kPortDialogPollMs = 50;
constexpr int kRestoreTimeoutMs = 3000;

// "MM/DD/YYYY,HH:MM:SS.mmm,value"; false for anything else.
bool ParseRow(const std::string& line, LogRow* row) {
    std::tm when{};
    int msec = 0;
    double value = 0.0;
    int used = 0;
    // %n adds nothing to sscanf's count, so a full match returns exactly 8. Requiring `used` to
    // equal the line's length rejects trailing text such as a fourth field.
    if (std::sscanf(line.c_str(), "%2d/%2d/%4d,%2d:%2d:%2d.%3d,%lf%n", &when.tm_mon, &when.tm_mday,
                    &when.tm_year, &when.tm_hour, &when.tm_min, &when.tm_sec, &msec, &value,
                    &used) != 8 ||
        static_cast<size_t>(used) != line.size()) {
        return false;
    }
    // The file holds a month from 1 and a full year, while tm wants a month from 0 and years since
    // 1900, so a month field of 3 becomes 2.
    when.tm_mon -= 1;
    when.tm_year -= 1900;
    // A value of -1 lets mktime work out daylight saving itself for the local time in the row.
    when.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&when);
    // mktime returns -1 for a time it cannot represent, and that row then counts as malformed.
    if (seconds == static_cast<std::time_t>(-1)) {
        return false;
    }
    // For example, a row at 07.250 seconds gives that second's epoch seconds times 1000, plus 250.
    row->TimeMs = static_cast<int64_t>(seconds) * 1000 + msec;
    row->Value = value;
    return true;
}

}  // namespace

int RecoveryRounds() {
    const char* rounds = std::getenv("K740_RECOVERY_ROUNDS");
    // A non-numeric, zero or negative setting makes atoi give 0 or less, so the default of 2
    // applies.
    return rounds != nullptr && std::atoi(rounds) > 0 ? std::atoi(rounds) : 2;
}

// The final Observe records the flag for rows the current log has already written and takes the
// present reconnection state.
EventLoopWatch::EventLoopWatch() {
    ResetEventHandlingWatch();
    QObject::connect(&ticker_, &QTimer::timeout, [this] { Tick(); });
    ticker_.start(kTickMs);
    qApp->installEventFilter(this);
    Observe();
}

EventLoopWatch::~EventLoopWatch() {
    qApp->removeEventFilter(this);
}

// Called before every event the GUI thread handles, so the state seen here is the state the
// previous event left: a row written by it was written with this reconnection flag.
bool EventLoopWatch::eventFilter(QObject* /*watched*/, QEvent* event) {
    Observe();
    if (const PostedMessageEvent* posted = AsPostedMessage(event)) {
        NoteReply(*posted);
    }
    // Returning false lets every event go on to its receiver unchanged.
    return false;
}

void EventLoopWatch::NoteReply(const PostedMessageEvent& posted) {
    if (posted.Message == MSG_BOARD_STATE_REPLY) {
        const auto now = std::chrono::steady_clock::now();
        // A zero time point means no board state has been seen yet, so gaps are measured only from
        // the second reply onward.
        if (lastBoardState_ != std::chrono::steady_clock::time_point{}) {
            longestBoardStateGapMs_ = std::max<int64_t>(
                longestBoardStateGapMs_,
                std::chrono::duration_cast<std::chrono::milliseconds>(now - lastBoardState_)
                    .count());
        }
        lastBoardState_ = now;
    }
    const auto* reply = dynamic_cast<const WorkerMessageEvent*>(&posted);
    // Only worker replies are examined, and only once SetReplyTrace has given a non-empty trace.
    if (reply == nullptr || replyTrace_.empty()) {
        return;
    }
    // Answers that do not hold text are skipped.
    const auto* text = std::get_if<std::string>(&reply->Answer.Value);
    if (text != nullptr && text->find(replyTrace_) != std::string::npos) {
        ++repliesCarryingTrace_;
    }
}

void EventLoopWatch::Observe() {
    const bool recovering = TryingToRecoverFromSerialError != 0;
    // Counts transitions from not recovering to recovering, not the samples taken while
    // recovering.
    if (recovering && !recovering_) {
        ++recoveryStarts_;
    }
    recovering_ = recovering;
    if (!LoggingActive) {
        return;
    }
    // Each row the log has written since the last look gets the flag in force now. For example, if
    // NumLogFileSamples went from 4 to 5, one entry is appended.
    while (static_cast<int>(rowsWhileRecovering_.size()) < NumLogFileSamples) {
        rowsWhileRecovering_.push_back(recovering);
    }
}

int64_t EventLoopWatch::LongestStallMs() const {
    return LongestEventHandlingMs();
}

void EventLoopWatch::Tick() {
    Observe();
    const InformationInputs inputs = CurrentInformationInputs();
    // The strip text is collected only while reconnecting and disconnected, which is what
    // ExpectOnlyTheRecoveringText later checks.
    if (inputs.Recovering && !inputs.Connected) {
        recoveringTexts_.insert(ComposeInformationText(inputs).Text);
    }
}

FlowLogContents ReadFlowLog(const std::string& path) {
    FlowLogContents contents;
    std::ifstream file(path);
    std::string line;
    // A missing or empty file yields an empty header and no rows. The first line is kept as the
    // header and is never parsed as a row.
    if (!std::getline(file, contents.Header)) {
        return contents;
    }
    while (std::getline(file, line)) {
        LogRow row{};
        if (ParseRow(line, &row)) {
            contents.Rows.push_back(row);
        } else {
            contents.Malformed.push_back(line);
        }
    }
    return contents;
}

LogFindings ExamineFlowLog(const FlowLogContents& log, const std::vector<bool>& whileRecovering,
                           int intervalMs, double low, double high) {
    LogFindings findings;
    findings.Rows = log.Rows.size();
    auto note = [&](const std::string& problem) {
        if (findings.FirstProblem.empty()) {
            findings.FirstProblem = problem;
        }
    };
    for (size_t i = 0; i < log.Rows.size(); ++i) {
        const LogRow& row = log.Rows[i];
        // Rows beyond the watch's record count as written outside a reconnection.
        const bool recovering = i < whileRecovering.size() && whileRecovering[i];
        findings.RowsWhileRecovering += recovering ? 1 : 0;
        const bool valueRight =
            recovering ? row.Value == kReconnectingValue : row.Value >= low && row.Value <= high;
        if (!valueRight) {
            ++findings.WrongValues;
            note("row " + std::to_string(i + 1) + (recovering ? " (reconnecting)" : "") +
                 " has value " + std::to_string(row.Value));
        }
        if (i == 0) {
            continue;
        }
        const int64_t spacing = row.TimeMs - log.Rows[i - 1].TimeMs;
        // The first spacing seeds both extremes so the zero defaults do not win the min.
        if (i == 1) {
            findings.ShortestSpacingMs = findings.LongestSpacingMs = spacing;
        }
        findings.ShortestSpacingMs = std::min(findings.ShortestSpacingMs, spacing);
        findings.LongestSpacingMs = std::max(findings.LongestSpacingMs, spacing);
        // The test flags a spacing more than half an interval from intervalMs, and doubling keeps
        // it in integers. With 500 ms, a spacing of 760 gives 520 > 500, which is a gap, while 740
        // gives 480, which is not.
        if (std::llabs(spacing - intervalMs) * 2 > intervalMs) {
            ++findings.Gaps;
            note("row " + std::to_string(i + 1) + " comes " + std::to_string(spacing) +
                 " ms after the one before");
        }
    }
    return findings;
}

void FaultTest::SetUp() {
    FrontEndTest::SetUp();
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    // Parameterised test names contain '/', which would otherwise make the log path point into a
    // subdirectory.
    for (char& c : name) {
        if (c == '/') {
            c = '-';
        }
    }
    logPath_ =
        testing::TempDir() + "k740-faults-" + std::to_string(::getpid()) + "-" + name + ".csv";
    // StartFlowLog's Save-As request is answered with this path, so every log lands where
    // ReadFlowLog looks.
    SetSaveFileHandler([this](const SaveFileRequest&, std::string& chosen) {
        chosen = logPath_;
        return true;
    });
}

void FaultTest::TearDown() {
    // The watch goes first, taking its filter and timer off the application before the front end
    // is torn down.
    watch_.reset();
    FrontEndTest::TearDown();
    SetSaveFileHandler({});
    std::remove(logPath_.c_str());
}

void FaultTest::StartEverything(float setpointPercent) {
    ASSERT_NO_FATAL_FAILURE(StartSim());
    ASSERT_NO_FATAL_FAILURE(StartFrontEnd());
    // Besides waiting for the connection, this sends the first setpoint and waits for the flow to
    // follow it.
    ASSERT_TRUE(ServingAgain(setpointPercent, kConnectTimeoutMs));
    WindowProc(window_, WM_COMMAND, IDM_GRAPH, 0);
    WindowProc(window_, WM_COMMAND, IDM_TOTALIZER, 0);
    ASSERT_TRUE(WindowsOpen());
    // The watch is created only once the windows are open, and StartLog then clears its row record
    // before the log begins.
    watch_ = std::make_unique<EventLoopWatch>();
    StartLog();
}

void FaultTest::StartLog() {
    watch_->NewLog();
    StartFlowLog(window_, kLogIntervalMs);
    ASSERT_EQ(LoggingActive, 1);
}

void FaultTest::StopLog() {
    // Rows written up to now get their flags before Stop Log ends the log.
    watch_->Observe();
    WindowProc(window_, WM_COMMAND, IDM_STOP_LOG, 0);
}

bool FaultTest::WindowsOpen() const {
    return GraphWin1 != nullptr && TotalizerWin != nullptr &&
           IsTimerRunning(window_, TIMER_FLOW_POLL);
}

bool FaultTest::ServingAgain(float setpointPercent, int timeoutMs) {
    // The first phase waits for connected, not recovering, a gas chosen and a full scale known.
    // Only then is the setpoint posted.
    if (!PumpUntil(
            [] {
                return ThreadParams.Connected && !TryingToRecoverFromSerialError &&
                       CurrentActiveGas >= 0 && LastFullScaleFlow > 0.0f;
            },
            timeoutMs)) {
        return false;
    }
    PostMessage(window_, MSG_SETPOINT_CHANGED, 0, FloatToLParam(setpointPercent));
    return PumpUntil(
        [&] {
            // The setpoint must match within 0.01 and the flow within 3 points. A setpoint of 40
            // with a flow of 38.5 passes.
            return std::fabs(SystemState.SetPoint - setpointPercent) < kSetpointMatch &&
                   std::fabs(SystemState.Flow - setpointPercent) < kFlowFollows;
        },
        kSetpointTimeoutMs);
}

void FaultTest::Pump(int ms) {
    QTest::qWait(ms);
}

bool FaultTest::ClosePortDialogWhenItOpens(int timeoutMs) {
    bool seen = false;
    QTimer watcher;
    // Any modal widget is closed, but only the port dialog's title marks it as seen.
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            seen = seen || modal->windowTitle() == "Select Serial Port";
            modal->close();
        }
    });
    watcher.start(kPortDialogPollMs);
    // PumpUntil's result is not needed, because `seen` already says whether the dialog came.
    PumpUntil([&] { return seen; }, timeoutMs);
    return seen;
}

bool FaultTest::DisconnectRestoresTheInstrument() {
    WindowProc(window_, WM_COMMAND, IDM_DISCONNECT, 0);
    // Passes once the simulator reports 19200 and the first line end again within 3 s.
    return PumpUntil(
        [&] { return sim_->CurrentBaud() == kFirstRate && sim_->LineEnd() == kFirstLineEnd; },
        kRestoreTimeoutMs);
}

const std::vector<FaultCase>& ShortFaults() {
    // The fields, in order, are name, apply, duration, clear, must reconnect, line down
    // throughout, reply trace and minimum board-state gap. The list is static so the returned
    // reference outlives each test.
    static const std::vector<FaultCase> faults = {
        {"ShortSilence", [](sim::SimInstrument& s) { s.SilenceFor(3s); }, 3000, nullptr, true, true,
         nullptr, 0},
        // A board state takes about 2.8 s at this pace, against 250 ms without it.
        {"SlowCharacters", [](sim::SimInstrument& s) { s.SetCharacterPause(60ms); }, 3000,
         [](sim::SimInstrument& s) { s.SetCharacterPause(0ms); }, false, false, nullptr, 1000},
        // Long enough for a whole frame to fail (11 missed characters) even when the frame
        // begins late, after a slow text reply, on a loaded machine.
        {"CharactersSlowerThanTheReadTimeOut",
         [](sim::SimInstrument& s) { s.SetCharacterPause(200ms); }, 6000,
         [](sim::SimInstrument& s) { s.SetCharacterPause(0ms); }, true, true, nullptr, 0},
        {"CorruptedFrames", [](sim::SimInstrument& s) { s.CorruptNextChecksums(3); }, 1500, nullptr,
         true, false, nullptr, 0},
        {"WrongFrameLength", [](sim::SimInstrument& s) { s.WrongLengthNextFrames(1); }, 2500,
         nullptr, true, false, nullptr, 0},
        // Ahead of a text reply the garbage is read as part of it; ahead of a frame it spoils the
        // frame's length, and the program reconnects.
        {"GarbageBytes", [](sim::SimInstrument& s) { s.InjectGarbage("\x01\x7f#garbage#\x02"); },
         2000, nullptr, false, false, "#garbage#", 0},
        {"HangUp", [](sim::SimInstrument& s) { s.HangUp(2s); }, 2000, nullptr, true, true, nullptr,
         0},
    };
    return faults;
}
