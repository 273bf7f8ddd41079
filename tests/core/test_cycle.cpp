/*
 * Drives the state-poll timer, the gas-info update and the window-message handlers directly, then
 * drains the worker's command queue and compares what was queued. TakeAll pops every queued
 * message and pairs it with the reply binding registered under its id, and Commands turns those
 * into strings, using placeholders for the two request kinds compared by kind rather than text.
 * Each fixture resets the shared application state and empties the queue in SetUp so nothing
 * carries over between tests, and empties it again in TearDown. The one-shot tests run the Qt
 * event loop so that the send timers can fire before the queue is read.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QObject>
#include <ostream>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "app/LegacyApp.h"
#include "app/MainWindow.h"
#include "platform/Messages.h"
#include "platform/Window.h"
#include "worker/SerialCmdQ.h"

namespace {

// One queued request flattened: kind, command text and reply message come from the queued message,
// while format and destination come from its reply binding.
struct Request {
    uint32_t Kind;
    std::string Command;
    uint32_t Reply;
    uint32_t Format;
    void* Destination;
};

// Empties the queue in order, so a second call right after returns nothing; the binding is read
// directly, so every queued message is expected to have one registered under its Id.
std::vector<Request> TakeAll() {
    std::vector<Request> requests;
    ThreadMsg taken;
    while (DequeueThreadMsg(&taken)) {
        const ReplyBinding* binding = FindReplyBinding(taken.Id);
        requests.push_back(
            {taken.Kind, taken.Command, taken.ReplyMessage, binding->Format, binding->Destination});
    }
    return requests;
}

// Board-state and flow-value requests become "<board state>" and "<flow values>" and every other
// request becomes its command text, so whole sequences compare as plain strings.
std::vector<std::string> Commands(const std::vector<Request>& requests) {
    std::vector<std::string> commands;
    for (const Request& r : requests) {
        commands.push_back(r.Kind == REQ_BOARD_STATE   ? "<board state>"
                           : r.Kind == REQ_FLOW_VALUES ? "<flow values>"
                                                       : r.Command);
    }
    return commands;
}

class CycleTest : public testing::Test {
  protected:
    // The timer and handlers read and write global state, so each test starts from reset globals
    // and an empty queue.
    void SetUp() override {
        ResetAppState();
        ClearMsgQueue();
    }
    void TearDown() override { ClearMsgQueue(); }
    // Delivers one state-poll tick as the window procedure would receive it and returns the
    // commands that tick queued, in queue order.
    std::vector<std::string> Tick() {
        TimerProc(nullptr, WM_TIMER, TIMER_STATE_POLL, 0);
        return Commands(TakeAll());
    }
    // Only its address is used: assigning it to GraphWin1 makes the graph window count as open.
    QObject graphStandIn_;
};

using Sequence = std::vector<std::string>;

// For a meter, a tick queues the same two requests whether or not the graph is open.
TEST_F(CycleTest, MeterPollsStatusAndBoardStateOnly) {
    ThisIsController = 0;
    DeviceID = 3;
    EXPECT_EQ(Tick(), (Sequence{"S2\r", "<board state>"}));
    GraphWin1 = &graphStandIn_;
    EXPECT_EQ(Tick(), (Sequence{"S2\r", "<board state>"}));
}

// With DeviceID 1 the tick reads only "V2\r"; with DeviceID 3 it adds "V1\r" in front of it.
TEST_F(CycleTest, ControllerReadsValveModeOnlyOnTheLegacyModel) {
    ThisIsController = 1;
    DeviceID = 1;
    EXPECT_EQ(Tick(), (Sequence{"V2\r", "S2\r", "<board state>"}));
    DeviceID = 3;
    EXPECT_EQ(Tick(), (Sequence{"V1\r", "V2\r", "S2\r", "<board state>"}));
}

TEST_F(CycleTest, ControllerWithGraphOpenReadsConfigurationEverySecondTick) {
    ThisIsController = 1;
    DeviceID = 1;
    const Sequence full{"V2\r", "S2\r", "<board state>"};
    const Sequence slim{"S2\r", "<board state>"};
    // With the graph closed every tick is a full one, which also restarts the count.
    EXPECT_EQ(Tick(), full);
    // With the graph open, the tick after a full one is slim and they then alternate, so "V2\r"
    // comes on every second tick.
    GraphWin1 = &graphStandIn_;
    EXPECT_EQ(Tick(), slim);
    EXPECT_EQ(Tick(), full);
    EXPECT_EQ(Tick(), slim);
    EXPECT_EQ(Tick(), full);
}

// With reset state, one state-poll tick and one flow-poll tick queue three requests: first the
// hex-format read into MFM_Config, then board state into TempSystemState, then the flow values
// into NewFlowReadings.
TEST_F(CycleTest, BoardStateAndFlowRequestsNameTheirRecordsAndReplies) {
    TimerProc(nullptr, WM_TIMER, TIMER_STATE_POLL, 0);
    TimerProc(nullptr, WM_TIMER, TIMER_FLOW_POLL, 0);
    const auto requests = TakeAll();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].Format, FMT_HEX);
    EXPECT_EQ(requests[0].Destination, &MFM_Config);
    EXPECT_EQ(requests[1].Reply, MSG_BOARD_STATE_REPLY);
    EXPECT_EQ(requests[1].Destination, &TempSystemState);
    EXPECT_EQ(requests[2].Reply, MSG_FLOW_VALUES_REPLY);
    EXPECT_EQ(requests[2].Destination, &NewFlowReadings);
}

// Four gas queries are queued per call: with DeviceID 1 each is "GI9" plus the number, with
// DeviceID 3 plain "G" plus the number; the last one binds FullScaleFlow and its own reply, and
// CurrentActiveGas keeps the index passed in.
TEST_F(CycleTest, GasQueriesUseRecordNineForTheUserGasExceptOnTheLegacyModel) {
    DeviceID = 1;
    UpdateActiveGasInfo(0);
    EXPECT_EQ(Commands(TakeAll()), (Sequence{"GI94\r", "GI97\r", "GI919\r", "GI918\r"}));
    DeviceID = 3;
    UpdateActiveGasInfo(0);
    const auto requests = TakeAll();
    EXPECT_EQ(Commands(requests), (Sequence{"G4\r", "G7\r", "G19\r", "G18\r"}));
    EXPECT_EQ(requests.back().Reply, MSG_FULL_SCALE_REPLY);
    EXPECT_EQ(requests.back().Destination, &FullScaleFlow);
    EXPECT_EQ(CurrentActiveGas, 0);
}

// Leading blanks go, every '\r' and '\n' goes even mid-string ("x\ry\nz" gives "xyz"), and
// trailing spaces stay (" a b \r" gives "a b ").
TEST(RemoveLeadingSpacesAndTerminationChars, DropsLeadingBlanksAndLineEndsOnly) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  N2\r\n", "N2"}, {"SLM", "SLM"}, {" a b \r", "a b "}, {"\r\n", ""}, {"x\ry\nz", "xyz"}};
    for (const Case& c : cases) {
        char text[32];
        // The function takes a writable char*, so each literal is copied into a local buffer
        // first.
        std::snprintf(text, sizeof text, "%s", c.in);
        EXPECT_STREQ(RemoveLeadingSpacesAndTerminationChars(text), c.out) << c.in;
    }
}

class OneShotTest : public testing::Test {
  protected:
    void SetUp() override {
        ResetAppState();
        ClearMsgQueue();
    }
    void TearDown() override { ClearMsgQueue(); }
    // Runs the Qt event loop for at least ms milliseconds, in slices of up to 10 ms, so any timer
    // due in that span fires.
    static void PumpFor(int ms) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }
    QObject window_;
};

// Three changes in a row yield a single command carrying 42.5, printed with six decimals.
TEST_F(OneShotTest, ABurstOfSetpointsSendsOneCommandWithTheLastValue) {
    SystemState.SetPoint = 10.0f;
    for (float value : {20.0f, 30.0f, 42.5f}) {
        WindowProc(&window_, MSG_SETPOINT_CHANGED, 0, FloatToLParam(value));
    }
    PumpFor(300);
    EXPECT_EQ(Commands(TakeAll()), (Sequence{"V5=42.500000\r"}));
}

// A value equal to SystemState.SetPoint neither starts the send timer nor queues anything.
TEST_F(OneShotTest, ASetpointEqualToTheCurrentOneSendsNothing) {
    SystemState.SetPoint = 50.0f;
    WindowProc(&window_, MSG_SETPOINT_CHANGED, 0, FloatToLParam(50.0f));
    // Without its timer nothing can ever be sent.
    EXPECT_FALSE(IsTimerRunning(&window_, TIMER_SEND_SETPOINT));
    EXPECT_TRUE(TakeAll().empty());
}

// Right after a change the instrument's report is stale: going back to the value it reports is
// still a change while the other setpoint is on its way, and is sent.
TEST_F(OneShotTest, ASetpointBackToTheReportedOneIsSentWhileAnotherIsOnItsWay) {
    SystemState.SetPoint = 10.0f;
    WindowProc(&window_, MSG_SETPOINT_CHANGED, 0, FloatToLParam(20.0f));
    PumpFor(300);
    EXPECT_EQ(Commands(TakeAll()), (Sequence{"V5=20.000000\r"}));
    WindowProc(&window_, MSG_SETPOINT_CHANGED, 0, FloatToLParam(10.0f));
    PumpFor(300);
    EXPECT_EQ(Commands(TakeAll()), (Sequence{"V5=10.000000\r"}));
}

// The PID window's values: each is stored at once and sent by its own timer once the changes
// have stopped, a burst as one command with the last value.
struct PidValueCase {
    const char* Name;
    uint32_t Message;
    // Timer id that must be running after the two messages and stopped once the command has been
    // queued.
    uintptr_t Timer;
    intptr_t First;
    intptr_t Last;
    const char* Sent;
};

// Lets gtest print a case by its Name in failure output rather than as raw bytes.
void PrintTo(const PidValueCase& c, std::ostream* out) {
    *out << c.Name;
}

class PidValueTest : public OneShotTest, public testing::WithParamInterface<PidValueCase> {
  protected:
    // Pumps the event loop until something is queued or the deadline passes.
    static Sequence FirstQueued(int timeoutMs = 10000) {
        QElapsedTimer clock;
        clock.start();
        Sequence queued;
        // Stops at the first non-empty drain, so anything queued later is not waited for; gives up
        // after timeoutMs, 10 s by default.
        while (queued.empty() && clock.elapsed() < timeoutMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            queued = Commands(TakeAll());
        }
        return queued;
    }
};

// Two messages of one kind queue nothing until the event loop runs; then only the Last value is
// sent and the timer has stopped.
TEST_P(PidValueTest, IsSentOnceAfterItsDelay) {
    const PidValueCase& c = GetParam();
    WindowProc(&window_, c.Message, 0, c.First);
    WindowProc(&window_, c.Message, 0, c.Last);
    // Before the event loop has run: waiting on the timer, nothing sent yet.
    EXPECT_TRUE(IsTimerRunning(&window_, c.Timer));
    EXPECT_TRUE(TakeAll().empty());

    EXPECT_EQ(FirstQueued(), Sequence{c.Sent});
    EXPECT_FALSE(IsTimerRunning(&window_, c.Timer));  // one shot: nothing more follows
}

// The generator names each instance after Name; Cracking passes plain integers and expects an
// integer command, the others pass floats through FloatToLParam and expect six decimals.
INSTANTIATE_TEST_SUITE_P(
    Values, PidValueTest,
    testing::Values(PidValueCase{"Proportional", MSG_PID_PROPORTIONAL, TIMER_SEND_PROPORTIONAL,
                                 FloatToLParam(3.0f), FloatToLParam(12.5f), "~PR=12.500000\r"},
                    PidValueCase{"Integral", MSG_PID_INTEGRAL, TIMER_SEND_INTEGRAL,
                                 FloatToLParam(1.0f), FloatToLParam(0.25f), "~IR=0.250000\r"},
                    PidValueCase{"Derivative", MSG_PID_DERIVATIVE, TIMER_SEND_DERIVATIVE,
                                 FloatToLParam(9.0f), FloatToLParam(7.0f), "~DR=7.000000\r"},
                    PidValueCase{"Cracking", MSG_PID_CRACKING, TIMER_SEND_CRACKING, 100, 2500,
                                 "~CBR=2500\r"}),
    [](const testing::TestParamInfo<PidValueCase>& info) { return info.param.Name; });

}  // namespace
