// Two front ends started as a user starts them, one after the other: the second opens clear of
// the first one's digits, whether its port is the one the first holds or one that does not exist.
// Each learns where the other stands from what the other announces.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/FrontEndWindows.h"
#include "sim/SimInstrument.h"

namespace {

using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

std::optional<FrontEndWindow> AnnouncedBy(pid_t pid) {
    for (const FrontEndWindow& window : OtherFrontEndWindows()) {
        if (window.Pid == pid) {
            return window;
        }
    }
    return std::nullopt;
}

struct PortFate {
    const char* Name;
    bool InUse;  // the first front end's port, else one that does not exist
};

class SecondFrontEnd : public ::testing::TestWithParam<PortFate> {
  protected:
    void SetUp() override {
        runtime_ = testing::TempDir() + "k740-second-runtime-" + std::to_string(::getpid());
        std::filesystem::create_directories(runtime_);
        std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
        // Both front ends, and this test, meet in it and nowhere else.
        ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    }
    void TearDown() override {
        for (const pid_t pid : started_) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        ::unsetenv("XDG_RUNTIME_DIR");
        std::filesystem::remove_all(runtime_);
    }

    pid_t Start(const std::string& port) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::dup2(::open("/dev/null", O_WRONLY), STDERR_FILENO);
            ::execl(K740_APP_PATH, K740_APP_PATH, port.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        started_.push_back(pid);
        return pid;
    }

    bool SimReceived(const std::string& command) const {
        const std::vector<std::string> received = sim_.ReceivedCommands();
        return std::find(received.begin(), received.end(), command) != received.end();
    }

    std::string runtime_;
    sim::SimInstrument sim_;
    std::vector<pid_t> started_;
};

TEST_P(SecondFrontEnd, OpensClearOfTheFirstOnesDigits) {
    ASSERT_TRUE(sim_.Start());
    const pid_t first = Start(sim_.PortPath());
    // Connected, sized for its instrument (its product asked, its state polled), and saying so.
    ASSERT_TRUE(WaitFor([&] { return SimReceived("S64") && SimReceived("~GLSV"); }, 60s))
        << "the first front end never connected";
    ASSERT_TRUE(WaitFor([&] { return AnnouncedBy(first).has_value(); }, 30s));

    const pid_t second = Start(GetParam().InUse ? sim_.PortPath() : "/dev/k740-no-such-port");
    std::optional<FrontEndWindow> firstWindow;
    std::optional<FrontEndWindow> secondWindow;
    const bool clear = WaitFor(
        [&] {
            firstWindow = AnnouncedBy(first);
            secondWindow = AnnouncedBy(second);
            return firstWindow && secondWindow && !firstWindow->Digits.isEmpty() &&
                   !secondWindow->Frame.intersects(firstWindow->Digits);
        },
        60s);
    ASSERT_TRUE(secondWindow.has_value()) << "the second front end never showed its window";
    EXPECT_TRUE(clear) << "the second at " << secondWindow->Frame.x() << ","
                       << secondWindow->Frame.y() << " " << secondWindow->Frame.width() << "x"
                       << secondWindow->Frame.height() << " hides the first's digits at "
                       << firstWindow->Digits.x() << "," << firstWindow->Digits.y() << " "
                       << firstWindow->Digits.width() << "x" << firstWindow->Digits.height();
}

INSTANTIATE_TEST_SUITE_P(Ports, SecondFrontEnd,
                         ::testing::Values(PortFate{"InUse", true},
                                           PortFate{"DoesNotExist", false}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
