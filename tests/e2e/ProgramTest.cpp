// The k740 program itself, started as a user would start it, on a simulated instrument.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

// Every ordinary ending by a signal, with a window and without: the closing terminal's hang-up
// too, and one that nohup asked to pass unnoticed.
struct TerminationCase {
    const char* Name;
    bool Headless;
    int Signal;
    bool HangUpIgnored;  // as nohup starts it
};

class TerminationTest : public testing::TestWithParam<TerminationCase> {};

TEST_P(TerminationTest, ConnectsPollsAndGivesTheInstrumentBackItsRateOnTermination) {
    const TerminationCase& c = GetParam();
    sim::SimInstrument sim;
    ASSERT_TRUE(sim.Start());
    const std::string port = sim.PortPath();

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        signal(SIGHUP, c.HangUpIgnored ? SIG_IGN : SIG_DFL);
        if (c.Headless) {
            execl(K740_APP_PATH, K740_APP_PATH, "--headless", port.c_str(),
                  static_cast<char*>(nullptr));
        } else {
            execl(K740_APP_PATH, K740_APP_PATH, port.c_str(), static_cast<char*>(nullptr));
        }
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

    if (c.HangUpIgnored) {
        // The hang-up passes; the polls go on until the ending asked for next.
        kill(pid, SIGHUP);
        const int before = CountOf(sim.ReceivedCommands(), "~GLSV");
        const auto more = std::chrono::steady_clock::now() + 20s;
        while (CountOf(sim.ReceivedCommands(), "~GLSV") < before + 5 &&
               std::chrono::steady_clock::now() < more) {
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_GE(CountOf(sim.ReceivedCommands(), "~GLSV"), before + 5);
    }
    kill(pid, c.Signal);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The simulated instrument takes the restore commands off its line a moment later.
    const auto restored = std::chrono::steady_clock::now() + 10s;
    while (sim.CurrentBaud() != 19200u && std::chrono::steady_clock::now() < restored) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(sim.CurrentBaud(), 19200u);
    EXPECT_EQ(sim.LineEnd(), 0x0Du);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, TerminationTest,
    testing::Values(TerminationCase{"WindowTerm", false, SIGTERM, false},
                    TerminationCase{"WindowHangUp", false, SIGHUP, false},
                    TerminationCase{"HeadlessHangUp", true, SIGHUP, false},
                    TerminationCase{"HeadlessHangUpUnderNohup", true, SIGTERM, true}),
    [](const testing::TestParamInfo<TerminationCase>& info) { return info.param.Name; });

// A logging service whose log can no longer be written has failed: the headless front end ends
// with its own status and the reason, the file keeps its whole rows, the instrument is given back.
TEST(ProgramTest, AHeadlessFrontEndWhoseLogFillsTheDiskEndsAndSaysWhy) {
    sim::SimInstrument sim;
    ASSERT_TRUE(sim.Start());
    char folder[] = "/tmp/k740-full-log-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string log = std::string(folder) + "/flow.csv";
    const std::string port = sim.PortPath();
    // A pipe, which no file size limit touches, and large enough for what it says.
    int errors[2];
    ASSERT_EQ(pipe(errors), 0);

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(errors[1], STDERR_FILENO);
        execl(K740_APP_PATH, K740_APP_PATH, "--headless", port.c_str(), "--log", log.c_str(),
              "--interval", "250", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(errors[1]);
    const auto rows = [&] { return std::ranges::count(ReadWholeFile(log), '\n'); };
    const auto logging = std::chrono::steady_clock::now() + 30s;
    while (rows() < 3 && std::chrono::steady_clock::now() < logging) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_GE(rows(), 3);
    // The disk fills: a little room, less than a row's, is left after what is written.
    struct stat written {};
    ASSERT_EQ(stat(log.c_str(), &written), 0);
    const rlimit full{static_cast<rlim_t>(written.st_size) + 10, RLIM_INFINITY};
    ASSERT_EQ(prlimit(pid, RLIMIT_FSIZE, &full, nullptr), 0);

    int status = 0;
    const auto ending = std::chrono::steady_clock::now() + 30s;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > ending) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            FAIL() << "still running with a log it cannot write";
        }
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    std::string said;
    char chunk[4096];
    for (ssize_t n; (n = read(errors[0], chunk, sizeof chunk)) > 0;) {
        said.append(chunk, static_cast<size_t>(n));
    }
    close(errors[0]);
    EXPECT_NE(said.find("k740: the flow log could not be written: File too large"),
              std::string::npos)
        << said;
    const std::string text = ReadWholeFile(log);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << text;
    EXPECT_LE(text.size(), static_cast<size_t>(written.st_size) + 10);
    const auto restored = std::chrono::steady_clock::now() + 10s;
    while (sim.CurrentBaud() != 19200u && std::chrono::steady_clock::now() < restored) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(sim.CurrentBaud(), 19200u);
    std::remove(log.c_str());
    rmdir(folder);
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
