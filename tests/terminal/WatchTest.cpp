// k740ctl watch against the simulated instrument: flow log rows at the chosen interval, a
// count, Ctrl-C ending it with the instrument back at its own rate, and bad options refused.

#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sim/SimInstrument.h"
#include "support/CtlProcess.h"

namespace {

using namespace std::chrono_literals;

// A flow log row: "MM/DD/YYYY,hh:mm:ss[.mmm],value" with six decimals ('9' stands for a digit).
bool IsRow(const std::string& line, bool withMsec) {
    const std::string stamp = withMsec ? "99/99/9999,99:99:99.999," : "99/99/9999,99:99:99,";
    if (line.size() < stamp.size()) {
        return false;
    }
    for (size_t i = 0; i < stamp.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
        if (stamp[i] == '9' ? !digit : line[i] != stamp[i]) {
            return false;
        }
    }
    std::string value = line.substr(stamp.size());
    if (!value.empty() && value.front() == '-') {
        value.erase(0, 1);
    }
    const size_t point = value.find('.');
    return point != std::string::npos && point > 0 && value.size() - point - 1 == 6 &&
           value.find_first_not_of("0123456789", 0) == point &&
           value.find_first_not_of("0123456789", point + 1) == std::string::npos;
}

class WatchCommand : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(instrument_.Start()); }
    // The simulated instrument takes the last command of a disconnection in its own time.
    bool BackAtItsOwnRate() const {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (instrument_.CurrentBaud() != kStartBaud) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    static constexpr uint32_t kStartBaud = 19200;
    sim::SimInstrument instrument_;
};

TEST_F(WatchCommand, CountRowsInTheFlowLogFormatAndNothingElse) {
    CtlProcess ctl({"watch", instrument_.PortPath(), "--interval", "100", "--count", "3"});
    ASSERT_TRUE(ctl.Started());
    const std::vector<std::string> lines = ctl.AllLines();
    EXPECT_EQ(ctl.Wait(), 0);
    ASSERT_EQ(lines.size(), 3u);
    for (const std::string& line : lines) {
        EXPECT_TRUE(IsRow(line, true)) << line;
    }
    EXPECT_TRUE(BackAtItsOwnRate());  // disconnected
}

TEST_F(WatchCommand, WholeSecondIntervalsGiveRowsWithoutMilliseconds) {
    CtlProcess ctl({"watch", instrument_.PortPath(), "--count", "2"});
    const std::vector<std::string> lines = ctl.AllLines();
    EXPECT_EQ(ctl.Wait(), 0);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(IsRow(lines[0], false)) << lines[0];
}

TEST_F(WatchCommand, CtrlCEndsItCleanlyWithTheInstrumentDisconnected) {
    CtlProcess ctl({"watch", instrument_.PortPath(), "--interval", "100"});
    std::string line;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(ctl.ReadLine(&line));
        EXPECT_TRUE(IsRow(line, true)) << line;
    }
    EXPECT_EQ(instrument_.CurrentBaud(), 115200u);  // connected while it watches
    ctl.Signal(SIGINT);
    EXPECT_EQ(ctl.Wait(), 0);
    EXPECT_TRUE(BackAtItsOwnRate());
}

TEST_F(WatchCommand, BadOptionsAreRefusedBeforeConnecting) {
    for (const std::vector<std::string>& options :
         std::vector<std::vector<std::string>>{{"--interval", "0"},
                                               {"--interval", "49"},
                                               {"--interval", "1s"},
                                               {"--count", "0"},
                                               {"--count", "-3"},
                                               {"--count"},
                                               {"--every", "100"}}) {
        std::vector<std::string> arguments = {"watch", instrument_.PortPath()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        CtlProcess ctl(arguments);
        EXPECT_TRUE(ctl.AllLines().empty());
        EXPECT_EQ(ctl.Wait(), 2) << options.front();
    }
    EXPECT_TRUE(instrument_.ReceivedCommands().empty());
}

// Two instruments: a flow column each, in the order given, on every row.
TEST(WatchSeveral, ARowPerTickWithAColumnPerInstrument) {
    sim::SimOptions meter;
    meter.Controller = false;  // a meter's flow is what the test sets
    sim::SimInstrument first(meter);
    sim::SimInstrument second(meter);
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(second.Start());
    first.SetFlow(25.0f);
    second.SetFlow(75.0f);
    CtlProcess ctl(
        {"watch", first.PortPath(), second.PortPath(), "--interval", "100", "--count", "3"});
    const std::vector<std::string> lines = ctl.AllLines();
    EXPECT_EQ(ctl.Wait(30s), 0);
    ASSERT_EQ(lines.size(), 3u);
    for (const std::string& line : lines) {
        const size_t last = line.rfind(',');
        ASSERT_NE(last, std::string::npos) << line;
        const std::string firstColumn = line.substr(0, last);
        ASSERT_TRUE(IsRow(firstColumn, true)) << line;
        // Each meter's flow (its noise is a few hundredths) in its own column.
        EXPECT_NEAR(std::stod(firstColumn.substr(firstColumn.rfind(',') + 1)), 25.0, 1.0) << line;
        EXPECT_NEAR(std::stod(line.substr(last + 1)), 75.0, 1.0) << line;
    }
}
}  // namespace
