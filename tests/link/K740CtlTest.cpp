// k740ctl run as a program against the simulated instrument: probe, state and cmd, and a clear
// one-line error with a non-zero exit for every way the port or the instrument can fail.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "PtyPair.h"
#include "link/SerialPort.h"
#include "link/WireTrace.h"
#include "platform/KnownPortRates.h"
#include "sim/SimInstrument.h"
#include "support/FinishedRun.h"

namespace {

using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

std::string CtlProgram() {
    const char* program = std::getenv("K740_CTL");
    return program != nullptr ? program : K740_CTL_PATH;
}

FinishedRun RunCtl(const std::vector<std::string>& args) {
    return RunToTheEnd(CtlProgram(), args);
}

// A copy of a program in a folder of its own under /tmp, which every user may enter: the build
// tree may lie where only its owner may go (a private home, a mktemp -d folder). So may the
// files a sanitizer reads (the suppressions its *SAN_OPTIONS name, in the source tree): the copy
// has them beside it, and the environment for its run names those.
class CopyForEveryone {
  public:
    explicit CopyForEveryone(const std::string& program) {
        char pattern[] = "/tmp/k740ctl-copy-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            return;
        }
        folder_ = pattern;
        path_ = folder_ + "/k740ctl";
        std::error_code error;
        std::filesystem::copy_file(program, path_, error);
        chmod(folder_.c_str(), 0755);
        chmod(path_.c_str(), 0755);
        for (char** variable = environ; *variable != nullptr; ++variable) {
            environment_.push_back(ReadableCopyOfSuppressions(*variable));
        }
    }
    CopyForEveryone(const CopyForEveryone&) = delete;
    CopyForEveryone& operator=(const CopyForEveryone&) = delete;
    ~CopyForEveryone() {
        std::error_code error;
        std::filesystem::remove_all(folder_, error);
    }
    const std::string& Path() const { return path_; }
    const std::vector<std::string>& Environment() const { return environment_; }

  private:
    // "NAME=VALUE" as it is, or for a sanitizer's options with each suppressions file copied
    // into the folder and named there.
    std::string ReadableCopyOfSuppressions(const std::string& variable) {
        const size_t equals = variable.find('=');
        const std::string name = variable.substr(0, equals);
        if (equals == std::string::npos || !name.ends_with("SAN_OPTIONS")) {
            return variable;
        }
        constexpr std::string_view kSuppressions = "suppressions=";
        std::string options;
        std::istringstream fields(variable.substr(equals + 1));
        for (std::string field; std::getline(fields, field, ':');) {
            if (field.starts_with(kSuppressions)) {
                const std::string copy = folder_ + "/" + name + ".supp";
                std::error_code error;
                std::filesystem::copy_file(field.substr(kSuppressions.size()), copy, error);
                chmod(copy.c_str(), 0644);
                field = std::string(kSuppressions) + copy;
            }
            options += (options.empty() ? "" : ":") + field;
        }
        return name + "=" + options;
    }

    std::string folder_;
    std::string path_;
    std::vector<std::string> environment_;
};

// Whether the user may start the program: every folder on the way must let it in.
bool RunnableBy(uid_t user, const std::string& program) {
    const pid_t child = fork();
    if (child == 0) {
        const bool runnable = setgroups(0, nullptr) == 0 && setgid(user) == 0 &&
                              setuid(user) == 0 && access(program.c_str(), X_OK) == 0;
        _exit(runnable ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(K740Ctl, ProbeShowsWhatTheInstrumentIsAndLeavesItAsItWas) {
    struct Case {
        uint32_t Baud;
        bool Controller;
        const char* Identity;
        const char* Expected;
    } cases[] = {
        {19200, true, "KORVANE 740B V1.01 SN 000123",
         "Found at: 19200 baud\nIdentity: KORVANE 740B V1.01 SN 000123\nDevice code: 2\n"
         "Product word: 0x0001\nType: controller\n"},
        {9600, false, "KORVANE 740 V3.1",
         "Found at: 9600 baud\nIdentity: KORVANE 740 V3.1\nDevice code: 3\n"
         "Product word: 0x0000\nType: meter\n"},
    };
    for (const Case& c : cases) {
        sim::SimOptions options;
        options.StartBaud = c.Baud;
        options.Controller = c.Controller;
        options.Identity = c.Identity;
        options.LineEnd = 0x0D0A;
        sim::SimInstrument instrument(options);
        ASSERT_TRUE(instrument.Start());
        FinishedRun run = RunCtl({"probe", instrument.PortPath()});
        EXPECT_EQ(run.Exit, 0) << run.Err;
        EXPECT_EQ(run.Out, "Port: " + instrument.PortPath() + "\n" + c.Expected);
        EXPECT_EQ(run.Err, "");
        ASSERT_TRUE(instrument.WaitForCommand("~BAUD=" + std::to_string(c.Baud), 2s));
        EXPECT_EQ(instrument.CurrentBaud(), c.Baud);
        EXPECT_EQ(instrument.LineEnd(), 0x0D0Au);
    }
}

// A port with a lasting name (here a link, as a udev alias is) is remembered with the rate its
// instrument answered at: the next connection tries that rate first, and the trace shows it.
TEST(K740Ctl, AKnownPortIsFoundAtItsRateAtOnce) {
    sim::SimOptions options;
    options.StartBaud = 230400;
    options.LinkPath = testing::TempDir() + "k740-known-" + std::to_string(getpid());
    sim::SimInstrument instrument(options);
    ASSERT_TRUE(instrument.Start());
    const std::string trace = options.LinkPath + ".trace";
    const auto firstProbe = [&] {
        std::ifstream in(trace);
        std::string line;
        while (std::getline(in, line)) {
            if (line.ends_with(" > 2\\x0D")) {
                return line.substr(line.find(' ') + 1);
            }
        }
        return std::string("(no probe)");
    };
    for (const char* expected : {"19200 > 2\\x0D", "230400 > 2\\x0D"}) {
        std::remove(trace.c_str());
        const FinishedRun run = RunCtl({"--trace", trace, "probe", instrument.PortPath()});
        EXPECT_EQ(run.Exit, 0) << run.Err;
        EXPECT_NE(run.Out.find("Found at: 230400 baud"), std::string::npos) << run.Out;
        EXPECT_EQ(firstProbe(), expected);
        // The rate given back left the line before the port was let go; the instrument takes it
        // once it has read it, as a real one does when the bytes arrive.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (instrument.CurrentBaud() != 230400 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(instrument.CurrentBaud(), 230400u);
    }
    std::remove(trace.c_str());
}

// Programs connecting at once each remember their port: none replaces what another wrote.
TEST(K740Ctl, SixProbesAtOnceAreAllRemembered) {
    constexpr int kPorts = 6;
    std::vector<std::unique_ptr<sim::SimInstrument>> instruments;
    std::vector<std::string> links;
    for (int i = 0; i < kPorts; ++i) {
        sim::SimOptions options;
        options.LinkPath =
            testing::TempDir() + "k740-six-" + std::to_string(getpid()) + "-" + std::to_string(i);
        links.push_back(options.LinkPath);
        instruments.push_back(std::make_unique<sim::SimInstrument>(options));
        ASSERT_TRUE(instruments.back()->Start());
    }
    const std::string program = CtlProgram();
    for (int round = 0; round < 3; ++round) {
        std::remove(KnownRatesPath().c_str());
        std::vector<pid_t> children;
        for (const std::string& link : links) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                const int devNull = ::open("/dev/null", O_WRONLY);
                ::dup2(devNull, STDOUT_FILENO);
                ::execl(program.c_str(), program.c_str(), "probe", link.c_str(),
                        static_cast<char*>(nullptr));
                ::_exit(127);
            }
            children.push_back(child);
        }
        for (const pid_t child : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        }
        const std::string known = ReadWholeFile(KnownRatesPath());
        for (const std::string& link : links) {
            EXPECT_NE(known.find("19200 " + link + "\n"), std::string::npos)
                << "round " << round << ": " << link << " missing from\n"
                << known;
        }
    }
}

// A trace is made to be handed on: k740ctl sends the unlock code, its trace never holds it.
TEST(K740Ctl, ATraceOfTheUnlockCommandHoldsNoCode) {
    sim::SimInstrument instrument;
    ASSERT_TRUE(instrument.Start());
    const std::string trace =
        testing::TempDir() + "k740-unlock-" + std::to_string(getpid()) + ".trace";
    std::remove(trace.c_str());
    ::setenv("K740_FACTORY_CODE", "4321", 1);
    const FinishedRun run = RunCtl({"--trace", trace, "cmd", instrument.PortPath(), "FLOK=4321"});
    ::unsetenv("K740_FACTORY_CODE");
    EXPECT_EQ(run.Exit, 0) << run.Err;
    const auto received = instrument.ReceivedCommands();
    EXPECT_NE(std::find(received.begin(), received.end(), "FLOK=4321"), received.end());
    std::vector<TraceEvent> events;
    std::string error;
    ASSERT_TRUE(ReadWireTrace(trace, &events, &error)) << error;
    int masked = 0;
    for (const TraceEvent& event : events) {
        EXPECT_EQ(event.Bytes.find("4321"), std::string::npos) << event.Bytes;
        masked += event.Kind == TraceEventKind::Sent && event.Bytes == "FLOK=****\r" ? 1 : 0;
    }
    EXPECT_EQ(masked, 1);
    struct stat status {};
    ASSERT_EQ(::stat(trace.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0077, 0u);
    std::remove(trace.c_str());
}

TEST(K740Ctl, StatePrintsEveryFieldByName) {
    sim::SimInstrument instrument;
    ASSERT_TRUE(instrument.Start());
    instrument.SetAlarmBits(0x0005);
    FinishedRun run = RunCtl({"state", instrument.PortPath()});
    EXPECT_EQ(run.Exit, 0) << run.Err;
    for (const char* field :
         {"MeasurementWord: 0x", "Flow: ", "SetPoint: ", "Value3: ", "Value4: ", "Value5: ",
          "Value6: ", "TotalizedFlow: ", "ValveStatus: 0x", "StateWord: 0x", "AlarmBits: 0x0005",
          "ActiveGas: ", "ValveMode: ", "SetpointMode: "}) {
        EXPECT_NE(run.Out.find(field), std::string::npos) << field << "\n" << run.Out;
    }
}

TEST(K740Ctl, CmdSendsEachTextAndPrintsEachReply) {
    sim::SimInstrument instrument;
    ASSERT_TRUE(instrument.Start());
    FinishedRun run = RunCtl({"cmd", instrument.PortPath(), "S1", "V5=25", "V5", "BOGUS", "~GLSV"});
    EXPECT_EQ(run.Exit, 0) << run.Err;
    std::istringstream lines(run.Out);
    std::string identity, written, setpoint, invalid, state;
    std::getline(lines, identity);
    std::getline(lines, written);
    std::getline(lines, setpoint);
    std::getline(lines, invalid);
    std::getline(lines, state);
    EXPECT_EQ(identity, "KORVANE 740B V1.01 SN 000123");
    EXPECT_EQ(written, "");
    EXPECT_EQ(std::stof(setpoint), 25.0f);
    EXPECT_EQ(invalid, "Invalid Command");
    EXPECT_EQ(state.size(), 44u * 3 - 1);  // the binary record as hexadecimal bytes
    EXPECT_TRUE(instrument.WaitForCommand("~BAUD=19200", 2s));
}

// The name this process goes by in /proc, as a holder of a port is named.
std::string OwnCommandName() {
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Every reason a connection fails: its exit status and its one line, the texts the window
// shows as well.
TEST(K740Ctl, EachConnectionFailureGivesItsReasonAndExitCode) {
    enum class Setup { Missing, Held, Silent, Foreign };
    struct Case {
        const char* Name;
        Setup How;
        int Exit;
        std::string (*Expected)(const std::string& port);
    } cases[] = {
        {"no such port", Setup::Missing, 3,
         [](const std::string& port) { return "no such port: " + port; }},
        {"in use", Setup::Held, 3,
         [](const std::string& port) {
             return "port " + port + " is in use by " + OwnCommandName() + " (process " +
                    std::to_string(getpid()) + ")";
         }},
        {"no instrument", Setup::Silent, 1,
         [](const std::string& port) {
             return "no instrument answered on " + port +
                    " at any of the six rates (19200 to 230400 baud)";
         }},
        {"another device", Setup::Foreign, 1,
         [](const std::string& port) {
             return "something answered on " + port + ", but not as a Korvane 740";
         }},
    };
    for (const Case& c : cases) {
        sim::SimInstrument instrument;
        ASSERT_TRUE(instrument.Start());
        PtyPair silentLine;
        ASSERT_TRUE(silentLine.Ok());
        std::string port = instrument.PortPath();
        LinkContext holder;
        switch (c.How) {
            case Setup::Missing:
                port = "/dev/k740-no-such-port";
                break;
            case Setup::Held: {
                ASSERT_TRUE(OpenComPort(holder, port.c_str(), 19200, 'N', 8, 1.0f));
                break;
            }
            case Setup::Silent:
                port = silentLine.SlavePath();
                break;
            case Setup::Foreign:
                instrument.InjectGarbage("READY ");  // ahead of its answer to the probe
                break;
        }
        FinishedRun run = RunCtl({"probe", port});
        CloseComPort(holder);
        EXPECT_EQ(run.Exit, c.Exit) << c.Name;
        EXPECT_EQ(run.Err, "k740ctl: probe: " + c.Expected(port) + "\n") << c.Name;
        EXPECT_EQ(run.Out, "") << c.Name;
    }
}

// Not permitted: a port only its owner may open, tried by someone else. For the superuser that
// is another user, who starts a copy of the program it can reach.
TEST(K740Ctl, APortNotPermittedNamesTheDialoutGroup) {
    sim::SimInstrument instrument;
    ASSERT_TRUE(instrument.Start());
    std::string program = CtlProgram();
    std::optional<CopyForEveryone> copy;
    if (geteuid() == 0) {
        program = copy.emplace(program).Path();
        if (!RunnableBy(kNobody, program)) {
            GTEST_SKIP() << "user " << kNobody << " cannot start a copy of k740ctl in /tmp ("
                         << program << "), so a port it may not open cannot be tried";
        }
    }
    const std::string slave = instrument.SlavePath();
    struct stat before {};
    ASSERT_EQ(stat(slave.c_str(), &before), 0);
    ASSERT_EQ(chmod(slave.c_str(), 0), 0);
    FinishedRun denied = RunToTheEnd(
        program, {"probe", slave},
        {.Environment = copy ? std::optional(copy->Environment()) : std::nullopt, .User = kNobody});
    chmod(slave.c_str(), before.st_mode & 07777);
    EXPECT_EQ(denied.Exit, 3);
    EXPECT_EQ(denied.Err, "k740ctl: probe: not permitted to open " + slave +
                              " (add your user to the 'dialout' group)\n");
    EXPECT_TRUE(instrument.ReceivedCommands().empty());
}

// Each command's error line names that command, whichever check refuses it.
TEST(K740Ctl, EveryErrorNamesItsCommand) {
    const std::string program = testing::TempDir() + "k740ctl-names-" + std::to_string(getpid());
    std::ofstream(program) << "1,20%\n";
    const std::string port = "/dev/k740-no-such-port";
    struct Case {
        std::vector<std::string> arguments;
        int exit;
        std::string said;
    };
    const Case cases[] = {
        {{"probe", port}, 3, "k740ctl: probe: no such port: " + port},
        {{"state", port}, 3, "k740ctl: state: no such port: " + port},
        {{"cmd", port, "V13"}, 3, "k740ctl: cmd: no such port: " + port},
        {{"watch", port}, 3, "k740ctl: watch: no such port: " + port},
        {{"watch", port, "--count", "0"},
         2,
         "k740ctl: watch: --count takes a number of rows from 1"},
        {{"setpoint", port, "5"}, 3, "k740ctl: setpoint: no such port: " + port},
        {{"setpoint", port, "0x10%"},
         2,
         "k740ctl: setpoint: the setpoint must be a number, in units or with %: 0x10%"},
        {{"run", port, program}, 3, "k740ctl: run: no such port: " + port},
        {{"run", port, program, "--final", "x"},
         2,
         "k740ctl: run: --final takes a number, in units or with %"},
        {{"run", port, program + ".missing"},
         2,
         "k740ctl: run: cannot read the program " + program +
             ".missing: No such file or directory"},
    };
    for (const Case& c : cases) {
        const FinishedRun run = RunCtl(c.arguments);
        EXPECT_EQ(run.Exit, c.exit) << c.said;
        EXPECT_EQ(run.Err, c.said + "\n");
    }
    std::remove(program.c_str());
}

TEST(K740Ctl, UsageAndHelp) {
    FinishedRun help = RunCtl({"--help"});
    EXPECT_EQ(help.Exit, 0);
    EXPECT_EQ(help.Out.rfind("Usage: k740ctl probe PORT", 0), 0u);
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {}, {"probe"}, {"cmd", "ttyS0"}, {"frobnicate", "ttyS0"}, {"state", "a", "b"}}) {
        FinishedRun run = RunCtl(bad);
        EXPECT_EQ(run.Exit, 2);
        EXPECT_EQ(run.Err.rfind("Usage:", 0), 0u);
    }
}

}  // namespace
