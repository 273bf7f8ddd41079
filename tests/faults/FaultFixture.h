#pragma once
// Faults on the line, met by the whole front end in the test process: the simulated instrument,
// the main window with the graph, the totalizer and a flow log open, and a watch on the GUI
// thread's event loop. Shared by the fault tests and the soak program.

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "FrontEndFixture.h"

// Watches the GUI thread: the longest time it spent inside one event handler, what the
// information strip said while the program was reconnecting, and whether each log row was
// written while it was reconnecting.
class EventLoopWatch : public QObject {
  public:
    EventLoopWatch();
    ~EventLoopWatch() override;
    EventLoopWatch(const EventLoopWatch&) = delete;
    EventLoopWatch& operator=(const EventLoopWatch&) = delete;

    int64_t LongestStallMs() const;
    // One entry per row the flow log wrote since the watch began: true when written while the
    // program was reconnecting.
    const std::vector<bool>& RowsWhileRecovering() const { return rowsWhileRecovering_; }
    // Every text the strip composed while reconnecting and not connected.
    const std::set<std::string>& RecoveringTexts() const { return recoveringTexts_; }
    int RecoveryStarts() const { return recoveryStarts_; }
    // Text replies handed to the program that held `trace` (set by SetReplyTrace).
    int RepliesCarryingTrace() const { return repliesCarryingTrace_; }
    void SetReplyTrace(std::string trace) { replyTrace_ = std::move(trace); }
    // The longest time between two board states handed to the main window.
    int64_t LongestBoardStateGapMs() const { return longestBoardStateGapMs_; }

    // A new log is about to start: its rows are recorded from its first.
    void NewLog() { rowsWhileRecovering_.clear(); }
    // Takes in what the last event did; the test calls it before it acts outside an event.
    void Observe();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Tick();
    void NoteReply(const PostedMessageEvent& posted);

    QTimer ticker_;
    std::vector<bool> rowsWhileRecovering_;
    bool recovering_ = false;
    int recoveryStarts_ = 0;
    std::set<std::string> recoveringTexts_;
    std::string replyTrace_;
    int repliesCarryingTrace_ = 0;
    std::chrono::steady_clock::time_point lastBoardState_{};
    int64_t longestBoardStateGapMs_ = 0;
};

struct LogRow {
    int64_t TimeMs;  // local time of the row, milliseconds since the epoch
    double Value;
};

struct FlowLogContents {
    std::string Header;
    std::vector<LogRow> Rows;
    std::vector<std::string> Malformed;
};

FlowLogContents ReadFlowLog(const std::string& path);

// What one log's rows show: their spacing against the interval and their values against what the
// watch saw when each was written.
struct LogFindings {
    size_t Rows = 0;
    size_t RowsWhileRecovering = 0;
    int64_t ShortestSpacingMs = 0;
    int64_t LongestSpacingMs = 0;
    size_t Gaps = 0;           // spacings outside half an interval either side
    size_t WrongValues = 0;    // -1000.0 not exactly while reconnecting, or not a plausible flow
    std::string FirstProblem;  // the first gap or wrong value, for the failure message
};

// Rows are expected every intervalMs; outside a reconnection their values lie in [low, high].
LogFindings ExamineFlowLog(const FlowLogContents& log, const std::vector<bool>& whileRecovering,
                           int intervalMs, double low, double high);

// How often a timing scenario is repeated (K740_RECOVERY_ROUNDS, 2 unless set): a recovery that
// works only sometimes must fail.
int RecoveryRounds();

// The flow log as the user would start it; the Save-As dialog is answered with this path.
constexpr int kLogIntervalMs = 500;
// Longer than this and a person notices the window freeze. A sanitizer build runs our code
// several times slower, so it is given proportionally more.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int64_t kInstrumentedSlowdown = 6;
#else
constexpr int64_t kInstrumentedSlowdown = 1;
#endif
constexpr int64_t kMaxStallMs = 250 * kInstrumentedSlowdown;
// The instrument's rate and line end before the program first touched it.
constexpr uint32_t kFirstRate = 19200;
constexpr uint32_t kFirstLineEnd = 0x0D;

class FaultTest : public FrontEndTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Simulated instrument, front end connected, setpoint at `setpointPercent`, graph and
    // totalizer open, the watch running and a flow log being written.
    void StartEverything(float setpointPercent = 50.0f);
    void StartLog();
    // Stop Log from the menu, with every row written so far taken in by the watch.
    void StopLog();
    bool WindowsOpen() const;
    // Connected, identified and polling again, with a fresh setpoint gone out and come back.
    bool ServingAgain(float setpointPercent, int timeoutMs);
    void Pump(int ms);
    // Detects the modal "Select Serial Port" dialog and closes it; true when it was seen.
    bool ClosePortDialogWhenItOpens(int timeoutMs);
    // Disconnect from the menu; true once the instrument is back at its first rate and line end.
    bool DisconnectRestoresTheInstrument();

    std::string logPath_;
    std::unique_ptr<EventLoopWatch> watch_;
};

// One fault put on the line and, for lasting ones, taken off after DurationMs.
struct FaultCase {
    const char* Name;
    std::function<void(sim::SimInstrument&)> Apply;
    int DurationMs;
    std::function<void(sim::SimInstrument&)> Clear;
    bool MustReconnect;  // the fault is one the link must notice
    // The line is unusable for all of DurationMs: log rows fall inside the reconnection.
    bool LineDownThroughout;
    // What shows that a fault the program may ride out reached it: a text reply carrying this
    // (or a reconnection, when the fault spoiled a frame instead) ...
    const char* ReplyTrace;
    // ... or board states this far apart at least (0: not asked).
    int64_t MinBoardStateGapMs;
};

const std::vector<FaultCase>& ShortFaults();

inline void PrintTo(const FaultCase& fault, std::ostream* out) {
    *out << fault.Name;
}
