// k740ctl setpoint and run against the simulated instrument (full scale 10): what reaches the
// instrument as "V5=", in which order, and that every ending leaves the final setpoint and the
// instrument at its own rate.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/SimInstrument.h"
#include "support/CtlProcess.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kStartBaud = 19200;

std::vector<double> SetpointsSent(const std::vector<std::string>& commands) {
    std::vector<double> values;
    for (const std::string& command : commands) {
        if (command.rfind("V5=", 0) == 0) {
            values.push_back(std::strtod(command.c_str() + 3, nullptr));
        }
    }
    return values;
}

class RunCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(instrument_.Start());
        char folder[] = "/tmp/k740-run-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
    }
    void TearDown() override {
        for (const char* name : {"/program.csv", "/flow.csv"}) {
            std::remove((folder_ + name).c_str());
        }
        rmdir(folder_.c_str());
    }

    std::string WriteProgram(const std::string& text) const {
        const std::string path = folder_ + "/program.csv";
        std::ofstream(path) << text;
        return path;
    }

    // The simulated instrument takes the last command of a disconnection in its own time.
    bool BackAtItsOwnRate() const {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (instrument_.CurrentBaud() != kStartBaud) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    bool WaitForSetpoint(const std::string& command) const {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::vector<std::string> received = instrument_.ReceivedCommands();
            if (std::find(received.begin(), received.end(), command) != received.end()) {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    sim::SimInstrument instrument_;
    std::string folder_;
};

TEST_F(RunCommand, OneSetpointInUnitsOrPercentGoesOutAsPercent) {
    struct Case {
        const char* value;
        int exitStatus;
        std::vector<double> sent;
    };
    const Case cases[] = {
        {"5", 0, {50.0}}, {"25%", 0, {25.0}}, {"0", 0, {0.0}}, {"10.5", 1, {}}, {"101%", 1, {}},
    };
    for (const Case& c : cases) {
        instrument_.ClearReceived();
        CtlProcess ctl({"setpoint", instrument_.PortPath(), c.value});
        ctl.AllLines();
        EXPECT_EQ(ctl.Wait(30s), c.exitStatus) << c.value;
        EXPECT_EQ(SetpointsSent(instrument_.ReceivedCommands()), c.sent) << c.value;
        EXPECT_TRUE(BackAtItsOwnRate());
    }
    CtlProcess unusable({"setpoint", instrument_.PortPath(), "-5"});
    EXPECT_EQ(unusable.Wait(30s), 2);
}

TEST_F(RunCommand, AStepARampAndAStepThenTheFinalSetpoint) {
    const std::string program = WriteProgram("1,20%\n2,5,ramp\n1,30%\n");
    const std::string log = folder_ + "/flow.csv";
    const auto started = std::chrono::steady_clock::now();
    CtlProcess ctl({"run", instrument_.PortPath(), program, "--final", "1", "--log", log});
    const std::vector<std::string> lines = ctl.AllLines();
    ASSERT_EQ(ctl.Wait(30s), 0);
    // The rows take their time: four seconds in all, however slowly the machine runs.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 4s);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "program done; setpoint left at 10.00 %");

    const std::vector<double> sent = SetpointsSent(instrument_.ReceivedCommands());
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(sent.front(), 20.0);
    EXPECT_EQ(sent[sent.size() - 2], 30.0);
    EXPECT_EQ(sent.back(), 10.0);  // --final, in units
    // The ramp: rising steps from 20 % towards 50 %, one per tick, before the last step.
    const std::vector<double> ramp(sent.begin() + 1, sent.end() - 2);
    EXPECT_GE(ramp.size(), 3u);
    EXPECT_TRUE(std::is_sorted(ramp.begin(), ramp.end()));
    for (const double value : ramp) {
        EXPECT_GT(value, 20.0);
        EXPECT_LE(value, 50.0);
    }
    EXPECT_TRUE(BackAtItsOwnRate());

    std::ifstream logFile(log);
    std::string header;
    std::getline(logFile, header);
    EXPECT_EQ(header, "Date, Time, Flow Rate, Log Interval: 200 Msec");
    int rows = 0;
    for (std::string row; std::getline(logFile, row);) {
        ++rows;
    }
    EXPECT_GE(rows, 3);
}

TEST_F(RunCommand, CtrlCLeavesTheFinalSetpointAndGivesTheInstrumentBack) {
    const std::string program = WriteProgram("600,30%\n");
    CtlProcess ctl({"run", instrument_.PortPath(), program, "--final", "5%"});
    ASSERT_TRUE(WaitForSetpoint("V5=30.000000"));
    ctl.Signal(SIGINT);
    const std::vector<std::string> lines = ctl.AllLines();
    EXPECT_EQ(ctl.Wait(30s), 130);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "program stopped; setpoint left at 5.00 %");
    EXPECT_EQ(SetpointsSent(instrument_.ReceivedCommands()).back(), 5.0);
    EXPECT_TRUE(BackAtItsOwnRate());
}

TEST_F(RunCommand, ALostConnectionEndsTheProgramWithAClearMessage) {
    const std::string program = WriteProgram("600,30%\n");
    CtlProcess ctl({"run", instrument_.PortPath(), program}, true);
    ASSERT_TRUE(WaitForSetpoint("V5=30.000000"));
    instrument_.SilenceFor(60s);
    const std::vector<std::string> lines = ctl.AllLines();
    EXPECT_EQ(ctl.Wait(60s), 1);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              "k740ctl: run: the instrument stopped answering: program ended; the final "
              "setpoint could not be set");
}

TEST_F(RunCommand, ABadProgramOrOneBeyondTheRangeSendsNothing) {
    struct Case {
        const char* program;
        int exitStatus;
        const char* message;
    };
    const Case cases[] = {
        {"1,20%\n2,x\n", 2, "line 2: SETPOINT must be a number from 0, in units or with %"},
        {"1,20%\n\n2,11,ramp\n", 1, "line 3: the setpoint is 110 % of full scale (at most 100)"},
    };
    for (const Case& c : cases) {
        instrument_.ClearReceived();
        CtlProcess ctl({"run", instrument_.PortPath(), WriteProgram(c.program)}, true);
        const std::vector<std::string> lines = ctl.AllLines();
        EXPECT_EQ(ctl.Wait(30s), c.exitStatus) << c.program;
        ASSERT_EQ(lines.size(), 1u) << c.program;
        EXPECT_NE(lines[0].find(c.message), std::string::npos) << lines[0];
        EXPECT_TRUE(SetpointsSent(instrument_.ReceivedCommands()).empty()) << c.program;
    }
}

}  // namespace
