// A wire trace is made to be handed on: whichever way the factory unlock code goes out (the
// command window, the tuning window's save to flash, a script on the control socket), the
// instrument gets the code and the trace holds the command with the code masked.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FrontEndFixture.h"
#include "app/ControlServer.h"
#include "link/WireTrace.h"

namespace {

constexpr const char* kCode = "4321";
constexpr int kWaitMs = 20000;

class UnlockTrace : public FrontEndTest {
  protected:
    void SetUp() override {
        FrontEndTest::SetUp();
        ::setenv("K740_FACTORY_CODE", kCode, 1);
        path_ = testing::TempDir() + "k740-unlock-trace-" + std::to_string(::getpid());
        std::remove(path_.c_str());
        std::string error;
        ASSERT_TRUE(trace_.Open(path_, &error)) << error;
        ThreadParams.Trace = &trace_;
        runtime_ = testing::TempDir() + "k740-unlock-runtime-" + std::to_string(::getpid());
        ::mkdir(runtime_.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    }
    void TearDown() override {
        StopControlServer();
        FrontEndTest::TearDown();  // the worker, and with it the traced link, ends first
        ThreadParams.Trace = nullptr;
        ::rmdir((runtime_ + "/k740").c_str());
        ::rmdir(runtime_.c_str());
        ::unsetenv("XDG_RUNTIME_DIR");
        ::unsetenv("K740_FACTORY_CODE");
        std::remove(path_.c_str());
    }

    long UnlocksReceived() const {
        const auto commands = sim_->ReceivedCommands();
        return std::count(commands.begin(), commands.end(), std::string("FLOK=") + kCode);
    }

    std::string path_;
    std::string runtime_;
    WireTraceWriter trace_;
};

TEST_F(UnlockTrace, NoPathPutsTheCodeInTheTrace) {
    StartSim();
    ASSERT_NO_FATAL_FAILURE(StartFrontEnd());
    ASSERT_TRUE(WaitForConnection());
    ASSERT_TRUE(StartControlServer(window_));

    // The command window hands a typed line to the main window this way.
    char typed[] = "FLOK=4321\r\n";
    PostedMessageEvent command(MSG_USER_COMMAND, 0, reinterpret_cast<intptr_t>(typed));
    QCoreApplication::sendEvent(window_, &command);
    ASSERT_TRUE(PumpUntil([&] { return UnlocksReceived() == 1; }, kWaitMs));

    WindowProc(window_, MSG_PID_SAVE_TO_FLASH, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return UnlocksReceived() == 2; }, kWaitMs));

    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", ControlSocketPath().c_str());
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request = R"({"op":"command","text":"FLOK=4321"})"
                                "\n";
    ASSERT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    ASSERT_TRUE(PumpUntil([&] { return UnlocksReceived() == 3; }, kWaitMs));
    ::close(client);

    std::vector<TraceEvent> events;
    std::string error;
    ASSERT_TRUE(ReadWireTrace(path_, &events, &error)) << error;
    int masked = 0;
    for (const TraceEvent& event : events) {
        if (event.Kind == TraceEventKind::Sent) {
            EXPECT_EQ(event.Bytes.find(kCode), std::string::npos) << event.Bytes;
            masked += event.Bytes.starts_with("FLOK=****\r") ? 1 : 0;  // the window adds \n
        }
    }
    EXPECT_EQ(masked, 3);
}

}  // namespace
