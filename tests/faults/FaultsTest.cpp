// Faults on the line met by the running front end with its graph, totalizer and flow log open:
// it keeps answering, says what it is doing, writes a row every interval, reconnects, and in the
// end gives the instrument back the rate and line end it had.

#include <chrono>

#include "EventHandlingWatch.h"
#include "FaultFixture.h"
#include "app/FlowLog.h"

namespace {

using namespace std::chrono_literals;

constexpr float kFirstSetpoint = 50.0f;
constexpr float kSetpointAfterFault = 40.0f;
constexpr int kRowsBeforeMs = 1500;
constexpr int kRowsAfterMs = 1500;
constexpr int kBackTimeoutMs = 20000;
constexpr const char* kRecoveringText = "Attempting to Re-Connect";
constexpr const char* kLogHeader = "Date, Time, Flow Rate, Log Interval: 500 Msec";
// Flow values a row may carry outside a reconnection, in the display's unit (the flow moves
// between the two setpoints).
constexpr double kLowestFlow = 0.3 * 10.0;
constexpr double kHighestFlow = 0.6 * 10.0;

// The long fault: the instrument stays silent past the 10 s the program keeps reconnecting, and
// past the reconnection attempt that may still be running when they end.
constexpr auto kLongSilence = 15s;
constexpr int kRecoveryLimitMs = 10000;
constexpr int kPortDialogTimeoutMs = 20000;

// With `rowsWhileReconnecting`, some rows must have been written during a reconnection, or the
// -1000.0 rule was never put to the test.
void ExpectLogConsistent(const std::string& path, const EventLoopWatch& watch,
                         bool rowsWhileReconnecting) {
    const FlowLogContents log = ReadFlowLog(path);
    EXPECT_EQ(log.Header, kLogHeader);
    EXPECT_TRUE(log.Malformed.empty()) << log.Malformed.front();
    EXPECT_EQ(log.Rows.size(), watch.RowsWhileRecovering().size());
    const LogFindings findings =
        ExamineFlowLog(log, watch.RowsWhileRecovering(), kLogIntervalMs, kLowestFlow, kHighestFlow);
    EXPECT_GT(findings.Rows, 0u);
    if (rowsWhileReconnecting) {
        EXPECT_GT(findings.RowsWhileRecovering, 0u);
    }
    EXPECT_EQ(findings.Gaps, 0u) << findings.FirstProblem;
    EXPECT_EQ(findings.WrongValues, 0u) << findings.FirstProblem;
    std::printf("[ log      ] %zu rows, %zu while reconnecting, spacing %lld..%lld ms\n",
                findings.Rows, findings.RowsWhileRecovering,
                static_cast<long long>(findings.ShortestSpacingMs),
                static_cast<long long>(findings.LongestSpacingMs));
}

// The strip while connected and logging, with no alarm.
std::string ServingText() {
    return std::string(" Range ") + GasInfo + " ... Logging Active ... ";
}

void ExpectOnlyTheRecoveringText(const EventLoopWatch& watch) {
    for (const std::string& text : watch.RecoveringTexts()) {
        EXPECT_EQ(text, kRecoveringText);
    }
}

class ShortFaultTest : public FaultTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(ShortFaultTest, IsRiddenOutWithoutAFreezeOrAMissingRow) {
    const FaultCase& fault = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartEverything(kFirstSetpoint));
    Pump(kRowsBeforeMs);
    EXPECT_EQ(InfoText(), ServingText());

    if (fault.ReplyTrace != nullptr) {
        watch_->SetReplyTrace(fault.ReplyTrace);
    }
    fault.Apply(*sim_);
    Pump(fault.DurationMs);
    if (fault.Clear) {
        fault.Clear(*sim_);
    }
    ASSERT_TRUE(ServingAgain(kSetpointAfterFault, kBackTimeoutMs));
    Pump(kRowsAfterMs);
    EXPECT_EQ(InfoText(), ServingText());
    StopLog();

    if (fault.MustReconnect) {
        EXPECT_GE(watch_->RecoveryStarts(), 1);
    }
    if (watch_->RecoveryStarts() > 0) {
        EXPECT_FALSE(watch_->RecoveringTexts().empty());
    }
    // A fault the program may ride out must still be seen to have reached it.
    if (fault.ReplyTrace != nullptr) {
        EXPECT_GT(watch_->RepliesCarryingTrace() + watch_->RecoveryStarts(), 0)
            << "no reply carried " << fault.ReplyTrace << " and nothing reconnected";
    }
    if (fault.MinBoardStateGapMs > 0) {
        EXPECT_GE(watch_->LongestBoardStateGapMs(), fault.MinBoardStateGapMs);
    }
    ExpectOnlyTheRecoveringText(*watch_);
    EXPECT_TRUE(WindowsOpen());
    ExpectLogConsistent(logPath_, *watch_, fault.LineDownThroughout);

    EXPECT_TRUE(DisconnectRestoresTheInstrument())
        << "rate " << sim_->CurrentBaud() << ", line end " << sim_->LineEnd();
    EXPECT_LE(watch_->LongestStallMs(), kMaxStallMs) << LongestEventHandlingWhat();
    std::printf("[ stall    ] %s: longest %lld ms, %d reconnection(s)\n", fault.Name,
                static_cast<long long>(watch_->LongestStallMs()), watch_->RecoveryStarts());
    EXPECT_TRUE(messageBoxes_.empty()) << messageBoxes_.front();
}

INSTANTIATE_TEST_SUITE_P(Faults, ShortFaultTest, testing::ValuesIn(ShortFaults()),
                         [](const testing::TestParamInfo<FaultCase>& info) {
                             return std::string(info.param.Name);
                         });

// Repeated: a fall-back that comes only sometimes must fail.
TEST_F(FaultTest, AfterTenSecondsWithoutTheInstrumentFallsBackToThePortDialog) {
    ASSERT_NO_FATAL_FAILURE(StartEverything(kFirstSetpoint));
    for (int round = 0; round < RecoveryRounds(); ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        Pump(kRowsBeforeMs);
        sim_->SilenceFor(kLongSilence);
        const auto silenceEnds = std::chrono::steady_clock::now() + kLongSilence;

        ASSERT_TRUE(PumpUntil([] { return TryingToRecoverFromSerialError == 1; }, 5000));
        const auto recoveryStart = std::chrono::steady_clock::now();
        ASSERT_TRUE(ClosePortDialogWhenItOpens(kPortDialogTimeoutMs));
        const auto recoveringFor = std::chrono::steady_clock::now() - recoveryStart;
        EXPECT_GE(recoveringFor, std::chrono::milliseconds(kRecoveryLimitMs));

        // Disconnected: no worker, the not-connected menu, the log closed, the windows closed
        // with their places kept.
        EXPECT_EQ(ThreadParams.Running, 0);
        EXPECT_EQ(ThreadParams.Connected, 0);
        EXPECT_EQ(TryingToRecoverFromSerialError, 0);
        EXPECT_FALSE(HasMenuItem(IDM_DISCONNECT));
        EXPECT_EQ(LoggingActive, 0);
        EXPECT_EQ(GraphWin1, nullptr);
        EXPECT_EQ(TotalizerWin, nullptr);
        EXPECT_NE(InfoText(), kRecoveringText);
        ExpectOnlyTheRecoveringText(*watch_);
        ExpectLogConsistent(logPath_, *watch_, true);
        EXPECT_LE(watch_->LongestStallMs(), kMaxStallMs) << LongestEventHandlingWhat();
        std::printf("[ stall    ] long silence: longest %lld ms\n",
                    static_cast<long long>(watch_->LongestStallMs()));

        // Once the instrument answers again the user connects (the port dialog's OK): the
        // windows come back, and a new log is started.
        PumpUntil([&] { return std::chrono::steady_clock::now() > silenceEnds; }, 20000);
        PostMessage(window_, MSG_START_WORKER, 0, 0);
        ASSERT_TRUE(ServingAgain(kSetpointAfterFault, kBackTimeoutMs));
        EXPECT_TRUE(PumpUntil([&] { return WindowsOpen(); }, 5000));
        StartLog();
    }
    // The instrument, still at the working rate it was left at, is given its first rate and
    // line end on Disconnect.
    StopLog();
    EXPECT_TRUE(DisconnectRestoresTheInstrument())
        << "rate " << sim_->CurrentBaud() << ", line end " << sim_->LineEnd();
    EXPECT_TRUE(messageBoxes_.empty()) << messageBoxes_.front();
}

}  // namespace
