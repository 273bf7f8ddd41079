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
void ConnectAsTheProgramDoes(LinkContext& link, const sim::SimInstrument& instrument) {
    EXPECT_TRUE(ConnectToK740(link, instrument.PortPath().c_str()));
    char* reply = nullptr;
    EXPECT_TRUE(CommandExchange(link, &reply, "%s", CMD_SET_NEWLINE_CRLF));
    EXPECT_EQ(instrument.CurrentBaud(), kWorkingRate);
    EXPECT_EQ(instrument.LineEnd(), kCrLf);
}

// The exchange that notices the fault: no reply, the timeout flag set.
void FailOneExchange(LinkContext& link) {
    char* reply = nullptr;
    EXPECT_FALSE(CommandExchange(link, &reply, "%s", CMD_GET_VERSION));
    EXPECT_NE(GetSerialPortErrors(link), 0u);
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
    LinkContext link;
    ConnectAsTheProgramDoes(link, instrument);

    GetParam().Apply(instrument);
    FailOneExchange(link);
    DisconnectFromK740(link);  // the restore is lost on the faulty line
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(instrument.CurrentBaud(), kWorkingRate);
    EXPECT_EQ(GetInitialBaudRate(link), kFirstRate);
    EXPECT_EQ(GetInitialNewLine(link), kFirstLineEnd);

    // Back on the line it is found at the working rate; its first values are still the ones
    // given back.
    // The next connection is a new link, as the worker's next run is, given what the last one
    // kept.
    LinkContext next;
    next.Original = link.Original;
    ASSERT_TRUE(SpinUntil(
        [&] { return static_cast<bool>(ConnectToK740(next, options.LinkPath.c_str())); }, 10s));
    EXPECT_EQ(GetInitialBaudRate(next), kFirstRate);
    DisconnectFromK740(next);
    EXPECT_TRUE(SpinUntil(
        [&] {
            return instrument.CurrentBaud() == kFirstRate && instrument.LineEnd() == kFirstLineEnd;
        },
        kSimSettles))
        << "rate " << instrument.CurrentBaud() << ", line end " << instrument.LineEnd();
    EXPECT_EQ(GetInitialBaudRate(next), 0u);
    EXPECT_EQ(GetInitialNewLine(next), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RestoreAfterAFault,
    testing::Values(LineFault{"Silence", [](sim::SimInstrument& s) { s.SilenceFor(1500ms); }},
                    LineFault{"HangUp", [](sim::SimInstrument& s) { s.HangUp(500ms); }}),
    [](const testing::TestParamInfo<LineFault>& info) { return std::string(info.param.Name); });

TEST(RestoreAfterAFault, AHealthyDisconnectionForgetsTheValues) {
    sim::SimInstrument instrument;
    ASSERT_TRUE(instrument.Start());
    LinkContext link;
    ConnectAsTheProgramDoes(link, instrument);
    DisconnectFromK740(link);
    EXPECT_EQ(GetInitialBaudRate(link), 0u);
    EXPECT_EQ(GetInitialNewLine(link), 0u);
    EXPECT_TRUE(SpinUntil([&] { return instrument.CurrentBaud() == kFirstRate; }, kSimSettles));
}

TEST(RestoreAfterAFault, KeptValuesAreNotGivenToAnInstrumentOnAnotherPort) {
    sim::SimInstrument first;
    ASSERT_TRUE(first.Start());
    LinkContext link;
    ConnectAsTheProgramDoes(link, first);
    first.SilenceFor(1500ms);
    FailOneExchange(link);
    DisconnectFromK740(link);
    ASSERT_EQ(GetInitialBaudRate(link), kFirstRate);

    sim::SimOptions options;
    options.StartBaud = 9600;
    sim::SimInstrument second(options);
    ASSERT_TRUE(second.Start());
    LinkContext next;
    next.Original = link.Original;
    ASSERT_TRUE(ConnectToK740(next, second.PortPath().c_str()));
    EXPECT_EQ(GetInitialBaudRate(next), 9600u);
    DisconnectFromK740(next);
    EXPECT_TRUE(SpinUntil([&] { return second.CurrentBaud() == 9600u; }, kSimSettles));
}

// Stopping the worker while it waits for a reply must not freeze the window that asks it to.
TEST(StopDuringAWait, EndsTheWaitForAReplyWellBeforeTheCharacterTimeOut) {
    PtyPair line;  // nothing behind it: the reply never comes
    ASSERT_TRUE(line.Ok());
    LinkContext link;
    ASSERT_TRUE(OpenComPort(link, line.SlavePath().c_str(), kFirstRate, 'N', 8, 1.0f));
    std::atomic<int> stopRequest{0};
    SetExchangeAbort(link, &stopRequest);
    std::thread stopper([&] {
        std::this_thread::sleep_for(20ms);
        stopRequest.store(1);
    });
    const auto start = Clock::now();
    char* reply = nullptr;
    int count = 0;
    EXPECT_FALSE(GetAsciiResponse(link, &reply, &count));
    const auto waited = Clock::now() - start;
    stopper.join();
    EXPECT_LT(waited, std::chrono::milliseconds(kCharReadTimeoutMs));
    EXPECT_EQ(GetSerialPortErrors(link), 0u);  // a stop is no line error
    CloseComPort(link);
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
