// Finding the simulated instrument at each rate, moving it to the working rate and giving it
// back its own rate and line end on disconnection.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "PtyPair.h"
#include "link/LegacyBoardUtils.h"
#include "link/WireTrace.h"
#include "sim/SimInstrument.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Commands = std::vector<std::string>;

constexpr uint32_t kWorkingRate = 115200;

struct RateCase {
    uint32_t Baud;
    uint32_t LineEnd;
    const char* NewLineCommand;  // the restore, "%x" lower case
};

class FoundAtEachRate : public testing::TestWithParam<RateCase> {};

TEST_P(FoundAtEachRate, AndGivenBackItsRateAndLineEnd) {
    const RateCase& c = GetParam();
    sim::SimOptions options;
    options.StartBaud = c.Baud;
    options.LineEnd = c.LineEnd;
    sim::SimInstrument instrument(options);
    ASSERT_TRUE(instrument.Start());

    LinkContext link;
    ASSERT_TRUE(ConnectToK740(link, instrument.PortPath().c_str()));
    EXPECT_TRUE(link.Port != nullptr);
    EXPECT_EQ(GetInitialBaudRate(link), c.Baud);
    EXPECT_EQ(GetInitialNewLine(link), c.LineEnd);
    EXPECT_EQ(GetSerialPortErrors(link), 0u);
    EXPECT_EQ(instrument.CurrentBaud(), kWorkingRate);
    EXPECT_EQ(instrument.ReceivedCommands(), (Commands{"2", "S112=0", "S65", "~BAUD=115200"}));

    // Connected at the working rate: commands get answers.
    char* reply = nullptr;
    EXPECT_TRUE(CommandExchange(link, &reply, "S1\r"));

    instrument.ClearReceived();
    DisconnectFromK740(link);
    const std::string baudCommand = "~BAUD=" + std::to_string(c.Baud);
    ASSERT_TRUE(instrument.WaitForCommand(baudCommand, 2s));
    EXPECT_EQ(instrument.ReceivedCommands(), (Commands{c.NewLineCommand, baudCommand}));
    EXPECT_EQ(instrument.CurrentBaud(), c.Baud);
    EXPECT_EQ(instrument.LineEnd(), c.LineEnd);
    EXPECT_EQ(GetInitialBaudRate(link), 0u);
    EXPECT_EQ(GetInitialNewLine(link), 0u);
}

// The search order: 19200, 9600, 115200, 38400, 57600, 230400.
INSTANTIATE_TEST_SUITE_P(
    SixRates, FoundAtEachRate,
    testing::Values(RateCase{19200, 0x0D, "~SNLC=d"}, RateCase{9600, 0x0D0A, "~SNLC=d0a"},
                    RateCase{115200, 0x0A, "~SNLC=a"}, RateCase{38400, 0x0D, "~SNLC=d"},
                    RateCase{57600, 0x0D0A, "~SNLC=d0a"}, RateCase{230400, 0x0D, "~SNLC=d"}),
    [](const testing::TestParamInfo<RateCase>& info) {
        return "Baud" + std::to_string(info.param.Baud);
    });

TEST(Connect, SecondConnectionKeepsTheFirstRecordedValues) {
    sim::SimOptions options;
    options.StartBaud = 19200;
    options.LineEnd = 0x0D0A;
    sim::SimInstrument instrument(options);
    ASSERT_TRUE(instrument.Start());

    LinkContext link;
    ASSERT_TRUE(ConnectToK740(link, instrument.PortPath().c_str()));
    instrument.ClearReceived();
    // Connecting again closes the port held and finds the instrument at the working rate.
    ASSERT_TRUE(ConnectToK740(link, instrument.PortPath().c_str()));
    EXPECT_EQ(GetInitialBaudRate(link), 19200u);
    EXPECT_EQ(GetInitialNewLine(link), 0x0D0Au);
    EXPECT_EQ(instrument.ReceivedCommands(), (Commands{"2", "S112=0", "~BAUD=115200"}));

    DisconnectFromK740(link);
    ASSERT_TRUE(instrument.WaitForCommand("~BAUD=19200", 2s));
    EXPECT_EQ(instrument.CurrentBaud(), 19200u);
    EXPECT_EQ(instrument.LineEnd(), 0x0D0Au);
}

TEST(Connect, PortThatCannotBeOpenedEndsTheSearchAtOnce) {
    sim::SimInstrument instrument;
    ASSERT_TRUE(instrument.Start());
    LinkContext holder;
    ASSERT_TRUE(OpenComPort(holder, instrument.PortPath().c_str(), 19200, 'N', 8, 1.0f));  // in use
    PtyPair earlierLine;  // the port of the caller's earlier connection
    ASSERT_TRUE(earlierLine.Ok());
    const struct {
        std::string Name;
        int SystemError;
    } cases[] = {{"/dev/k740-no-such-port", ENOENT}, {instrument.PortPath(), EBUSY}};
    for (const auto& c : cases) {
        LinkContext link;
        ASSERT_TRUE(OpenComPort(link, earlierLine.SlavePath().c_str(), 19200, 'N', 8, 1.0f));
        auto start = Clock::now();
        EXPECT_FALSE(ConnectToK740(link, c.Name.c_str())) << c.Name;
        EXPECT_TRUE(link.Port == nullptr) << c.Name;
        EXPECT_LT(Clock::now() - start, 100ms) << c.Name;
        // The failed open's errno is kept, in the link and in the connection failure.
        EXPECT_EQ(link.SystemError, c.SystemError) << c.Name;
        EXPECT_EQ(GetLastConnectFailure(link).SystemError, c.SystemError) << c.Name;
        EXPECT_EQ(GetInitialBaudRate(link), 0u);
        // The port held was closed: it is free to be opened again.
        LinkContext again;
        EXPECT_TRUE(OpenComPort(again, earlierLine.SlavePath().c_str(), 19200, 'N', 8, 1.0f))
            << c.Name << ": " << again.ErrorReason;
    }
    CloseComPort(holder);
    EXPECT_TRUE(instrument.ReceivedCommands().empty());
}

// Each rate waits only a short while for the probe's answer to begin; an answer that has begun
// is read as any reply, so an instrument whose characters come slowly is still found.
TEST(Connect, AProbeAnswerWhoseCharactersComeSlowlyStillFindsTheInstrument) {
    sim::SimOptions options;
    options.StartBaud = 9600;  // the second rate: a silent one is passed over first
    sim::SimInstrument instrument(options);
    ASSERT_TRUE(instrument.Start());
    instrument.SetCharacterPause(150ms);  // longer than a probe's wait for the first one
    LinkContext link;
    ASSERT_TRUE(ConnectToK740(link, instrument.PortPath().c_str()));
    EXPECT_EQ(GetInitialBaudRate(link), 9600u);
    instrument.SetCharacterPause(0ms);
    DisconnectFromK740(link);
}

TEST(Connect, NoInstrumentAtAnyRate) {
    PtyPair line;  // a port with nothing behind it
    ASSERT_TRUE(line.Ok());
    LinkContext link;
    EXPECT_FALSE(ConnectToK740(link, line.SlavePath().c_str()));
    EXPECT_TRUE(link.Port == nullptr);
    EXPECT_EQ(GetSerialPortErrors(link), 0u);
    EXPECT_EQ(GetInitialBaudRate(link), 0u);
    // Every rate was tried with the probe, and the port was let go.
    EXPECT_EQ(line.Received(), "2\r2\r2\r2\r2\r2\r");
    LinkContext again;
    EXPECT_TRUE(OpenComPort(again, line.SlavePath().c_str(), 19200, 'N', 8, 1.0f));
}

TEST(Connect, DisconnectWithoutAPortKeepsWhatWasRecorded) {
    sim::SimOptions options;
    options.StartBaud = 38400;
    options.LineEnd = 0x0D0A;
    sim::SimInstrument instrument(options);
    ASSERT_TRUE(instrument.Start());
    LinkContext link;
    ASSERT_TRUE(ConnectToK740(link, instrument.PortPath().c_str()));
    instrument.ClearReceived();

    // Nothing to restore through, nothing lost, no crash.
    LinkContext withoutPort;
    withoutPort.Original = link.Original;
    DisconnectFromK740(withoutPort);
    EXPECT_EQ(GetInitialBaudRate(withoutPort), 38400u);
    EXPECT_TRUE(instrument.ReceivedCommands().empty());
    EXPECT_EQ(GetInitialBaudRate(link), 38400u);
    EXPECT_EQ(GetInitialNewLine(link), 0x0D0Au);

    // The kept values still give the instrument back what it had.
    DisconnectFromK740(link);
    ASSERT_TRUE(instrument.WaitForCommand("~BAUD=38400", 2s));
    EXPECT_EQ(instrument.ReceivedCommands(), (Commands{"~SNLC=d0a", "~BAUD=38400"}));
    EXPECT_EQ(GetInitialBaudRate(link), 0u);
}

}  // namespace

namespace {

// The rates a connection probed, in order, from its wire trace.
std::vector<uint32_t> ProbedRates(const std::string& tracePath) {
    std::vector<TraceEvent> events;
    std::string error;
    EXPECT_TRUE(ReadWireTrace(tracePath, &events, &error)) << error;
    std::vector<uint32_t> rates;
    for (const TraceEvent& event : events) {
        if (event.Kind == TraceEventKind::Sent && event.Bytes == "2\r") {
            rates.push_back(event.Rate);
        }
    }
    return rates;
}

// The likely rates first, each probed once: the rate the port last answered at, then the search.
// After a connection that ended in a fault only the two rates the instrument can be at: the
// working rate it was left at, or its own after a restart; once those found nothing, the search.
TEST(Connect, TheLikelyRatesAreTriedFirst) {
    enum class Before { Nothing, Fault, FaultAndQuickProbesFailed };
    struct Case {
        const char* what;
        uint32_t instrumentAt;
        uint32_t firstRate;
        Before before;
        std::vector<uint32_t> probed;
    };
    const Case cases[] = {
        {"no memory", 230400, 0, Before::Nothing, {19200, 9600, 115200, 38400, 57600, 230400}},
        {"known port", 230400, 230400, Before::Nothing, {230400}},
        {"known but changed", 9600, 57600, Before::Nothing, {57600, 19200, 9600}},
        {"after a fault", 115200, 57600, Before::Fault, {115200}},
        {"restarted after a fault", 19200, 57600, Before::Fault, {115200, 19200}},
        {"set anew after a fault",
         38400,
         57600,
         Before::FaultAndQuickProbesFailed,
         {57600, 19200, 9600, 115200, 38400}},
    };
    const std::string trace = testing::TempDir() + "k740-order-" + std::to_string(getpid());
    for (const Case& c : cases) {
        sim::SimOptions options;
        options.StartBaud = c.instrumentAt;
        sim::SimInstrument instrument(options);
        ASSERT_TRUE(instrument.Start());
        std::remove(trace.c_str());  // a trace never replaces a file
        WireTraceWriter writer;
        std::string error;
        ASSERT_TRUE(writer.Open(trace, &error)) << error;
        LinkContext link;
        link.Trace = &writer;
        link.FirstRate = c.firstRate;
        if (c.before != Before::Nothing) {
            link.Original = {19200, 0x0D, instrument.PortPath(),
                             c.before == Before::FaultAndQuickProbesFailed ? kQuickProbes : 0};
        }
        ASSERT_TRUE(ConnectToK740(link, instrument.PortPath().c_str())) << c.what;
        EXPECT_EQ(ProbedRates(trace), c.probed) << c.what;
        CloseComPort(link);
    }
    std::remove(trace.c_str());
}

// A reconnection's quick probe that finds nothing says which rates it tried; once the quick
// probes have all found nothing the next attempt searches every rate, and says so when that
// finds nothing either.
TEST(Connect, AQuickProbesFailureNamesItsRatesAndTheLastIsFollowedByTheWholeSearch) {
    PtyPair line;  // nothing answers on it
    ASSERT_TRUE(line.Ok());
    const std::string port = line.SlavePath();
    const struct {
        uint32_t OwnRate;
        uint32_t FailedBefore;
        std::string Said;
    } cases[] = {
        {115200, 0, "no instrument answered on " + port + " at 115200 baud"},
        {19200, kQuickProbes - 1, "no instrument answered on " + port + " at 115200 or 19200 baud"},
    };
    OriginalLineSettings handedOn;
    for (const auto& c : cases) {
        LinkContext quick;
        quick.Original = {c.OwnRate, 0x0D, port, c.FailedBefore};
        EXPECT_FALSE(ConnectToK740(quick, port.c_str()));
        EXPECT_EQ(ConnectFailureText(GetLastConnectFailure(quick), port), c.Said);
        EXPECT_EQ(quick.Original.QuickProbesFailed, c.FailedBefore + 1);
        handedOn = quick.Original;
    }
    LinkContext whole;  // the next worker run, handed what the last one knew
    whole.Original = handedOn;
    EXPECT_FALSE(ConnectToK740(whole, port.c_str()));
    EXPECT_EQ(
        ConnectFailureText(GetLastConnectFailure(whole), port),
        "no instrument answered on " + port + " at any of the six rates (19200 to 230400 baud)");
    EXPECT_EQ(GetInitialBaudRate(whole), 19200u);
}

// The line fails and the instrument is set to another rate meanwhile: the quick probes miss it,
// the whole search after them finds it, and that rate is the one it gets back on disconnection.
TEST(Connect, AnInstrumentSetToAnotherRateDuringAFaultIsFoundAndKeepsThatRate) {
    sim::SimOptions options;
    options.StartBaud = 19200;
    sim::SimInstrument instrument(options);
    ASSERT_TRUE(instrument.Start());
    const std::string port = instrument.PortPath();
    LinkContext first;
    ASSERT_TRUE(ConnectToK740(first, port.c_str()));
    CloseComPort(first);  // the fault: nothing given back
    instrument.SetRegister("~BAUD", "38400");

    OriginalLineSettings handedOn = first.Original;
    for (uint32_t attempt = 0; attempt < kQuickProbes; ++attempt) {
        LinkContext quick;  // each attempt a worker run of its own, handed what the last knew
        quick.Original = handedOn;
        EXPECT_FALSE(ConnectToK740(quick, port.c_str()));
        EXPECT_EQ(ConnectFailureText(GetLastConnectFailure(quick), port),
                  "no instrument answered on " + port + " at 115200 or 19200 baud");
        handedOn = quick.Original;
    }

    LinkContext whole;
    whole.Original = handedOn;
    ASSERT_TRUE(ConnectToK740(whole, port.c_str()));
    EXPECT_EQ(instrument.CurrentBaud(), kWorkingRate);
    EXPECT_EQ(GetInitialBaudRate(whole), 38400u);
    EXPECT_EQ(whole.Original.QuickProbesFailed, 0u);
    DisconnectFromK740(whole);
    ASSERT_TRUE(instrument.WaitForCommand("~BAUD=38400", 2s));
    EXPECT_EQ(instrument.CurrentBaud(), 38400u);
    EXPECT_EQ(instrument.LineEnd(), 0x0Du);
}

}  // namespace
