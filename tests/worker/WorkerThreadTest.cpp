// The device worker against the simulated instrument over a real pseudo-terminal, and in its
// simulated mode. Replies are received the way the main window receives them: as posted
// messages, pumped from the Qt event loop.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/Commands.h"
#include "link/LegacyBoardUtils.h"
#include "platform/Messages.h"
#include "platform/PostedMessageRecorder.h"
#include "sim/SimInstrument.h"
#include "support/SpinUntil.h"
#include "worker/SerialCmdQ.h"
#include "worker/WorkerThread.h"

using namespace std::chrono_literals;

namespace {

const std::string kIdentity = "KORVANE 740B V1.01 SN 000123";
constexpr uint32_t kReply = MSG_IGNORED_REPLY;

// A reply message's lParam: the id of the request it answers.
intptr_t AsLParam(uint32_t id) {
    return static_cast<intptr_t>(id);
}

// Waits (without the event loop) until the worker's running flag is 0.
bool WaitUntilStopped(std::chrono::milliseconds timeout) {
    QElapsedTimer clock;
    clock.start();
    while (ThreadParams.Running.load() != 0) {
        if (clock.elapsed() > timeout.count()) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Leaves the shared worker state as a fresh program has it.
void ResetWorkerState() {
    StopWorkerThread();
    ClearMsgQueue();
    ThreadParams.ConnectFailed.store(0);
    ThreadParams.SimulatedMode.store(0);
    ThreadParams.SimSetPoint.store(0.0f);
    ThreadParams.SimGraphOpen.store(0);
    ThreadParams.MainWindow = nullptr;
}

class WorkerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetWorkerState();
        sim_ = std::make_unique<sim::SimInstrument>();
        ASSERT_TRUE(sim_->Start());
        ThreadParams.MainWindow = &window_;
        std::snprintf(ThreadParams.PortName, sizeof ThreadParams.PortName, "%s",
                      sim_->PortPath().c_str());
    }

    void TearDown() override {
        ResetWorkerState();
        sim_->Stop();
    }

    void StartAndConnect() {
        ASSERT_TRUE(StartWorkerThread());
        ASSERT_TRUE(window_.WaitFor(MSG_CONNECTED));
        sim_->ClearReceived();
    }

    // Queues a text request and waits for its reply message; false if none came.
    bool Request(const char* command, uint32_t format, void* destination,
                 uint32_t capacity = kTextResultSize, uint32_t reply = kReply) {
        const int before = window_.Count(reply);
        lastId_ = EnqueueThreadMsg(REQ_TEXT_COMMAND, command, reply, format, destination, capacity);
        return window_.WaitFor(reply, before + 1);
    }

    std::unique_ptr<sim::SimInstrument> sim_;
    PostedMessageRecorder window_;
    uint32_t lastId_ = 0;  // of the last Request
};

TEST_F(WorkerTest, ConnectsPostsConnectedAndRestoresTheRateOnStop) {
    StartAndConnect();
    EXPECT_EQ(window_.Count(MSG_CONNECTED), 1);
    EXPECT_EQ(window_.Messages[0].LParam, 0);
    EXPECT_EQ(ThreadParams.Running.load(), 1);
    EXPECT_EQ(ThreadParams.Connected.load(), 1);
    EXPECT_EQ(ThreadParams.ConnectFailed.load(), 0);
    EXPECT_EQ(sim_->CurrentBaud(), 115200u);
    EXPECT_FALSE(StartWorkerThread());  // one worker at a time

    StopWorkerThread();
    EXPECT_EQ(ThreadParams.Running.load(), 0);
    EXPECT_EQ(ThreadParams.Connected.load(), 0);
    EXPECT_EQ(ThreadParams.StopRequest.load(), 0);
    EXPECT_TRUE(sim_->WaitForCommand("~BAUD=19200", 2s));
}

TEST_F(WorkerTest, ConnectionFailurePostsOnceAndLeavesNoPort) {
    std::snprintf(ThreadParams.PortName, sizeof ThreadParams.PortName, "%s",
                  "/dev/k740-no-such-port");
    EnqueueThreadMsg(REQ_BOARD_STATE, nullptr, MSG_BOARD_STATE_REPLY, FMT_TEXT, nullptr);
    ASSERT_TRUE(StartWorkerThread());
    ASSERT_TRUE(window_.WaitFor(MSG_CONNECT_FAILED));
    ASSERT_TRUE(WaitUntilStopped(5s));
    window_.PumpFor(100ms);

    EXPECT_EQ(window_.Count(MSG_CONNECT_FAILED), 1);
    EXPECT_EQ(window_.Messages.size(), 1u);  // no reply, no "connected"
    EXPECT_EQ(ThreadParams.Running.load(), 0);
    EXPECT_EQ(ThreadParams.ConnectFailed.load(), 1);
    EXPECT_EQ(ThreadParams.Connected.load(), 0);
    EXPECT_EQ(ThreadParams.StopRequest.load(), 0);
    StopWorkerThread();  // nothing to stop: returns at once

    // A worker that ended by itself does not block the next start.
    std::snprintf(ThreadParams.PortName, sizeof ThreadParams.PortName, "%s",
                  sim_->PortPath().c_str());
    StartAndConnect();
    EXPECT_EQ(ThreadParams.ConnectFailed.load(), 0);
}

// A reply stored by its format: text, "%d", "%f" and "x%x"; a reply that does not parse leaves
// the destination as it was.
struct FormatCase {
    const char* Name;
    const char* Register;  // set in the instrument first, unless null
    const char* Value;
    const char* Command;
    uint32_t Format;
    bool Stored;
    int32_t Decimal;
    float Float;
    uint32_t Hex;
    const char* Text;
};

class StoreByFormatTest : public WorkerTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(StoreByFormatTest, StoresTheReplyAsItsFormatSays) {
    const FormatCase& c = GetParam();
    StartAndConnect();
    if (c.Register != nullptr) {
        sim_->SetRegister(c.Register, c.Value);
    }
    constexpr unsigned char kSentinel = 0xA5;
    union {
        int32_t Decimal;
        float Float;
        uint32_t Hex;
        char Text[kTextResultSize];
    } destination;
    std::memset(&destination, kSentinel, sizeof destination);
    decltype(destination) untouched = destination;

    // A number's destination is as large as the number, whatever the length of its reply.
    const uint32_t capacity = c.Format == FMT_TEXT ? kTextResultSize : sizeof(int32_t);
    ASSERT_TRUE(Request(c.Command, c.Format, &destination, capacity));
    EXPECT_EQ(window_.Messages.back().LParam, AsLParam(lastId_));
    EXPECT_EQ(window_.Messages.back().WParam, 0u);
    if (!c.Stored) {
        EXPECT_EQ(std::memcmp(&destination, &untouched, sizeof destination), 0);
        return;
    }
    switch (c.Format) {
        case FMT_TEXT:
            EXPECT_STREQ(destination.Text, c.Text);
            break;
        case FMT_DECIMAL:
            EXPECT_EQ(destination.Decimal, c.Decimal);
            break;
        case FMT_FLOAT:
            EXPECT_FLOAT_EQ(destination.Float, c.Float);
            break;
        case FMT_HEX:
            EXPECT_EQ(destination.Hex, c.Hex);
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, StoreByFormatTest,
    ::testing::Values(
        FormatCase{"Text", nullptr, nullptr, "S1\r", FMT_TEXT, true, 0, 0, 0,
                   "KORVANE 740B V1.01 SN 000123\r"},
        FormatCase{"Decimal", "S30", "123456", "S30\r", FMT_DECIMAL, true, 123456, 0, 0, nullptr},
        FormatCase{"Float", "V5", "14047.25", "V5\r", FMT_FLOAT, true, 0, 14047.25f, 0, nullptr},
        FormatCase{"Hex", "S2", "1A2B", "S2\r", FMT_HEX, true, 0, 0, 0x1A2B, nullptr},
        FormatCase{"HexOfAFloat", "V5", "12.5", "V5\r", FMT_HEX, false, 0, 0, 0, nullptr},
        FormatCase{"DecimalOfText", nullptr, nullptr, "S1\r", FMT_DECIMAL, false, 0, 0, 0, nullptr},
        FormatCase{"FloatOfInvalidCommand", nullptr, nullptr, "Q99\r", FMT_FLOAT, false, 0, 0, 0,
                   nullptr},
        FormatCase{"UnknownFormat", nullptr, nullptr, "S1\r", 9, false, 0, 0, 0, nullptr}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.Name; });

TEST_F(WorkerTest, AWriteThenAReadGoThroughInOrder) {
    StartAndConnect();
    char ignored[kTextResultSize];
    float setPoint = -1.0f;
    EnqueueThreadMsg(REQ_TEXT_COMMAND, "V5=12.5\r", kReply, FMT_TEXT, ignored);
    EnqueueThreadMsg(REQ_TEXT_COMMAND, "V5\r", MSG_FULL_SCALE_REPLY, FMT_FLOAT, &setPoint);
    ASSERT_TRUE(window_.WaitFor(MSG_FULL_SCALE_REPLY));
    EXPECT_FLOAT_EQ(setPoint, 12.5f);
    EXPECT_EQ(sim_->ReceivedCommands(), (std::vector<std::string>{"V5=12.5", "V5"}));
}

TEST_F(WorkerTest, ATextReplyIsCutToTheDestinationCapacity) {
    StartAndConnect();
    char destination[32];
    std::memset(destination, '#', sizeof destination);
    constexpr uint32_t kCapacity = 10;
    ASSERT_TRUE(Request("S1\r", FMT_TEXT, destination, kCapacity));
    EXPECT_STREQ(destination, kIdentity.substr(0, kCapacity - 1).c_str());
    for (size_t i = kCapacity; i < sizeof destination; ++i) {
        EXPECT_EQ(destination[i], '#') << i;
    }
}

TEST_F(WorkerTest, TheCommandWindowCapacityTakesALongReply) {
    StartAndConnect();
    std::vector<char> destination(kUserCmdResultSize, '#');
    ASSERT_TRUE(
        Request("S1\r", FMT_TEXT, destination.data(), kUserCmdResultSize, MSG_USER_CMD_REPLY));
    EXPECT_EQ(std::string(destination.data()), kIdentity + "\r");
}

TEST_F(WorkerTest, BoardStateRequestFillsTheRecord) {
    StartAndConnect();
    sim_->SetAlarmBits(0x0042);
    BoardState state;
    std::memset(&state, 0xAB, sizeof state);
    const uint32_t id =
        EnqueueThreadMsg(REQ_BOARD_STATE, nullptr, MSG_BOARD_STATE_REPLY, FMT_TEXT, &state);
    ASSERT_TRUE(window_.WaitFor(MSG_BOARD_STATE_REPLY));
    EXPECT_EQ(window_.Messages.back().LParam, AsLParam(id));
    EXPECT_EQ(state.MeasurementWord, 0u);
    EXPECT_EQ(state.AlarmBits & 0x0042, 0x0042);
    EXPECT_EQ(state.ActiveGas, std::stoi(sim_->Register("S6")));
    EXPECT_EQ(sim_->ReceivedCommands(), std::vector<std::string>{"~GLSV"});
}

// The legacy model's 40-byte record lacks the two mode words: the destination keeps its own,
// never anything the worker did not receive.
TEST_F(WorkerTest, AFortyByteBoardStateLeavesTheDestinationsModeWords) {
    sim::SimOptions options;
    options.Identity = "KORVANE 740 V3.2";  // the legacy model, the only one that sends it
    options.ShortBoardState = true;
    sim_ = std::make_unique<sim::SimInstrument>(options);
    ASSERT_TRUE(sim_->Start());
    std::snprintf(ThreadParams.PortName, sizeof ThreadParams.PortName, "%s",
                  sim_->PortPath().c_str());
    StartAndConnect();
    sim_->SetAlarmBits(0x0042);
    for (int poll = 0; poll < 3; ++poll) {
        BoardState state;
        std::memset(&state, 0xAB, sizeof state);
        state.ValveMode = 4;
        state.SetpointMode = 1;
        const int before = window_.Count(MSG_BOARD_STATE_REPLY);
        EnqueueThreadMsg(REQ_BOARD_STATE, nullptr, MSG_BOARD_STATE_REPLY, FMT_TEXT, &state);
        ASSERT_TRUE(window_.WaitFor(MSG_BOARD_STATE_REPLY, before + 1));
        EXPECT_EQ(state.AlarmBits & 0x0042, 0x0042);
        EXPECT_EQ(state.ActiveGas, std::stoi(sim_->Register("S6")));
        EXPECT_EQ(state.ValveMode, 4);
        EXPECT_EQ(state.SetpointMode, 1);
    }
}

TEST_F(WorkerTest, FlowValuesRequestFillsTheRecord) {
    StartAndConnect();
    std::this_thread::sleep_for(100ms);  // let the instrument gather some readings
    FlowValues values;
    std::memset(&values, 0xAB, sizeof values);
    const uint32_t id =
        EnqueueThreadMsg(REQ_FLOW_VALUES, nullptr, MSG_FLOW_VALUES_REPLY, FMT_TEXT, &values);
    ASSERT_TRUE(window_.WaitFor(MSG_FLOW_VALUES_REPLY));
    EXPECT_EQ(window_.Messages.back().LParam, AsLParam(id));
    EXPECT_GE(values.Count, 1u);
    EXPECT_LE(values.Count, static_cast<uint32_t>(kMaxFlowValues));
    EXPECT_EQ(sim_->ReceivedCommands(), std::vector<std::string>{"~GAFV"});
}

TEST_F(WorkerTest, AnInvalidKindIsReportedWithItsIdAndSendsNothing) {
    StartAndConnect();
    int destination = 0;
    char marker[kTextResultSize];
    const uint32_t id = EnqueueThreadMsg(7, "S1\r", kReply, FMT_TEXT, &destination);
    EnqueueThreadMsg(REQ_TEXT_COMMAND, "S30\r", MSG_FLOW_AVG_REPLY, FMT_TEXT, marker);
    ASSERT_TRUE(window_.WaitFor(MSG_FLOW_AVG_REPLY));

    ASSERT_EQ(window_.Count(MSG_INVALID_REQUEST), 1);
    EXPECT_EQ(window_.Count(kReply), 0);
    for (const RecordedMessage& m : window_.Messages) {
        if (m.Message == MSG_INVALID_REQUEST) {
            EXPECT_EQ(m.LParam, AsLParam(id));
        }
    }
    EXPECT_EQ(sim_->ReceivedCommands(), std::vector<std::string>{"S30"});
}

TEST_F(WorkerTest, NothingIsTakenWhileNotConnected) {
    // Slow characters keep the worker in its connection for well over a second.
    sim_->SetCharacterPause(100ms);
    ASSERT_TRUE(StartWorkerThread());
    char destination[kTextResultSize];
    EnqueueThreadMsg(REQ_TEXT_COMMAND, "S1\r", kReply, FMT_TEXT, destination);
    EnqueueThreadMsg(REQ_BOARD_STATE, nullptr, MSG_BOARD_STATE_REPLY, FMT_TEXT, nullptr);
    window_.PumpFor(400ms);

    // Read the head first: the worker sets the connected flag before it takes anything.
    const uint32_t head = MsgQ.Head.load();
    ASSERT_EQ(ThreadParams.Connected.load(), 0) << "connected too fast for this test";
    EXPECT_EQ(head, 0u);
    EXPECT_TRUE(window_.Messages.empty());

    sim_->SetCharacterPause(0ms);
    ASSERT_TRUE(window_.WaitFor(MSG_CONNECTED));
    ASSERT_TRUE(window_.WaitFor(MSG_BOARD_STATE_REPLY));
    EXPECT_EQ(window_.Count(kReply), 1);
}

// A reply's handler can tell an answer, even an empty one, from a failed exchange.
TEST_F(WorkerTest, TheDeliveredReplySaysWhetherTheInstrumentAnswered) {
    StartAndConnect();
    std::vector<bool> answered;
    window_.OnMessage = [&](uint32_t message) {
        if (message == kReply) {
            answered.push_back(DeliveredReplyAnswered());
        }
    };
    char text[kTextResultSize];
    ASSERT_TRUE(Request("S1\r", FMT_TEXT, text));
    sim_->SilenceFor(1500ms);
    ASSERT_TRUE(Request("S1\r", FMT_TEXT, text));
    EXPECT_EQ(answered, (std::vector<bool>{true, false}));
}

// A carried reply is read from its message alone and stored nowhere; its requester knows it by
// the id the message brings back.
TEST_F(WorkerTest, ACarriedReplyTravelsWithItsMessageAndIsStoredNowhere) {
    StartAndConnect();
    std::vector<std::string> texts;
    window_.OnMessage = [&](uint32_t message) {
        if (message == kReply) {
            texts.push_back(DeliveredReplyText());
        }
    };
    ASSERT_TRUE(Request("S1\r", FMT_CARRIED, nullptr, kUserCmdResultSize));
    EXPECT_NE(lastId_, 0u);
    EXPECT_EQ(window_.Messages.back().LParam, AsLParam(lastId_));
    char text[kTextResultSize];
    ASSERT_TRUE(Request("S1\r", FMT_TEXT, text));
    EXPECT_EQ(texts, (std::vector<std::string>{kIdentity + "\r", ""}));
}

// Requests queued together, three of them with the same command: each reply lands in its own
// destination by the format and capacity bound to its id, the message brings the id back, and
// the binding goes with the delivery.
TEST_F(WorkerTest, EachReplyLandsInItsOwnDestinationByItsId) {
    StartAndConnect();
    sim_->SetRegister("S30", "4321");
    sim_->SetRegister("V5", "12.5");
    sim_->SetRegister("S2", "BEEF");
    char whole[kTextResultSize];
    char cut[kTextResultSize];
    char carried[kTextResultSize];
    for (char* text : {whole, cut, carried}) {
        std::memset(text, '#', kTextResultSize);
    }
    int32_t decimal = -1;
    float number = -1.0f;
    uint32_t hex = 0;
    struct Case {
        const char* Command;
        uint32_t Format;
        void* Destination;
        uint32_t Capacity;
    };
    const Case cases[] = {
        {"S1\r", FMT_TEXT, whole, kTextResultSize},
        {"S30\r", FMT_DECIMAL, &decimal, sizeof decimal},
        {"S1\r", FMT_TEXT, cut, 10},
        {"V5\r", FMT_FLOAT, &number, sizeof number},
        {"S1\r", FMT_CARRIED, carried, kTextResultSize},  // stored nowhere
        {"S2\r", FMT_HEX, &hex, sizeof hex},
    };
    std::vector<intptr_t> ids;
    for (const Case& c : cases) {
        const uint32_t id = EnqueueThreadMsg(REQ_TEXT_COMMAND, c.Command, kReply, c.Format,
                                             c.Destination, c.Capacity);
        ASSERT_NE(id, 0u);
        ASSERT_NE(FindReplyBinding(id), nullptr);
        ids.push_back(AsLParam(id));
    }
    ASSERT_TRUE(window_.WaitFor(kReply, static_cast<int>(std::size(cases))));

    std::vector<intptr_t> lParams;
    for (const RecordedMessage& m : window_.Messages) {
        if (m.Message == kReply) {
            lParams.push_back(m.LParam);
        }
    }
    EXPECT_EQ(lParams, ids);
    EXPECT_EQ(std::string(whole), kIdentity + "\r");
    EXPECT_EQ(std::string(cut), kIdentity.substr(0, 9));
    EXPECT_EQ(cut[10], '#');
    EXPECT_EQ(decimal, 4321);
    EXPECT_FLOAT_EQ(number, 12.5f);
    EXPECT_EQ(hex, 0xBEEFu);
    EXPECT_EQ(carried[0], '#');
    EXPECT_EQ(ReplyBindingCount(), 0u);
}

TEST_F(WorkerTest, RequestsQueuedBeforeAStartAreNeverCarriedOut) {
    char destination[kTextResultSize];
    EnqueueThreadMsg(REQ_TEXT_COMMAND, "V5=12.5\r", kReply, FMT_TEXT, destination);
    StartAndConnect();
    float setPoint = -1.0f;
    ASSERT_TRUE(Request("V5\r", FMT_FLOAT, &setPoint, kTextResultSize, MSG_FULL_SCALE_REPLY));
    EXPECT_EQ(window_.Count(kReply), 0);
    EXPECT_EQ(sim_->ReceivedCommands(), std::vector<std::string>{"V5"});
    EXPECT_FLOAT_EQ(setPoint, 0.0f);
}

// The worker writes nothing the window reads: an answer reaches its destination only when its
// message is delivered on the window's thread.
TEST_F(WorkerTest, AnAnswerIsStoredWhenItsMessageIsDeliveredNotBefore) {
    StartAndConnect();
    char version[kTextResultSize];
    std::memset(version, '#', sizeof version);
    BoardState state;
    std::memset(&state, 0xAB, sizeof state);
    const BoardState untouched = state;
    EnqueueThreadMsg(REQ_TEXT_COMMAND, "S1\r", kReply, FMT_TEXT, version);
    EnqueueThreadMsg(REQ_BOARD_STATE, nullptr, MSG_BOARD_STATE_REPLY, FMT_TEXT, &state);
    EnqueueThreadMsg(REQ_TEXT_COMMAND, "S30\r", kReply, FMT_TEXT, nullptr);
    // Each reply is posted before the next request is taken; no event is handled meanwhile.
    ASSERT_TRUE(sim_->WaitForCommand("S30", 5s));
    EXPECT_EQ(version[0], '#');
    EXPECT_EQ(std::memcmp(&state, &untouched, sizeof state), 0);

    ASSERT_TRUE(window_.WaitFor(MSG_BOARD_STATE_REPLY));
    EXPECT_EQ(std::string(version), kIdentity + "\r");
    EXPECT_NE(std::memcmp(&state, &untouched, sizeof state), 0);
}

// A stopped run is no longer current: what it posted before it ended, its reply to the request
// it was finishing included, is dropped on delivery and stores nothing.
TEST_F(WorkerTest, NothingFromAStoppedRunIsDelivered) {
    ASSERT_TRUE(StartWorkerThread());
    char version[kTextResultSize];
    std::memset(version, '#', sizeof version);
    EnqueueThreadMsg(REQ_TEXT_COMMAND, "S1\r", kReply, FMT_TEXT, version);
    ASSERT_TRUE(sim_->WaitForCommand("S1", 10s));
    StopWorkerThread();  // finishes the exchange and posts its reply first
    EXPECT_FALSE(WorkerRunIsCurrent());

    window_.PumpFor(200ms);
    EXPECT_TRUE(window_.Messages.empty());
    EXPECT_EQ(version[0], '#');

    // The next run's messages are delivered again.
    StartAndConnect();
    EXPECT_EQ(window_.Count(MSG_CONNECTED), 1);
}

// Only the message's own run counts: a reply of a stopped run is dropped even when another run
// has started before the events are handled.
TEST_F(WorkerTest, AStoppedRunsReplyStoresNothingWhileTheNextRunIsCurrent) {
    ASSERT_TRUE(StartWorkerThread());
    char version[kTextResultSize];
    std::memset(version, '#', sizeof version);
    EnqueueThreadMsg(REQ_TEXT_COMMAND, "S1\r", kReply, FMT_TEXT, version);
    ASSERT_TRUE(sim_->WaitForCommand("S1", 10s));
    StopWorkerThread();  // the reply is posted before the run ends
    ASSERT_TRUE(StartWorkerThread());
    ASSERT_TRUE(WorkerRunIsCurrent());

    ASSERT_TRUE(window_.WaitFor(MSG_CONNECTED));  // posted after the stopped run's reply
    EXPECT_EQ(window_.Count(kReply), 0);
    EXPECT_EQ(version[0], '#');
}

TEST_F(WorkerTest, SerialErrorIsPostedAfterEveryPassWhileTheFlagsStaySet) {
    StartAndConnect();
    sim_->SilenceFor(1500ms);
    char destination[kTextResultSize];
    std::memset(destination, '#', sizeof destination);
    ASSERT_TRUE(Request("S1\r", FMT_TEXT, destination));
    EXPECT_EQ(destination[0], '#');  // the failed exchange stored nothing
    ASSERT_GE(window_.Messages.size(), 2u);
    EXPECT_EQ(window_.Messages[0].Message, MSG_CONNECTED);
    EXPECT_EQ(window_.Messages[1].Message, kReply);  // the error follows the reply

    // No requests now, and the error message keeps coming pass after pass, with the flags.
    ASSERT_TRUE(window_.WaitFor(MSG_SERIAL_ERROR, 10, 5s));
    for (const RecordedMessage& m : window_.Messages) {
        if (m.Message == MSG_SERIAL_ERROR) {
            EXPECT_EQ(m.WParam, 0u);
            EXPECT_EQ(m.LParam, static_cast<intptr_t>(kSerialErrorTimeout));  // the run's flags
        }
    }

    // A later good exchange does not clear the flags: the messages go on.
    std::this_thread::sleep_for(1500ms);
    float setPoint = -1.0f;
    ASSERT_TRUE(Request("V5\r", FMT_FLOAT, &setPoint, kTextResultSize, MSG_FULL_SCALE_REPLY));
    EXPECT_FLOAT_EQ(setPoint, 0.0f);
    const int errorsAtReply = window_.Count(MSG_SERIAL_ERROR);
    EXPECT_TRUE(window_.WaitFor(MSG_SERIAL_ERROR, errorsAtReply + 5, 5s));
    EXPECT_EQ(ThreadParams.Running.load(), 1);  // recovering is the main window's business
}

// The simulated mode: made-up answers, no port.
class SimulatedWorkerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetWorkerState();
        ThreadParams.MainWindow = &window_;
        ThreadParams.SimulatedMode.store(1);
        ThreadParams.PortName[0] = '\0';
    }
    void TearDown() override { ResetWorkerState(); }

    PostedMessageRecorder window_;
};

TEST_F(SimulatedWorkerTest, AnswersEveryKindWithMadeUpValues) {
    ThreadParams.SimSetPoint.store(50.0f);
    ASSERT_TRUE(StartWorkerThread());

    FlowValues values{};
    int32_t decimal = -7;
    uint32_t hex = 0;
    float number = -7.0f;
    char text[kTextResultSize];
    char shortText[8];
    std::memset(shortText, '#', sizeof shortText);
    int32_t untouched = -7;
    int invalid = 0;
    EnqueueThreadMsg(REQ_FLOW_VALUES, nullptr, MSG_FLOW_VALUES_REPLY, FMT_TEXT, &values);
    EnqueueThreadMsg(REQ_TEXT_COMMAND, "S30\r", kReply, FMT_DECIMAL, &decimal);
    EnqueueThreadMsg(REQ_TEXT_COMMAND, "S64\r", kReply, FMT_HEX, &hex);
    EnqueueThreadMsg(REQ_TEXT_COMMAND, "V5\r", kReply, FMT_FLOAT, &number);
    EnqueueThreadMsg(REQ_TEXT_COMMAND, "S1\r", kReply, FMT_TEXT, text);
    EnqueueThreadMsg(REQ_TEXT_COMMAND, "S1\r", kReply, FMT_TEXT, shortText, sizeof shortText);
    EnqueueThreadMsg(REQ_TEXT_COMMAND, "S1\r", kReply, 9, &untouched);
    const uint32_t invalidId = EnqueueThreadMsg(9, nullptr, kReply, FMT_TEXT, &invalid);
    ASSERT_TRUE(window_.WaitFor(MSG_INVALID_REQUEST_SIMULATED));

    EXPECT_EQ(window_.Count(MSG_CONNECTED), 0);
    EXPECT_EQ(window_.Count(MSG_FLOW_VALUES_REPLY), 1);
    EXPECT_EQ(window_.Count(kReply), 6);
    EXPECT_EQ(window_.Messages.back().LParam, AsLParam(invalidId));

    ASSERT_EQ(values.Count, 5u);
    for (uint32_t i = 0; i < values.Count; ++i) {
        EXPECT_GE(values.Values[i], 50.0f) << i;
        EXPECT_LE(values.Values[i], 50.99f + 1e-4f) << i;
    }
    EXPECT_EQ(decimal, 1);
    EXPECT_EQ(hex, 1u);
    EXPECT_EQ(number, 0.0f);
    EXPECT_STREQ(text, "NOT CONNECTED TO DEVICE >\r\n");
    EXPECT_STREQ(shortText, "NOT CON");
    EXPECT_EQ(untouched, -7);
}

// The active gas's reads answer as the strip names it, so units have a full scale: both record
// forms, since which one is read depends on the model.
TEST_F(SimulatedWorkerTest, TheActiveGasIsFiveHundredSccmOfNitrogen) {
    ASSERT_TRUE(StartWorkerThread());
    for (const bool record9 : {false, true}) {
        char symbol[kTextResultSize] = {};
        char units[kTextResultSize] = {};
        float fullScale = 0.0f;
        float timeFactor = 0.0f;
        const int before = window_.Count(kReply);
        EnqueueThreadMsg(REQ_TEXT_COMMAND, record9 ? CMD_GET_GAS9_SYMBOL : CMD_GET_GAS_SYMBOL,
                         kReply, FMT_TEXT, symbol);
        EnqueueThreadMsg(REQ_TEXT_COMMAND, record9 ? CMD_GET_GAS9_UNITS : CMD_GET_GAS_UNITS, kReply,
                         FMT_TEXT, units);
        EnqueueThreadMsg(REQ_TEXT_COMMAND, record9 ? CMD_GET_GAS9_TIME_FACTOR : CMD_GET_TIME_FACTOR,
                         kReply, FMT_FLOAT, &timeFactor);
        EnqueueThreadMsg(REQ_TEXT_COMMAND, record9 ? CMD_GET_GAS9_FULL_SCALE : CMD_GET_FULL_SCALE,
                         kReply, FMT_FLOAT, &fullScale);
        ASSERT_TRUE(window_.WaitFor(kReply, before + 4));
        EXPECT_STREQ(symbol, "N2\r\n") << record9;
        EXPECT_STREQ(units, "sccm\r\n") << record9;
        EXPECT_EQ(fullScale, 500.0f) << record9;
        EXPECT_EQ(timeFactor, 1.0f) << record9;
    }
}

TEST_F(SimulatedWorkerTest, BoardStateFollowsTheSetpoint) {
    struct Case {
        float SetPoint;
        bool GraphOpen;
    };
    for (const Case c : {Case{0.0f, false}, Case{50.0f, false}, Case{50.0f, true}}) {
        SCOPED_TRACE(testing::Message() << c.SetPoint << (c.GraphOpen ? " graph" : ""));
        ThreadParams.SimulatedMode.store(1);
        ThreadParams.SimSetPoint.store(c.SetPoint);
        ThreadParams.SimGraphOpen.store(c.GraphOpen ? 1 : 0);
        ASSERT_TRUE(StartWorkerThread());

        FlowValues values{};
        BoardState state;
        std::memset(&state, 0xAB, sizeof state);
        EnqueueThreadMsg(REQ_FLOW_VALUES, nullptr, MSG_FLOW_VALUES_REPLY, FMT_TEXT, &values);
        EnqueueThreadMsg(REQ_BOARD_STATE, nullptr, MSG_BOARD_STATE_REPLY, FMT_TEXT, &state);
        ASSERT_TRUE(
            window_.WaitFor(MSG_BOARD_STATE_REPLY, window_.Count(MSG_BOARD_STATE_REPLY) + 1));
        StopWorkerThread();
        EXPECT_EQ(ThreadParams.SimulatedMode.load(), 0);  // cleared when the worker ends

        const float flow = state.Flow;
        EXPECT_GE(flow, c.SetPoint);
        EXPECT_LE(flow, c.SetPoint + 0.99f + 1e-4f);
        if (c.GraphOpen) {
            EXPECT_EQ(flow, values.Values[4]);  // the last flow of the graph's reading
        }
        const uint32_t word =
            c.SetPoint == 0.0f ? 0u : static_cast<uint32_t>(23145.3 * flow + 3400000.0);
        EXPECT_EQ(state.MeasurementWord, word);
        EXPECT_EQ(state.SetPoint, c.SetPoint);
        EXPECT_EQ(state.Value3, 2.5f);
        EXPECT_EQ(state.Value4, 1.5f);
        EXPECT_EQ(state.Value5, 32.25f);
        EXPECT_EQ(state.Value6, 123.45f);
        EXPECT_EQ(state.TotalizedFlow, flow);
        EXPECT_EQ(state.ValveStatus, 1);
        EXPECT_EQ(state.StateWord, 4);
        EXPECT_EQ(state.AlarmBits, 0);
        EXPECT_EQ(state.ActiveGas, 0);
        EXPECT_EQ(state.ValveMode, 0xABAB);  // left as it was
        EXPECT_EQ(state.SetpointMode, 0xABAB);
    }
}

// A reply for a request that can no longer be answered stores nothing, even when it comes in
// the current run: the queue the request waited in was cleared, or its run was stopped (and
// another started). The replies are made here, as a worker of that run would post them.
TEST_F(SimulatedWorkerTest, AReplyWithAStaleIdStoresNothing) {
    enum class Stale { QueueCleared, RunStopped, RunReplaced };
    for (const Stale stale : {Stale::QueueCleared, Stale::RunStopped, Stale::RunReplaced}) {
        SCOPED_TRACE(static_cast<int>(stale));
        window_.Messages.clear();
        int32_t destination = -7;
        uint32_t run = 0;
        uint32_t id = 0;
        if (stale == Stale::QueueCleared) {
            id = EnqueueThreadMsg(REQ_TEXT_COMMAND, "S30\r", kReply, FMT_DECIMAL, &destination);
            ClearMsgQueue();
            ThreadParams.SimulatedMode.store(1);
            ASSERT_TRUE(StartWorkerThread());
            run = CurrentWorkerRun();
        } else {
            ThreadParams.SimulatedMode.store(1);
            ASSERT_TRUE(StartWorkerThread());
            run = CurrentWorkerRun();
            StopWorkerThread();
            // Queued after the stop, so no worker takes it.
            id = EnqueueThreadMsg(REQ_TEXT_COMMAND, "S30\r", kReply, FMT_DECIMAL, &destination);
            if (stale == Stale::RunReplaced) {
                ThreadParams.SimulatedMode.store(1);
                ASSERT_TRUE(StartWorkerThread());
                run = CurrentWorkerRun();
            }
        }
        ASSERT_NE(id, 0u);
        PostMessageEvent(&window_, new WorkerMessageEvent(run, kReply, {id, std::string("42")}));
        QCoreApplication::sendPostedEvents(&window_);
        EXPECT_EQ(destination, -7);
        // Delivered (its run is current) or dropped (it is not), it stored nothing either way.
        EXPECT_EQ(window_.Count(kReply), stale == Stale::RunStopped ? 0 : 1);
        StopWorkerThread();
        ClearMsgQueue();
    }
}

// Bindings of requests that will never be answered do not pile up: a flood binds no more than
// the queue takes, what a stopped run left is gone once the next run starts, and a delivered
// reply takes its binding with it.
TEST_F(SimulatedWorkerTest, TheBindingsStayBoundedUnderAFloodAndAcrossRuns) {
    int32_t sink = 0;
    constexpr uint32_t kFlood = 2 * kQueueSlots;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        ThreadParams.SimulatedMode.store(1);
        ASSERT_TRUE(StartWorkerThread());
        EXPECT_EQ(ReplyBindingCount(), 0u);
        uint32_t accepted = 0;
        for (uint32_t i = 0; i < kFlood; ++i) {
            if (EnqueueThreadMsg(REQ_TEXT_COMMAND, "S30\r", kReply, FMT_DECIMAL, &sink) != 0) {
                ++accepted;
            }
        }
        EXPECT_LT(accepted, kFlood);  // the flood outran the worker
        EXPECT_EQ(ReplyBindingCount(), accepted);
        StopWorkerThread();  // most of them never answered
    }
    ThreadParams.SimulatedMode.store(1);
    ASSERT_TRUE(StartWorkerThread());
    EXPECT_EQ(ReplyBindingCount(), 0u);
    constexpr int kAnswered = 10;
    for (int i = 0; i < kAnswered; ++i) {
        ASSERT_NE(EnqueueThreadMsg(REQ_TEXT_COMMAND, "S30\r", kReply, FMT_DECIMAL, &sink), 0u);
    }
    ASSERT_TRUE(window_.WaitFor(kReply, kAnswered));
    EXPECT_EQ(window_.Count(kReply), kAnswered);  // nothing of the stopped runs
    EXPECT_EQ(ReplyBindingCount(), 0u);
    EXPECT_EQ(sink, 1);
}

// Stopped from a thread of its own, so that a stop waiting for a worker that does not exist
// fails the test instead of hanging it.
TEST(WorkerStopTest, StoppingWithNoWorkerReturnsAtOnce) {
    ASSERT_EQ(ThreadParams.Running.load(), 0);
    auto returned = std::make_shared<std::atomic<bool>>(false);
    std::thread stopper([returned] {
        StopWorkerThread();
        returned->store(true);
    });
    const bool stopped = SpinUntil([&] { return returned->load(); }, 10s);
    if (stopped) {
        stopper.join();
    } else {
        stopper.detach();  // still waiting: leave it, the test has failed
    }
    EXPECT_TRUE(stopped);
    EXPECT_EQ(ThreadParams.Running.load(), 0);
    EXPECT_EQ(ThreadParams.StopRequest.load(), 0);  // nothing left for the next run to trip on
}

TEST(WorkerStopTest, AStopAskedForAtOnceIsNotLost) {
    PostedMessageRecorder window;
    ThreadParams.MainWindow = &window;
    ThreadParams.SimulatedMode.store(1);
    for (int i = 0; i < 20; ++i) {
        ThreadParams.SimulatedMode.store(1);
        ASSERT_TRUE(StartWorkerThread());
        StopWorkerThread();
        ASSERT_EQ(ThreadParams.Running.load(), 0);
    }
    ResetWorkerState();
}

}  // namespace
