// The control socket's promises where the instrument is slow or silent: every request accepted
// gets its reply, a setpoint is confirmed only when the instrument took it, a connection's queue
// is bounded, and a setpoint is never held behind other scripts' commands.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "HeadlessFixture.h"
#include "app/ControlProtocol.h"
#include "link/WireTrace.h"
#include "sim/SimInstrument.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kNoReply = "no reply from the instrument";
// Slow enough that a reply takes a while, quick enough that no character is late: the link
// waits about 150 ms for each one.
constexpr auto kSlowCharacters = 80ms;

std::string Command(const std::string& text, int id) {
    return R"({"op":"command","text":")" + text + R"(","id":)" + std::to_string(id) + "}\n";
}

class ControlSocketLimits : public HeadlessFixture {
  protected:
    void TearDown() override {
        sim_.SetCharacterPause(0ms);
        HeadlessFixture::TearDown();
    }

    void StartServing() {
        ASSERT_TRUE(sim_.Start());
        ASSERT_NO_FATAL_FAILURE(StartFrontEnd({"--headless", sim_.PortPath()}));
    }

    std::vector<std::unique_ptr<SocketClient>> ConnectClients(int count) const {
        std::vector<std::unique_ptr<SocketClient>> clients;
        for (int i = 0; i < count; ++i) {
            clients.push_back(std::make_unique<SocketClient>(SocketPath()));
        }
        return clients;
    }

    // A command each ("V13", which the window never sends), all at once.
    static void SendCommandFromEach(const std::vector<std::unique_ptr<SocketClient>>& clients) {
        for (size_t i = 0; i < clients.size(); ++i) {
            ASSERT_TRUE(clients[i]->Send(Command("V13", static_cast<int>(i))));
        }
    }

    // The commands the simulated instrument received before `command`, once it has; none when
    // it did not come in time.
    std::optional<std::vector<std::string>> ReceivedBefore(const std::string& command,
                                                           std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            std::vector<std::string> received = sim_.ReceivedCommands();
            const auto found = std::find(received.begin(), received.end(), command);
            if (found != received.end()) {
                received.erase(found, received.end());
                return received;
            }
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }

    sim::SimInstrument sim_;
};

// A setpoint is confirmed only once the instrument has answered it. The replayed instrument
// answers every poll the traced session made and is silent to a setpoint it never saw.
TEST_F(ControlSocketLimits, ASetpointTheInstrumentNeverAnswersIsNotConfirmed) {
    const std::string traced = runtime_ + "/session.k740trace";
    ASSERT_TRUE(sim_.Start());
    ASSERT_NO_FATAL_FAILURE(StartFrontEnd({"--headless", sim_.PortPath(), "--trace", traced}));
    StopFrontEnd();
    std::vector<TraceEvent> events;
    std::string error;
    ASSERT_TRUE(ReadWireTrace(traced, &events, &error)) << error;
    ::unlink(traced.c_str());
    sim::SimOptions options;
    options.Replay = TraceExchanges(events);
    sim::SimInstrument replay(options);
    ASSERT_TRUE(replay.Start());
    ASSERT_NO_FATAL_FAILURE(StartFrontEnd({"--headless", replay.PortPath()}));

    SocketClient client(SocketPath());
    const QJsonObject reply = client.Ask(R"({"op":"setpoint","percent":37,"id":5})");
    EXPECT_EQ(reply.value("ok"), false) << QJsonDocument(reply).toJson().toStdString();
    EXPECT_EQ(reply.value("error"), kNoReply);
    EXPECT_EQ(reply.value("id"), 5);
    EXPECT_FALSE(reply.contains("setpoint_percent"));
}

// One request at the instrument and 16 waiting: the next is refused at once, ahead of every
// answer, and the 17 accepted are all answered in their order.
TEST_F(ControlSocketLimits, AConnectionHasSixteenWaitingAndOneMoreIsBusyAtOnce) {
    ASSERT_NO_FATAL_FAILURE(StartServing());
    sim_.SetCharacterPause(kSlowCharacters);
    SocketClient client(SocketPath());
    ASSERT_TRUE(client.Connected());
    constexpr int kAccepted = 1 + kControlMaxWaiting;
    std::string burst;
    for (int id = 1; id <= kAccepted + 1; ++id) {
        burst += Command("V13", id);
    }
    ASSERT_TRUE(client.Send(burst));

    const QJsonObject refused = client.NextReply(30s);
    EXPECT_EQ(refused.value("id"), kAccepted + 1);
    EXPECT_EQ(refused.value("error").toString().toStdString(),
              "busy: 16 requests of this connection wait already; wait for their replies");
    sim_.SetCharacterPause(0ms);
    for (int id = 1; id <= kAccepted; ++id) {
        const QJsonObject answered = client.NextReply(30s);
        EXPECT_EQ(answered.value("id"), id);
        EXPECT_EQ(answered.value("reply"), "10.000000")
            << QJsonDocument(answered).toJson().toStdString();
    }
}

// A setpoint behind 16 other clients' commands to a slow instrument (their replies 80 ms a
// character: 14 s before its turn, with no character late): it is answered when its 10 s are
// up, not when the instrument gets to it, so a client that waits for the reply is not left
// waiting for ever.
TEST_F(ControlSocketLimits, ARequestTheInstrumentHoldsTooLongIsAnsweredInTenSeconds) {
    ASSERT_NO_FATAL_FAILURE(StartServing());
    const auto commanders = ConnectClients(kControlMaxWaiting);
    SocketClient setter(SocketPath());
    ASSERT_TRUE(setter.Connected());
    sim_.SetCharacterPause(kSlowCharacters);
    ASSERT_NO_FATAL_FAILURE(SendCommandFromEach(commanders));
    const auto sent = Clock::now();
    const QJsonObject reply = setter.Ask(R"({"op":"setpoint","percent":37,"id":9})", 60s);
    const auto waited = Clock::now() - sent;
    EXPECT_EQ(reply.value("error"), kNoReply) << QJsonDocument(reply).toJson().toStdString();
    EXPECT_EQ(reply.value("id"), 9);
    EXPECT_GE(waited, std::chrono::milliseconds(kControlReplyTimeoutMs) - 1s);
    sim_.SetCharacterPause(0ms);
    // The line never failed: it was the request's own time that ran out.
    EXPECT_EQ(State().value("link").toObject().value("reconnections"), 0);
}

// Other scripts' commands hold only a few places of the request queue; a setpoint takes one of
// its own at once. With 32 clients' commands given to a slow instrument, the setpoint reaches it
// behind at most those 16 places, before any of the commands still waiting in the front end.
TEST_F(ControlSocketLimits, ASetpointOvertakesOtherClientsCommands) {
    ASSERT_NO_FATAL_FAILURE(StartServing());
    constexpr int kCommandPlaces = 16;
    const auto commanders = ConnectClients(2 * kCommandPlaces);
    SocketClient setter(SocketPath());
    ASSERT_TRUE(setter.Connected());
    sim_.SetCharacterPause(kSlowCharacters);
    sim_.ClearReceived();
    ASSERT_NO_FATAL_FAILURE(SendCommandFromEach(commanders));
    ASSERT_TRUE(setter.Send(R"({"op":"setpoint","percent":37})"
                            "\n"));

    const auto before = ReceivedBefore("V5=37.000000", 60s);
    sim_.SetCharacterPause(0ms);
    ASSERT_TRUE(before.has_value()) << "the setpoint never went out";
    EXPECT_LE(std::count(before->begin(), before->end(), "V13"), kCommandPlaces);
}

}  // namespace
