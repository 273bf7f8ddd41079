// k740ctl watch against the simulated instrument: flow log rows at the chosen interval, a
// count, Ctrl-C ending it with the instrument back at its own rate, and bad options refused.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sim/SimInstrument.h"

extern char** environ;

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

// k740ctl run with its standard output on a pipe.
class CtlProcess {
  public:
    explicit CtlProcess(std::vector<std::string> arguments) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        arguments.insert(arguments.begin(), K740_CTL_PATH);
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, K740_CTL_PATH, &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(pipeFds[1]);
        out_ = pipeFds[0];
    }
    ~CtlProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) {
            close(out_);
        }
    }
    CtlProcess(const CtlProcess&) = delete;
    CtlProcess& operator=(const CtlProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    void Signal(int signal) const { kill(pid_, signal); }

    // The next whole line of output, or false at its end or after the timeout.
    bool ReadLine(std::string* line, std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                *line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{out_, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            char buffer[256];
            const ssize_t got = read(out_, buffer, sizeof buffer);
            if (got <= 0) {
                return false;
            }
            pending_.append(buffer, static_cast<size_t>(got));
        }
    }

    // Every line until the output ends.
    std::vector<std::string> AllLines() {
        std::vector<std::string> lines;
        std::string line;
        while (ReadLine(&line)) {
            lines.push_back(line);
        }
        return lines;
    }

    // The exit status, or -1 when it did not exit normally within the timeout.
    int Wait(std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
};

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

}  // namespace
