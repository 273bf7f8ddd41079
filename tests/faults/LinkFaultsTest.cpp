// What a fault on the line leaves behind at the link: the rate and line end the instrument had
// at first survive a disconnection it may not have heard, and belong to its port only. And the
// simulated instrument's slow line speeds up as soon as the fault is lifted.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "PtyPair.h"
#include "SpinUntil.h"
#include "TestPort.h"
#include "link/Commands.h"
#include "link/LegacyBoardUtils.h"
#include "sim/SimInstrument.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kFirstRate = 19200;
constexpr uint32_t kFirstLineEnd = 0x0D;
constexpr uint32_t kWorkingRate = 115200;
constexpr uint32_t kCrLf = 0x0D0A;
constexpr auto kSimSettles = 2s;

std::string LinkPath(const std::string& name) {
    return testing::TempDir() + "k740-link-faults-" + name + "-" + std::to_string(::getpid());
}

// Connected as the program connects: found at its first rate, moved to the working rate, and
// switched to CR LF line ends.
PortHandle ConnectAsTheProgramDoes(const sim::SimInstrument& instrument) {
    PortHandle port = 0;
    EXPECT_EQ(ConnectToK740(instrument.PortPath().c_str(), &port), 1);
    char* reply = nullptr;
    EXPECT_EQ(CommandExchange(port, &reply, "%s", CMD_SET_NEWLINE_CRLF), 1);
    EXPECT_EQ(instrument.CurrentBaud(), kWorkingRate);
    EXPECT_EQ(instrument.LineEnd(), kCrLf);
    return port;
}

// The exchange that notices the fault: no reply, the timeout flag set.
void FailOneExchange(PortHandle port) {
    char* reply = nullptr;
    EXPECT_EQ(CommandExchange(port, &reply, "%s", CMD_GET_VERSION), 0);
    EXPECT_NE(GetSerialPortErrors(), 0u);
}

struct LineFault {
    const char* Name;
    void (*Apply)(sim::SimInstrument&);
};

void PrintTo(const LineFault& fault, std::ostream* out) {
    *out << fault.Name;
}

class RestoreAfterAFault : public testing::TestWithParam<LineFault> {};

TEST_P(RestoreAfterAFault, GivesTheInstrumentItsFirstRateAtTheNextDisconnection) {
    sim::SimOptions options;
    options.LinkPath = LinkPath(GetParam().Name);
    sim::SimInstrument instrument(options);
    ASSERT_TRUE(instrument.Start());
    PortHandle port = ConnectAsTheProgramDoes(instrument);

    GetParam().Apply(instrument);
    FailOneExchange(port);
    DisconnectFromK740(port);  // the restore is lost on the faulty line
    ClearSerialPortErrors();   // as the worker's owner does once it has ended
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(instrument.CurrentBaud(), kWorkingRate);
    EXPECT_EQ(GetInitialBaudRate(), kFirstRate);
    EXPECT_EQ(GetInitialNewLine(), kFirstLineEnd);

    // Back on the line it is found at the working rate; its first values are still the ones
    // given back.
    port = 0;
    ASSERT_TRUE(
        SpinUntil([&] { return ConnectToK740(options.LinkPath.c_str(), &port) == 1; }, 10s));
    EXPECT_EQ(GetInitialBaudRate(), kFirstRate);
    DisconnectFromK740(port);
    EXPECT_TRUE(SpinUntil(
        [&] {
            return instrument.CurrentBaud() == kFirstRate && instrument.LineEnd() == kFirstLineEnd;
        },
        kSimSettles))
        << "rate " << instrument.CurrentBaud() << ", line end " << instrument.LineEnd();
    EXPECT_EQ(GetInitialBaudRate(), 0u);
    EXPECT_EQ(GetInitialNewLine(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RestoreAfterAFault,
    testing::Values(LineFault{"Silence", [](sim::SimInstrument& s) { s.SilenceFor(1500ms); }},
                    LineFault{"HangUp", [](sim::SimInstrument& s) { s.HangUp(500ms); }}),
    [](const testing::TestParamInfo<LineFault>& info) { return std::string(info.param.Name); });

TEST(RestoreAfterAFault, AHealthyDisconnectionForgetsTheValues) {
    sim::SimInstrument instrument;
    ASSERT_TRUE(instrument.Start());
    PortHandle port = ConnectAsTheProgramDoes(instrument);
    DisconnectFromK740(port);
    EXPECT_EQ(GetInitialBaudRate(), 0u);
    EXPECT_EQ(GetInitialNewLine(), 0u);
    EXPECT_TRUE(SpinUntil([&] { return instrument.CurrentBaud() == kFirstRate; }, kSimSettles));
}

TEST(RestoreAfterAFault, KeptValuesAreNotGivenToAnInstrumentOnAnotherPort) {
    sim::SimInstrument first;
    ASSERT_TRUE(first.Start());
    PortHandle port = ConnectAsTheProgramDoes(first);
    first.SilenceFor(1500ms);
    FailOneExchange(port);
    DisconnectFromK740(port);
    ClearSerialPortErrors();
    ASSERT_EQ(GetInitialBaudRate(), kFirstRate);

    sim::SimOptions options;
    options.StartBaud = 9600;
    sim::SimInstrument second(options);
    ASSERT_TRUE(second.Start());
    port = 0;
    ASSERT_EQ(ConnectToK740(second.PortPath().c_str(), &port), 1);
    EXPECT_EQ(GetInitialBaudRate(), 9600u);
    DisconnectFromK740(port);
    EXPECT_TRUE(SpinUntil([&] { return second.CurrentBaud() == 9600u; }, kSimSettles));
}

// Stopping the worker while it waits for a reply must not freeze the window that asks it to.
TEST(StopDuringAWait, EndsTheWaitForAReplyWellBeforeTheCharacterTimeOut) {
    PtyPair line;  // nothing behind it: the reply never comes
    ASSERT_TRUE(line.Ok());
    uint32_t error = 0;
    const PortHandle port = OpenComPort(line.SlavePath().c_str(), kFirstRate, 'N', 8, 1.0f, &error);
    ASSERT_NE(port, 0u);
    ClearSerialPortErrors();
    std::atomic<int> stopRequest{0};
    SetExchangeAbort(&stopRequest);
    std::thread stopper([&] {
        std::this_thread::sleep_for(20ms);
        stopRequest.store(1);
    });
    const auto start = Clock::now();
    char* reply = nullptr;
    int count = 0;
    EXPECT_EQ(GetAsciiResponse(port, &reply, &count), 0);
    const auto waited = Clock::now() - start;
    stopper.join();
    EXPECT_LT(waited, std::chrono::milliseconds(kCharReadTimeoutMs));
    EXPECT_EQ(GetSerialPortErrors(), 0u);  // a stop is no line error
    SetExchangeAbort(nullptr);
    CloseComPort(port);
}

TEST(SimulatedSlowLine, SpeedsUpAsSoonAsTheFaultIsLifted) {
    sim::SimInstrument instrument;
    ASSERT_TRUE(instrument.Start());
    simtest::TestPort port(instrument.PortPath(), kFirstRate);
    ASSERT_TRUE(port.IsOpen());
    // 17 characters 500 ms apart would take 8 s; lifted after the first ones, the rest follows.
    instrument.SetCharacterPause(500ms);
    const auto start = Clock::now();
    ASSERT_TRUE(port.Send("2\r"));
    std::this_thread::sleep_for(700ms);
    instrument.SetCharacterPause(0ms);
    EXPECT_EQ(port.ReadUntil('>', 5000ms), "Invalid Command\r>");
    EXPECT_LT(Clock::now() - start, 4s);
}

}  // namespace
