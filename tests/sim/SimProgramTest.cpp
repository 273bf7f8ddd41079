// The k740-sim program: its first line is the port, it serves, takes fault commands on
// standard input, outlives the end of that input and stops on a signal or "quit".

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "TestPort.h"

namespace {

using simtest::Clock;
using simtest::TestPort;
using std::chrono::milliseconds;

// A generous time for the program to start up and print its port as the first line of output.
const milliseconds kStartTimeout(5000);
const milliseconds kExitTimeout(5000);

// k740-sim started with pipes on its standard input and output.
class SimProcess {
  public:
    // If a pipe cannot be made, pid_ stays -1 and Started() is false. After fork, the child puts
    // the pipe ends on its standard input and output and closes all four originals. If execv
    // fails, the child exits with 127 without running the parent's cleanup.
    explicit SimProcess(const std::vector<std::string>& args) {
        const char* program = K740_SIM_PATH;
        int in[2];
        int out[2];
        if (pipe(in) != 0 || pipe(out) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            close(in[0]);
            close(in[1]);
            close(out[0]);
            close(out[1]);
            std::vector<char*> argv{const_cast<char*>(program)};
            for (const auto& arg : args) {
                argv.push_back(const_cast<char*>(arg.c_str()));
            }
            argv.push_back(nullptr);
            execv(program, argv.data());
            _exit(127);
        }
        // The parent closes the child's ends, so that closing stdin_ gives the program end of
        // input and a read of stdout_ sees end of file once the program exits.
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }
    // Input is closed first. A program not yet reaped by WaitExit is then killed and waited for,
    // so no child outlives the test.
    ~SimProcess() {
        CloseInput();
        if (stdout_ >= 0) {
            close(stdout_);
        }
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // One line of standard output (without the newline), empty on time-out.
    std::string ReadLine(milliseconds timeout) {
        std::string line;
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            pollfd pfd{stdout_, POLLIN, 0};
            if (poll(&pfd, 1, 20) <= 0) {
                continue;
            }
            char c = 0;
            if (read(stdout_, &c, 1) != 1) {
                break;
            }
            if (c == '\n') {
                return line;
            }
            line.push_back(c);
        }
        return "";
    }

    void Write(const std::string& text) {
        ASSERT_EQ(write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void CloseInput() {
        if (stdin_ >= 0) {
            close(stdin_);
            stdin_ = -1;
        }
    }
    void Signal(int signal) { kill(pid_, signal); }

    // The exit status, or -1 when the program is still running after `timeout`.
    int WaitExit(milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(milliseconds(20));
        }
        return -1;
    }

    bool Started() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    bool reaped_ = false;
};

std::string TempLinkPath() {
    return (std::filesystem::temp_directory_path() / ("k740-simprog-" + std::to_string(getpid())))
        .string();
}

TEST(SimProgramTest, PrintsItsPortFirstAndServesAfterEndOfInput) {
    const std::string link = TempLinkPath();
    // The "garbage #" fault puts "#" ahead of the first reply only.
    SimProcess sim({"--link", link, "--no-announce", "--baud", "9600", "--fault", "garbage #"});
    ASSERT_TRUE(sim.Started());
    ASSERT_EQ(sim.ReadLine(kStartTimeout), link);

    TestPort port(link, 9600);
    ASSERT_TRUE(port.IsOpen());
    EXPECT_EQ(port.Ask("2"), "#Invalid Command\r>");  // the start-up fault, then clean
    EXPECT_EQ(port.Ask("S64"), "x0001\r>");

    // Standard input is read asynchronously: a margin for the command to take effect.
    sim.Write("silence 1500\n");
    // The silence is 1500 ms. At about 300 ms the Ask waits another 300 ms and gets nothing.
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(port.Ask("2", milliseconds(300)), "");

    sim.CloseInput();
    // By now about 1.8 s have passed since the silence began, so a reply shows that the silence is
    // over and that end of input did not stop the program. SIGTERM must then end it with status 0
    // and remove the link.
    std::this_thread::sleep_for(milliseconds(1200));
    EXPECT_EQ(port.Ask("2"), "Invalid Command\r>");

    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.WaitExit(kExitTimeout), 0);
    EXPECT_FALSE(std::filesystem::is_symlink(link));
}

TEST(SimProgramTest, QuitsOnCommandAndServesAMeter) {
    SimProcess sim({"--meter", "--no-announce", "--line-end", "d0a"});
    ASSERT_TRUE(sim.Started());
    const std::string path = sim.ReadLine(kStartTimeout);
    ASSERT_FALSE(path.empty());
    TestPort port(path, 19200);
    // "--line-end d0a" gives "\r\n" before the prompt, and "--meter" makes S64 read x0000. The
    // port opens at 19200 because no "--baud" is given.
    EXPECT_EQ(port.Ask("S64"), "x0000\r\n>");
    sim.Write("quit\n");
    EXPECT_EQ(sim.WaitExit(kExitTimeout), 0);
}

TEST(SimProgramTest, SendsTheLegacyShortBoardStateWhenAsked) {
    SimProcess sim({"--identity", "KORVANE 740 V3.2", "--short-state", "--no-announce"});
    ASSERT_TRUE(sim.Started());
    const std::string path = sim.ReadLine(kStartTimeout);
    ASSERT_FALSE(path.empty());
    TestPort port(path, 19200);
    const std::string frame = port.AskFrame("~GLSV");
    ASSERT_GE(frame.size(), 2u);
    // 40 payload bytes plus the 2 length and 2 checksum bytes.
    EXPECT_EQ(static_cast<unsigned char>(frame[1]), 40 + 4);
    sim.Write("quit\n");
    EXPECT_EQ(sim.WaitExit(kExitTimeout), 0);
}

TEST(SimProgramTest, RejectsBadOptions) {
    // The program is expected to exit with 2 for these two forms, and with 1 for the unsupported
    // rate 1234 given in separate words.
    for (const char* bad : {"--baud=1", "--line-end"}) {
        SimProcess sim({bad});
        EXPECT_EQ(sim.WaitExit(kExitTimeout), 2) << bad;
    }
    SimProcess badRate({"--baud", "1234", "--no-announce"});
    EXPECT_EQ(badRate.WaitExit(kExitTimeout), 1);
}

}  // namespace
