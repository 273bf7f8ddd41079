// Finding the simulated instrument at each rate, moving it to the working rate and giving it
// back its own rate and line end on disconnection.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "PtyPair.h"
#include "link/LegacyBoardUtils.h"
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

    PortHandle port = 0;
    ASSERT_EQ(ConnectToK740(instrument.PortPath().c_str(), &port), 1);
    EXPECT_NE(port, 0u);
    EXPECT_EQ(GetInitialBaudRate(), c.Baud);
    EXPECT_EQ(GetInitialNewLine(), c.LineEnd);
    EXPECT_EQ(GetSerialPortErrors(), 0u);
    EXPECT_EQ(instrument.CurrentBaud(), kWorkingRate);
    EXPECT_EQ(instrument.ReceivedCommands(), (Commands{"2", "S112=0", "S65", "~BAUD=115200"}));

    // Connected at the working rate: commands get answers.
    char* reply = nullptr;
    EXPECT_EQ(CommandExchange(port, &reply, "S1\r"), 1);

    instrument.ClearReceived();
    DisconnectFromK740(port);
    const std::string baudCommand = "~BAUD=" + std::to_string(c.Baud);
    ASSERT_TRUE(instrument.WaitForCommand(baudCommand, 2s));
    EXPECT_EQ(instrument.ReceivedCommands(), (Commands{c.NewLineCommand, baudCommand}));
    EXPECT_EQ(instrument.CurrentBaud(), c.Baud);
    EXPECT_EQ(instrument.LineEnd(), c.LineEnd);
    EXPECT_EQ(GetInitialBaudRate(), 0u);
    EXPECT_EQ(GetInitialNewLine(), 0u);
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

    PortHandle port = 0;
    ASSERT_EQ(ConnectToK740(instrument.PortPath().c_str(), &port), 1);
    instrument.ClearReceived();
    // Connecting again closes the handle held and finds the instrument at the working rate.
    ASSERT_EQ(ConnectToK740(instrument.PortPath().c_str(), &port), 1);
    EXPECT_EQ(GetInitialBaudRate(), 19200u);
    EXPECT_EQ(GetInitialNewLine(), 0x0D0Au);
    EXPECT_EQ(instrument.ReceivedCommands(), (Commands{"2", "S112=0", "~BAUD=115200"}));

    DisconnectFromK740(port);
    ASSERT_TRUE(instrument.WaitForCommand("~BAUD=19200", 2s));
    EXPECT_EQ(instrument.CurrentBaud(), 19200u);
    EXPECT_EQ(instrument.LineEnd(), 0x0D0Au);
}

TEST(Connect, PortThatCannotBeOpenedEndsTheSearchAtOnce) {
    sim::SimInstrument instrument;
    ASSERT_TRUE(instrument.Start());
    uint32_t error = 0;
    PortHandle holder =
        OpenComPort(instrument.PortPath().c_str(), 19200, 'N', 8, 1.0f, &error);  // in use
    ASSERT_NE(holder, 0u);
    PtyPair earlierLine;  // the port of the caller's earlier connection
    ASSERT_TRUE(earlierLine.Ok());
    for (const std::string& name : {std::string("/dev/k740-no-such-port"), instrument.PortPath()}) {
        PortHandle port = OpenComPort(earlierLine.SlavePath().c_str(), 19200, 'N', 8, 1.0f, &error);
        ASSERT_NE(port, 0u);
        auto start = Clock::now();
        EXPECT_EQ(ConnectToK740(name.c_str(), &port), 0) << name;
        EXPECT_EQ(port, 0u) << name;
        EXPECT_LT(Clock::now() - start, 100ms) << name;
        // The handle held was closed: its port is free to be opened again.
        PortHandle again =
            OpenComPort(earlierLine.SlavePath().c_str(), 19200, 'N', 8, 1.0f, &error);
        EXPECT_NE(again, 0u) << name << ": error " << error;
        CloseComPort(again);
    }
    CloseComPort(holder);
    EXPECT_TRUE(instrument.ReceivedCommands().empty());
    EXPECT_EQ(GetInitialBaudRate(), 0u);
}

TEST(Connect, NoInstrumentAtAnyRate) {
    PtyPair line;  // a port with nothing behind it
    ASSERT_TRUE(line.Ok());
    PortHandle port = 0;
    EXPECT_EQ(ConnectToK740(line.SlavePath().c_str(), &port), 0);
    EXPECT_EQ(port, 0u);
    EXPECT_EQ(GetSerialPortErrors(), 0u);
    EXPECT_EQ(GetInitialBaudRate(), 0u);
    // Every rate was tried with the probe, and the port was let go.
    EXPECT_EQ(line.Received(), "2\r2\r2\r2\r2\r2\r");
    uint32_t error = 0;
    PortHandle again = OpenComPort(line.SlavePath().c_str(), 19200, 'N', 8, 1.0f, &error);
    EXPECT_NE(again, 0u);
    CloseComPort(again);
}

TEST(Connect, DisconnectWithoutAPortKeepsWhatWasRecorded) {
    sim::SimOptions options;
    options.StartBaud = 38400;
    options.LineEnd = 0x0D0A;
    sim::SimInstrument instrument(options);
    ASSERT_TRUE(instrument.Start());
    PortHandle port = 0;
    ASSERT_EQ(ConnectToK740(instrument.PortPath().c_str(), &port), 1);
    instrument.ClearReceived();

    DisconnectFromK740(0);  // nothing to restore through, nothing lost, no crash
    EXPECT_EQ(GetInitialBaudRate(), 38400u);
    EXPECT_EQ(GetInitialNewLine(), 0x0D0Au);

    // The kept values still give the instrument back what it had.
    DisconnectFromK740(port);
    ASSERT_TRUE(instrument.WaitForCommand("~BAUD=38400", 2s));
    EXPECT_EQ(instrument.ReceivedCommands(), (Commands{"~SNLC=d0a", "~BAUD=38400"}));
    EXPECT_EQ(GetInitialBaudRate(), 0u);
}

}  // namespace
