// The k740 program itself, started as a user would start it, on a simulated instrument.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sim/SimInstrument.h"
#include "support/FinishedRun.h"

namespace {

using namespace std::chrono_literals;

int CountOf(const std::vector<std::string>& commands, const std::string& command) {
    return static_cast<int>(std::count(commands.begin(), commands.end(), command));
}

TEST(ProgramTest, ConnectsPollsAndGivesTheInstrumentBackItsRateOnTermination) {
    sim::SimInstrument sim;
    ASSERT_TRUE(sim.Start());
    const std::string port = sim.PortPath();

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        execl(K740_APP_PATH, K740_APP_PATH, port.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Identified, then polling the board state several times a second.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (CountOf(sim.ReceivedCommands(), "~GLSV") < 5 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    const auto received = sim.ReceivedCommands();
    EXPECT_GE(CountOf(received, "~GLSV"), 5);
    EXPECT_EQ(CountOf(received, "S64"), 1);
    EXPECT_EQ(sim.CurrentBaud(), 115200u);

    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The simulated instrument takes the restore commands off its line a moment later.
    const auto restored = std::chrono::steady_clock::now() + 2s;
    while (sim.CurrentBaud() != 19200u && std::chrono::steady_clock::now() < restored) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(sim.CurrentBaud(), 19200u);
    EXPECT_EQ(sim.LineEnd(), 0x0Du);
}

// Runs k740 with the arguments and nothing in its environment but `environment`.
FinishedRun RunK740(const std::vector<std::string>& args,
                    const std::vector<std::string>& environment) {
    return RunToTheEnd(K740_APP_PATH, args, {.Environment = environment, .User = std::nullopt});
}

// Without a desktop session: help as anywhere, otherwise one line that points to k740ctl.
struct NoDisplayCase {
    std::vector<std::string> Args;
    std::vector<std::string> Environment;
    bool Help;
};

class NoDisplayTest : public testing::TestWithParam<NoDisplayCase> {};

TEST_P(NoDisplayTest, HelpStillWorksAndTheRestSaysWhatServesOnAConsole) {
    const NoDisplayCase& c = GetParam();
    const FinishedRun run = RunK740(c.Args, c.Environment);
    if (c.Help) {
        EXPECT_EQ(run.Exit, 0);
        EXPECT_EQ(run.Out.rfind("Usage: k740 ", 0), 0u) << run.Out;
        EXPECT_EQ(run.Err, "");
    } else {
        EXPECT_EQ(run.Exit, 1);
        EXPECT_EQ(run.Out, "");
        EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << run.Err;
        EXPECT_EQ(run.Err.back(), '\n');
        EXPECT_NE(run.Err.find("desktop session"), std::string::npos) << run.Err;
        EXPECT_NE(run.Err.find("k740ctl"), std::string::npos) << run.Err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, NoDisplayTest,
    testing::Values(NoDisplayCase{{"--help"}, {}, true},
                    NoDisplayCase{{"/dev/ttyS0", "--help"}, {"QT_QPA_PLATFORM=xcb"}, true},
                    NoDisplayCase{{}, {}, false},
                    NoDisplayCase{{"/dev/ttyS0"}, {"QT_QPA_PLATFORM=xcb"}, false},
                    NoDisplayCase{{}, {"DISPLAY=", "WAYLAND_DISPLAY="}, false}));

}  // namespace
