// k740ctl with "app" for its port: the running k740 program, on a simulated instrument, serves
// it through its control socket, and the instrument sees only what the front end sends.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/WireTrace.h"
#include "sim/SimInstrument.h"
#include "support/CtlProcess.h"
#include "support/FinishedRun.h"

namespace {

using namespace std::chrono_literals;

std::vector<std::string> SetpointsSent(const std::vector<std::string>& commands) {
    std::vector<std::string> sent;
    std::copy_if(commands.begin(), commands.end(), std::back_inserter(sent),
                 [](const std::string& command) { return command.rfind("V5=", 0) == 0; });
    return sent;
}

// Runs k740ctl to its end: its exit status and every line it printed (errors included).
struct CtlRun {
    int Status = -1;
    std::vector<std::string> Lines;
};

CtlRun RunCtl(const std::vector<std::string>& arguments) {
    CtlProcess ctl(arguments, true);
    CtlRun run;
    run.Lines = ctl.AllLines();
    run.Status = ctl.Wait(std::chrono::seconds(60));
    return run;
}

bool HasLine(const CtlRun& run, const std::string& line) {
    return std::find(run.Lines.begin(), run.Lines.end(), line) != run.Lines.end();
}

// A front end's state once it has read the active gas's range: its units and its full scale come
// in replies of their own, the units first.
bool HasTheRange(const CtlRun& state) {
    return HasLine(state, "Units: SLM") && HasLine(state, "FullScale: 10.000000");
}

class AppTarget : public ::testing::Test {
  protected:
    void SetUp() override {
        runtime_ = testing::TempDir() + "k740-app-runtime-" + std::to_string(::getpid());
        ::mkdir(runtime_.c_str(), 0700);
        // The front end and k740ctl, started from here, find each other through it.
        ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    }
    void TearDown() override {
        if (frontEnd_ > 0) {
            ::kill(frontEnd_, SIGTERM);
            ::waitpid(frontEnd_, nullptr, 0);
        }
        ::unlink(FrontEndErrorsPath().c_str());
        ::rmdir((runtime_ + "/k740").c_str());
        ::rmdir(runtime_.c_str());
        ::unsetenv("XDG_RUNTIME_DIR");
    }

    // The window's front end on the offscreen platform; a headless one with no display at all.
    void StartFrontEnd(const std::vector<std::string>& headless = {}) {
        ASSERT_TRUE(sim_.Start());
        std::vector<std::string> arguments{K740_APP_PATH, sim_.PortPath()};
        arguments.insert(arguments.end(), headless.begin(), headless.end());
        frontEnd_ = ::fork();
        ASSERT_GE(frontEnd_, 0);
        if (frontEnd_ == 0) {
            if (headless.empty()) {
                ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            } else {
                ::unsetenv("QT_QPA_PLATFORM");
                ::unsetenv("DISPLAY");
                ::unsetenv("WAYLAND_DISPLAY");
            }
            std::vector<char*> argv;
            for (std::string& argument : arguments) {
                argv.push_back(argument.data());
            }
            argv.push_back(nullptr);
            ::dup2(::open(FrontEndErrorsPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
                   STDERR_FILENO);
            ::execv(K740_APP_PATH, argv.data());
            ::_exit(127);
        }
        // Serving once k740ctl finds it connected with the active gas read.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!HasTheRange(RunCtl({"state", "app"}))) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the front end never served";
            std::this_thread::sleep_for(100ms);
        }
    }

    // What the front end wrote on its standard error.
    std::string FrontEndErrorsPath() const { return runtime_ + "/front-end.err"; }

    // Waits for the front end to end by itself; its exit status, or -1 when it is still running.
    int WaitForTheFrontEndToEnd(std::chrono::seconds limit) {
        int status = -1;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (::waitpid(frontEnd_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                return -1;
            }
            std::this_thread::sleep_for(50ms);
        }
        frontEnd_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    bool WaitForCommand(const std::string& command) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto received = sim_.ReceivedCommands();
            if (std::find(received.begin(), received.end(), command) != received.end()) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    std::string runtime_;
    // Reached through a link, as a udev alias would be: the port keeps its name through a hang-up.
    sim::SimInstrument sim_{[] {
        sim::SimOptions options;
        options.LinkPath = testing::TempDir() + "k740-app-port-" + std::to_string(::getpid());
        return options;
    }()};
    pid_t frontEnd_ = -1;
};

TEST_F(AppTarget, EveryCommandReachesTheInstrumentThroughTheFrontEnd) {
    ASSERT_NO_FATAL_FAILURE(StartFrontEnd());

    const CtlRun state = RunCtl({"state", "app"});
    EXPECT_TRUE(HasLine(state, "Units: SLM"));
    EXPECT_TRUE(HasLine(state, "FullScale: 10.000000"));
    EXPECT_TRUE(HasLine(state, "SetpointMode: 2"));  // the digital source the window shows

    const CtlRun probe = RunCtl({"probe", "app:" + sim_.PortPath()});
    EXPECT_EQ(probe.Status, 0);
    EXPECT_TRUE(HasLine(probe, "Port: " + sim_.PortPath()));
    EXPECT_TRUE(HasLine(probe, "Type: controller"));

    const CtlRun rate = RunCtl({"cmd", "app", "V13"});
    EXPECT_EQ(rate.Status, 0);
    EXPECT_TRUE(HasLine(rate, "10.000000"));
    const CtlRun refused = RunCtl({"cmd", "app", "S65=0x0A"});
    EXPECT_EQ(refused.Status, 1);
    EXPECT_TRUE(HasLine(refused, "k740ctl: cmd: S65=0x0A: Command Not Allowed"));
    // A control character is refused, and the message shows it written out, never raw on the
    // terminal (an escape sequence could rewrite what the user sees).
    const CtlRun escaped = RunCtl({"cmd", "app", "\x1B[2J~BAUD=9600"});
    EXPECT_EQ(escaped.Status, 1);
    ASSERT_EQ(escaped.Lines.size(), 1u);
    EXPECT_TRUE(escaped.Lines.front().starts_with("k740ctl: cmd: \\x1B[2J~BAUD=9600: "))
        << escaped.Lines.front();

    // The setpoint rule through the front end: the same reasons as on a port, nothing sent.
    sim_.ClearReceived();
    struct Refused {
        const char* value;
        const char* said;
    };
    for (const Refused& c :
         {Refused{"15", "k740ctl: setpoint: The setpoint must be between 0 and 10.00 SLM."},
          Refused{"-1", "k740ctl: setpoint: The setpoint must be between 0 and 10.00 SLM."},
          Refused{"1e309", "k740ctl: setpoint: The setpoint must be between 0 and 10.00 SLM."},
          Refused{"101%", "k740ctl: setpoint: The setpoint must be between 0 and 100 %."}}) {
        const CtlRun refusedSetpoint = RunCtl({"setpoint", "app", c.value});
        EXPECT_EQ(refusedSetpoint.Status, 1) << c.value;
        EXPECT_TRUE(HasLine(refusedSetpoint, c.said))
            << ::testing::PrintToString(refusedSetpoint.Lines);
    }
    const CtlRun setpoint = RunCtl({"setpoint", "app", "50%"});
    EXPECT_EQ(setpoint.Status, 0);
    EXPECT_TRUE(HasLine(setpoint, "setpoint 5.00 SLM (50.0 %)"))
        << ::testing::PrintToString(setpoint.Lines);
    EXPECT_TRUE(WaitForCommand("V5=50.000000"));
    EXPECT_EQ(SetpointsSent(sim_.ReceivedCommands()), std::vector<std::string>{"V5=50.000000"});

    const CtlRun watch = RunCtl({"watch", "app", "--interval", "100", "--count", "3"});
    EXPECT_EQ(watch.Status, 0);
    EXPECT_EQ(watch.Lines.size(), 3u);

    const std::string program = runtime_ + "/program.csv";
    std::ofstream(program) << "1,20%\n1,3,ramp\n1,40%\n";
    sim_.ClearReceived();
    const CtlRun run = RunCtl({"run", "app", program, "--final", "1"});
    ::unlink(program.c_str());
    EXPECT_EQ(run.Status, 0);
    EXPECT_TRUE(WaitForCommand("V5=10.000000"));  // the final setpoint, 1 unit
    const std::vector<std::string> sent = SetpointsSent(sim_.ReceivedCommands());
    const auto step = std::find(sent.begin(), sent.end(), "V5=20.000000");
    const auto last = std::find(sent.begin(), sent.end(), "V5=40.000000");
    EXPECT_TRUE(step < last && last < sent.end()) << ::testing::PrintToString(sent);
    EXPECT_EQ(sent.back(), "V5=10.000000");
    const auto received = sim_.ReceivedCommands();
    EXPECT_EQ(std::count(received.begin(), received.end(), "S65=0x0A"), 0);
}

TEST_F(AppTarget, ACommandTheInstrumentLeavesUnansweredFails) {
    ASSERT_NO_FATAL_FAILURE(StartFrontEnd());
    sim_.SilenceFor(5s);
    const CtlRun silent = RunCtl({"cmd", "app", "V13"});
    EXPECT_EQ(silent.Status, 1);
    EXPECT_TRUE(HasLine(silent, "k740ctl: cmd: V13: no reply from the instrument"))
        << ::testing::PrintToString(silent.Lines);
}

TEST_F(AppTarget, WithoutARunningFrontEndItSaysSo) {
    const CtlRun run = RunCtl({"state", "app"});
    EXPECT_EQ(run.Status, 3);
    EXPECT_TRUE(HasLine(run, "k740ctl: state: no running front end (k740) found"));
}

// The link's health through the socket: every fault kind of the line moves its own count, the
// front end reconnects after each, and the last error says what happened.
TEST_F(AppTarget, TheLinksHealthCountsEachKindOfFault) {
    ASSERT_NO_FATAL_FAILURE(StartFrontEnd());
    // A field of "k740ctl state app" ("LinkTimeouts: 3"), or "" while the front end is not
    // connected (then it prints no fields).
    const auto field = [](const std::string& name) -> std::string {
        const CtlRun state = RunCtl({"state", "app"});
        for (const std::string& line : state.Lines) {
            if (line.starts_with(name + ": ")) {
                return line.substr(name.size() + 2);
            }
        }
        return "";
    };
    const auto count = [&](const std::string& name) {
        const std::string value = field(name);
        return value.empty() ? -1L : std::stol(value);
    };
    const auto waitFor = [&](const std::string& name, long atLeast) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (count(name) < atLeast) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(100ms);
        }
        return true;
    };
    EXPECT_GT(count("LinkExchanges"), 0);
    EXPECT_EQ(count("LinkChecksumErrors"), 0);
    EXPECT_EQ(count("LinkTimeouts"), 0);  // the rates the search passed over are not faults
    EXPECT_EQ(count("LinkFailedReads"), 0);
    EXPECT_EQ(count("LinkReconnections"), 0);
    EXPECT_EQ(field("LinkLastError"), "none");

    sim_.CorruptNextChecksums(1);
    EXPECT_TRUE(waitFor("LinkChecksumErrors", 1));
    EXPECT_TRUE(waitFor("LinkReconnections", 1));
    EXPECT_TRUE(field("LinkLastError").ends_with("failed its checksum")) << field("LinkLastError");

    sim_.SilenceFor(500ms);
    EXPECT_TRUE(waitFor("LinkTimeouts", 1));
    EXPECT_TRUE(waitFor("LinkReconnections", 2));

    sim_.HangUp(500ms);
    EXPECT_TRUE(waitFor("LinkFailedReads", 1));
    EXPECT_TRUE(waitFor("LinkReconnections", 3));
}

// What a traced front end sent until its first poll of the board state, and what it showed.
struct TracedStart {
    std::vector<std::string> Sent;
    std::vector<std::string> State;
};

TracedStart StartOf(const std::string& tracePath, const std::vector<std::string>& stateLines) {
    std::vector<TraceEvent> events;
    std::string error;
    EXPECT_TRUE(ReadWireTrace(tracePath, &events, &error)) << error;
    TracedStart start;
    for (const TraceEvent& event : events) {
        if (event.Kind != TraceEventKind::Sent) {
            continue;
        }
        start.Sent.push_back(std::to_string(event.Rate) + " " + EscapeTraceBytes(event.Bytes));
        if (event.Bytes == "~GLSV\r") {
            break;
        }
    }
    for (const std::string& line : stateLines) {
        if (!line.starts_with("Link")) {  // the link's own counts differ from run to run
            start.State.push_back(line);
        }
    }
    return start;
}

// A trace of a front end's session, replayed by the simulated instrument: a front end run
// against the replay finds the instrument the same way, sends the same commands and shows the
// same state.
TEST_F(AppTarget, ATracedSessionReplaysTheSame) {
    const std::string traced = runtime_ + "/traced.k740trace";
    const std::string replayed = runtime_ + "/replayed.k740trace";
    // The gas's units and full scale come in answers of their own: on a busy machine a state may
    // be read between them, so each front end is given until all of it has come.
    const std::vector<std::string> same = {"Units: SLM", "FullScale: 10.000000", "SetpointMode: 2"};
    const auto servedState = [&] {
        CtlRun state;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        for (;;) {
            state = RunCtl({"state", "app"});
            if (std::ranges::all_of(same, [&](const auto& line) { return HasLine(state, line); }) ||
                std::chrono::steady_clock::now() > deadline) {
                return state;
            }
            std::this_thread::sleep_for(100ms);
        }
    };
    ASSERT_NO_FATAL_FAILURE(StartFrontEnd({"--headless", "--trace", traced}));
    const CtlRun original = servedState();
    ::kill(frontEnd_, SIGTERM);
    ASSERT_EQ(::waitpid(frontEnd_, nullptr, 0), frontEnd_);
    frontEnd_ = -1;

    std::vector<TraceEvent> events;
    std::string error;
    ASSERT_TRUE(ReadWireTrace(traced, &events, &error)) << error;
    sim::SimOptions options;
    options.Replay = TraceExchanges(events);
    sim::SimInstrument replay(options);
    ASSERT_TRUE(replay.Start());
    frontEnd_ = ::fork();
    ASSERT_GE(frontEnd_, 0);
    if (frontEnd_ == 0) {
        ::execl(K740_APP_PATH, K740_APP_PATH, "--headless", replay.PortPath().c_str(), "--trace",
                replayed.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const CtlRun again = servedState();
    const TracedStart first = StartOf(traced, original.Lines);
    const TracedStart second = StartOf(replayed, again.Lines);
    ASSERT_FALSE(first.Sent.empty());
    EXPECT_EQ(first.Sent.front(), "19200 2\\x0D");  // the search begins at 19200
    EXPECT_EQ(second.Sent, first.Sent);
    EXPECT_EQ(second.State.size(), first.State.size());
    for (const std::string& line : same) {
        EXPECT_TRUE(HasLine(original, line)) << line;
        EXPECT_TRUE(HasLine(again, line)) << line;
    }
    ::unlink(traced.c_str());
    ::unlink(replayed.c_str());
}

// A front end reached by its socket's path, as a socket forwarded from another machine is: found
// without the runtime folder, and a path where no front end listens is named with the reason.
TEST_F(AppTarget, AFrontEndIsReachedByItsSocketsPath) {
    ASSERT_NO_FATAL_FAILURE(StartFrontEnd());
    const std::string socket = runtime_ + "/k740/app-" + std::to_string(frontEnd_) + ".sock";
    const std::string elsewhere = runtime_ + "/elsewhere";
    ::mkdir(elsewhere.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", elsewhere.c_str(), 1);  // "app" finds nothing from here
    const CtlRun state = RunCtl({"state", "unix:" + socket});
    const CtlRun missing = RunCtl({"state", "unix:" + runtime_ + "/none.sock"});
    const CtlRun empty = RunCtl({"state", "unix:"});
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    ::rmdir((elsewhere + "/k740").c_str());
    ::rmdir(elsewhere.c_str());

    EXPECT_EQ(state.Status, 0);
    EXPECT_TRUE(HasLine(state, "Units: SLM")) << ::testing::PrintToString(state.Lines);
    EXPECT_EQ(missing.Status, 3);
    EXPECT_TRUE(HasLine(missing, "k740ctl: state: cannot reach a front end at " + runtime_ +
                                     "/none.sock: No such file or directory"))
        << ::testing::PrintToString(missing.Lines);
    EXPECT_EQ(empty.Status, 3);
    EXPECT_TRUE(HasLine(empty, "k740ctl: state: unix: names no socket (unix:PATH)"))
        << ::testing::PrintToString(empty.Lines);
}

// Without a window or a display: scripts are served, the flow is logged, and SIGTERM gives the
// instrument back its own rate and line end.
TEST_F(AppTarget, AHeadlessFrontEndServesLogsAndGivesTheInstrumentBack) {
    const std::string log = runtime_ + "/flow.csv";
    ASSERT_NO_FATAL_FAILURE(StartFrontEnd({"--headless", "--log", log, "--interval", "250"}));
    const CtlRun watch = RunCtl({"watch", "app", "--interval", "100", "--count", "2"});
    EXPECT_EQ(watch.Status, 0);
    EXPECT_EQ(watch.Lines.size(), 2u);
    EXPECT_EQ(sim_.CurrentBaud(), 115200u);
    const auto logged = std::chrono::steady_clock::now() + 30s;
    while (std::ranges::count(ReadWholeFile(log), '\n') < 2 &&
           std::chrono::steady_clock::now() < logged) {
        std::this_thread::sleep_for(20ms);
    }

    ::kill(frontEnd_, SIGTERM);
    int status = -1;
    ASSERT_EQ(::waitpid(frontEnd_, &status, 0), frontEnd_);
    frontEnd_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (sim_.CurrentBaud() != 19200u && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(sim_.CurrentBaud(), 19200u);
    EXPECT_EQ(sim_.LineEnd(), 0x0Du);
    std::ifstream rows(log);
    std::string header;
    std::string row;
    std::getline(rows, header);
    EXPECT_EQ(header, "Date, Time, Flow Rate, Log Interval: 250 Msec");
    EXPECT_TRUE(std::getline(rows, row)) << "no row logged";
    ::unlink(log.c_str());
}

// An instrument silent for longer than the 10 s of reconnection: the headless front end goes on
// trying and says so ("recovering", then "lost", watching throughout), and takes it back when it
// answers again. A program run through it meanwhile carries on by its clock and ends at its final
// value; SIGTERM then gives the instrument back its own rate.
TEST_F(AppTarget, AHeadlessFrontEndRidesThroughALongSilenceAndAProgramWithIt) {
    ASSERT_NO_FATAL_FAILURE(StartFrontEnd({"--headless"}));
    const std::string program = runtime_ + "/program.csv";
    std::ofstream(program) << "1,20%\n30,60%,ramp\n";
    sim_.ClearReceived();
    CtlProcess run({"run", "app", program, "--final", "10%"}, true);
    // Into the ramp.
    const auto ramping = std::chrono::steady_clock::now() + 30s;
    while (SetpointsSent(sim_.ReceivedCommands()).size() < 3) {
        ASSERT_LT(std::chrono::steady_clock::now(), ramping) << "the ramp never began";
        std::this_thread::sleep_for(20ms);
    }
    // Silent until the front end has said it lost the instrument, past the 10 s of reconnection.
    sim_.SilenceFor(60s);
    const auto silenceBegan = std::chrono::steady_clock::now();
    bool lineBack = false;

    // What the front end says of its connection meanwhile, in the order it said it.
    std::vector<std::string> said;
    for (;;) {
        const CtlRun probe = RunCtl({"probe", "app"});
        std::string now;
        for (const std::string& line : probe.Lines) {
            if (line.starts_with("Connection: ") || line.starts_with("Watching: ")) {
                now += (now.empty() ? "" : ", ") + line;
            }
        }
        if (said.empty() || said.back() != now) {
            said.push_back(now);
        }
        if (lineBack && now == "Connection: connected, Watching: no") {
            break;
        }
        if (!lineBack && now == "Connection: lost, Watching: yes") {
            EXPECT_GT(std::chrono::steady_clock::now() - silenceBegan, 10s);
            sim_.SilenceFor(0s);
            lineBack = true;
        }
        ASSERT_EQ(::waitpid(frontEnd_, nullptr, WNOHANG), 0) << "the front end ended";
        ASSERT_LT(std::chrono::steady_clock::now(), silenceBegan + 50s)
            << "not back: " << ::testing::PrintToString(said);
        std::this_thread::sleep_for(200ms);
    }
    const auto saidBefore = [&](const std::string& first, const std::string& then) {
        const auto at = std::find(said.begin(), said.end(), first);
        return at != said.end() && std::find(at, said.end(), then) != said.end();
    };
    EXPECT_TRUE(
        saidBefore("Connection: recovering, Watching: yes", "Connection: lost, Watching: yes"))
        << ::testing::PrintToString(said);
    EXPECT_TRUE(
        saidBefore("Connection: lost, Watching: yes", "Connection: connected, Watching: no"))
        << ::testing::PrintToString(said);

    const std::vector<std::string> lines = run.AllLines(60s);
    EXPECT_EQ(run.Wait(30s), 0) << ::testing::PrintToString(lines);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("program done; setpoint left at 10.00 %")) << lines.back();
    ASSERT_TRUE(WaitForCommand("V5=10.000000"));
    const std::vector<std::string> sent = SetpointsSent(sim_.ReceivedCommands());
    EXPECT_EQ(sent.back(), "V5=10.000000") << ::testing::PrintToString(sent);

    ::kill(frontEnd_, SIGTERM);
    EXPECT_EQ(WaitForTheFrontEndToEnd(30s), 0);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (sim_.CurrentBaud() != 19200u && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(sim_.CurrentBaud(), 19200u);
    EXPECT_EQ(sim_.LineEnd(), 0x0Du);
    ::unlink(program.c_str());
}

// Told to give up, the headless front end ends with status 1 and the reason once its instrument
// has been lost that long, for its service manager to start it again.
TEST_F(AppTarget, AHeadlessFrontEndGivesUpWhenToldTo) {
    ASSERT_NO_FATAL_FAILURE(StartFrontEnd({"--headless", "--give-up", "3"}));
    sim_.SilenceFor(60s);
    EXPECT_EQ(WaitForTheFrontEndToEnd(60s), 1);
    const std::string said = ReadWholeFile(FrontEndErrorsPath());
    EXPECT_NE(said.find("k740: the instrument was lost and did not come back: no instrument "
                        "answered on " +
                        sim_.PortPath()),
              std::string::npos)
        << said;
}

// A front end that ends under a program is told from one that does not answer: the program
// ends saying so at once, without waiting for it.
TEST_F(AppTarget, AProgramThroughAFrontEndThatEndsSaysItExited) {
    ASSERT_NO_FATAL_FAILURE(StartFrontEnd({"--headless"}));
    const std::string program = runtime_ + "/program.csv";
    std::ofstream(program) << "600,20%\n";
    CtlProcess run({"run", "app", program}, true);
    ASSERT_TRUE(WaitForCommand("V5=20.000000"));
    ::kill(frontEnd_, SIGTERM);
    EXPECT_EQ(WaitForTheFrontEndToEnd(30s), 0);
    const std::vector<std::string> lines = run.AllLines(30s);
    EXPECT_EQ(run.Wait(30s), 1);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              "k740ctl: run: the front end exited: program ended; the final setpoint could not be "
              "set")
        << ::testing::PrintToString(lines);
    ::unlink(program.c_str());
}

// A headless front end that cannot do its job ends at once with the reason and its status.
TEST_F(AppTarget, AHeadlessFrontEndThatCannotServeSaysWhy) {
    const std::string existing = runtime_ + "/existing.csv";
    std::ofstream(existing) << "kept\n";
    ASSERT_TRUE(sim_.Start());
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string said;
    };
    const Case cases[] = {
        {{"--headless"}, 2, "k740: --headless needs a port (or a configuration file)"},
        {{"--headless", runtime_ + "/none"}, 1, "k740: no such port: " + runtime_ + "/none"},
        {{"--headless", sim_.PortPath(), "--log", existing, "--interval", "250"},
         2,
         "k740: no flow log: " + existing + " must be a new file"},
        {{"--headless", sim_.PortPath(), "--log", existing, "--interval", "100"},
         2,
         "k740: --interval takes whole milliseconds from 250 to 359750: 100"},
        {{sim_.PortPath(), "--log", existing}, 2, "k740: --log and --interval go with --headless"},
        {{"--headless", sim_.PortPath(), "--give-up", "0"},
         2,
         "k740: --give-up takes whole seconds from 1 to 604800: 0"},
        {{"--headless", sim_.PortPath(), "--give-up", "1.5"},
         2,
         "k740: --give-up takes whole seconds from 1 to 604800: 1.5"},
        {{"--headless", sim_.PortPath(), "--give-up"}, 2, "k740: --give-up needs a value"},
        {{sim_.PortPath(), "--give-up", "5"}, 2, "k740: --give-up goes with --headless"},
    };
    for (const Case& c : cases) {
        const FinishedRun run = RunToTheEnd(K740_APP_PATH, c.args);
        EXPECT_EQ(run.Exit, c.exit) << run.Err;
        EXPECT_NE(run.Err.find(c.said), std::string::npos) << run.Err;
    }
    EXPECT_EQ(ReadWholeFile(existing), "kept\n");
    ::unlink(existing.c_str());
}

// A program through a front end that loses its instrument for a while (a silence on the line,
// which the front end rides through by reconnecting): the program carries on by its clock, and
// whatever ends it, the setpoint is left at the final value once the front end is back.
TEST_F(AppTarget, AProgramRidesThroughAGlitchAndEndsAtTheFinalValue) {
    ASSERT_NO_FATAL_FAILURE(StartFrontEnd());
    struct Case {
        const char* what;
        const char* program;
        std::chrono::milliseconds silence;
        int stop;  // a signal sent as the silence begins, or 0
        int exitStatus;
        const char* said;  // the last line, or how it starts
    };
    const Case cases[] = {
        {"mid-program", "1,20%\n7,50%,ramp\n", 2s, 0, 0, "program done; setpoint left at 10.00 %"},
        {"on SIGTERM", "600,20%\n", 2500ms, SIGTERM, 130,
         "program stopped; setpoint left at 10.00 % once the front end was back"},
    };
    const std::string program = runtime_ + "/program.csv";
    const std::string log = runtime_ + "/flow.csv";
    for (const Case& c : cases) {
        std::ofstream(program) << c.program;
        ::unlink(log.c_str());
        sim_.ClearReceived();
        CtlProcess ctl({"run", "app", program, "--final", "10%", "--log", log}, true);
        ASSERT_TRUE(WaitForCommand("V5=20.000000")) << c.what;
        sim_.SilenceFor(c.silence);
        if (c.stop != 0) {
            ctl.Signal(c.stop);
        }
        const std::vector<std::string> lines = ctl.AllLines(60s);
        EXPECT_EQ(ctl.Wait(30s), c.exitStatus) << c.what;
        ASSERT_FALSE(lines.empty()) << c.what;
        EXPECT_TRUE(lines.back().starts_with(c.said))
            << c.what << ": " << ::testing::PrintToString(lines);
        // The front end may still be handing it on as k740ctl ends.
        EXPECT_TRUE(WaitForCommand("V5=10.000000")) << c.what;
        const std::vector<std::string> sent = SetpointsSent(sim_.ReceivedCommands());
        ASSERT_FALSE(sent.empty()) << c.what;
        EXPECT_EQ(sent.back(), "V5=10.000000") << c.what << ": " << ::testing::PrintToString(sent);
        // Mid-program, the log marks the time without a reading, and the program went on after it.
        if (c.stop == 0 && std::string(c.what) == "mid-program") {
            const std::string rows = ReadWholeFile(log);
            const size_t missing = rows.rfind(",-1000.000000\n");
            ASSERT_NE(missing, std::string::npos) << rows;
            EXPECT_NE(rows.find(",", missing + 1), std::string::npos) << "no reading after it";
        }
    }
    ::unlink(program.c_str());
    ::unlink(log.c_str());
}

// A front end still reconnecting when the outage wait runs out: the program ends with the wait
// named, and the final setpoint is said to be unset rather than waited for any longer.
TEST_F(AppTarget, AFrontEndStillReconnectingAfterTheWaitIsGivenUp) {
    ASSERT_NO_FATAL_FAILURE(StartFrontEnd());
    const std::string program = runtime_ + "/program.csv";
    std::ofstream(program) << "600,20%\n";
    CtlProcess ctl({"run", "app", program, "--final", "10%", "--wait", "2"}, true);
    ASSERT_TRUE(WaitForCommand("V5=20.000000"));
    // Shorter than the front end's own reconnection tries: it reports "recovering" throughout.
    sim_.SilenceFor(8s);
    const std::vector<std::string> lines = ctl.AllLines(60s);
    EXPECT_EQ(ctl.Wait(30s), 1);
    ASSERT_FALSE(lines.empty());
    // The final setpoint was refused for want of an instrument: the front end's words come last.
    EXPECT_EQ(lines.back(),
              "k740ctl: run: the front end was still reconnecting to the instrument after 2 s: "
              "program ended; the final setpoint could not be set (the front end said: not "
              "connected to an instrument)");
    ::unlink(program.c_str());
}

// An instrument that comes back from a line fault as a meter: the front end refuses the program's
// next setpoint, and the program ends at once with its words rather than waiting out --wait; the
// final value is refused alike and said once.
TEST_F(AppTarget, ASetpointTheFrontEndRefusesEndsTheProgramWithItsWords) {
    ASSERT_NO_FATAL_FAILURE(StartFrontEnd({"--headless"}));
    const std::string program = runtime_ + "/program.csv";
    // A step every tick: there is always a setpoint to refuse.
    std::ofstream(program) << "1,20%\n600,90%,ramp\n";
    CtlProcess ctl({"run", "app", program}, true);
    ASSERT_TRUE(WaitForCommand("V5=20.000000"));
    sim_.SetRegister("S64", "0");  // the product word, read again on reconnecting
    sim_.SilenceFor(2s);
    const std::vector<std::string> lines = ctl.AllLines(60s);
    EXPECT_EQ(ctl.Wait(30s), 1);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              "k740ctl: run: the front end refused the setpoint: the instrument is a meter: it has "
              "no setpoint: program ended; the final setpoint could not be set")
        << ::testing::PrintToString(lines);
    ::unlink(program.c_str());
}

// An instrument left beyond its full scale by hand: a ramp through the front end starts from
// its setpoint brought into range, and nothing above 100 % is sent.
TEST_F(AppTarget, ARampFromASetpointBeyondTheRangeStartsInRange) {
    ASSERT_NO_FATAL_FAILURE(StartFrontEnd());
    sim_.SetRegister("V5", "150");
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!HasLine(RunCtl({"state", "app"}), "SetPoint: 150.000000")) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the front end never saw 150";
        std::this_thread::sleep_for(100ms);
    }
    const std::string program = runtime_ + "/program.csv";
    std::ofstream(program) << "2,0%,ramp\n";
    sim_.ClearReceived();
    const CtlRun run = RunCtl({"run", "app", program});
    ::unlink(program.c_str());
    EXPECT_EQ(run.Status, 0) << ::testing::PrintToString(run.Lines);
    ASSERT_TRUE(WaitForCommand("V5=0.000000"));
    const std::vector<std::string> sent = SetpointsSent(sim_.ReceivedCommands());
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), "V5=100.000000");
    for (const std::string& command : sent) {
        EXPECT_LE(std::strtod(command.c_str() + 3, nullptr), 100.0) << command;
    }
}

// A front end that cannot serve: one stopped (it takes the connection but never answers) is
// given up after 5 s; the socket of one that was killed is refused, and removed once found.
TEST_F(AppTarget, AFrontEndThatCannotServeIsGivenUpClearly) {
    ASSERT_NO_FATAL_FAILURE(StartFrontEnd());
    const std::string socket = runtime_ + "/k740/app-" + std::to_string(frontEnd_) + ".sock";
    struct Case {
        int signal;
        std::string said;
        bool socketStays;
    };
    const Case cases[] = {
        {SIGSTOP, "k740ctl: state: the front end at " + socket + " does not answer", true},
        {SIGKILL, "k740ctl: state: no running front end (k740) found", false},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(::access(socket.c_str(), F_OK), 0) << c.signal;
        ::kill(frontEnd_, c.signal);
        if (c.signal == SIGKILL) {
            ::waitpid(frontEnd_, nullptr, 0);
            frontEnd_ = -1;
        }
        CtlProcess ctl({"state", "app"}, true);
        const std::vector<std::string> lines = ctl.AllLines();
        // Well before the 15 s a request that waits for the instrument may take.
        EXPECT_EQ(ctl.Wait(12s), 3) << c.signal;
        EXPECT_EQ(lines, std::vector<std::string>{c.said}) << c.signal;
        EXPECT_EQ(::access(socket.c_str(), F_OK) == 0, c.socketStays) << c.signal;
        if (frontEnd_ > 0) {
            ::kill(frontEnd_, SIGCONT);
        }
    }
}

// A front end of the test's own on a socket, for what the real one says only in a race: it
// answers each request line with the line `answer` gives, and keeps the requests.
class ScriptedFrontEnd {
  public:
    using Answer = std::function<std::string(const std::string& request)>;

    ScriptedFrontEnd(std::string path, Answer answer)
        : path_(std::move(path)), answer_(std::move(answer)) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        ::unlink(path_.c_str());
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listener_, 4) == 0) {
            thread_ = std::thread([this] { Serve(); });
        }
    }
    ~ScriptedFrontEnd() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        ::close(listener_);
        ::unlink(path_.c_str());
    }
    ScriptedFrontEnd(const ScriptedFrontEnd&) = delete;
    ScriptedFrontEnd& operator=(const ScriptedFrontEnd&) = delete;

    std::vector<std::string> Requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

  private:
    // One client at a time, as k740ctl is: a new connection replaces the last.
    void Serve() {
        int client = -1;
        std::string input;
        while (!stop_) {
            pollfd ready[2] = {{listener_, POLLIN, 0}, {client, POLLIN, 0}};
            if (::poll(ready, client >= 0 ? 2 : 1, 50) <= 0) {
                continue;
            }
            if ((ready[0].revents & POLLIN) != 0) {
                if (client >= 0) {
                    ::close(client);
                }
                client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                input.clear();
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) {
                ::close(client);
                client = -1;
                continue;
            }
            input.append(buffer, static_cast<size_t>(n));
            for (size_t end; (end = input.find('\n')) != std::string::npos;) {
                const std::string request = input.substr(0, end);
                input.erase(0, end + 1);
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    requests_.push_back(request);
                }
                const std::string reply = answer_(request) + "\n";
                ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
        }
        if (client >= 0) {
            ::close(client);
        }
    }

    std::string path_;
    Answer answer_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

// A connected controller of full scale 10 SLM, as the front end's state tells it.
constexpr const char* kScriptedState =
    R"({"ok":true,"version":4,"state":{"connection":"connected","watching":false,)"
    R"("controller":true,"port":"/dev/scripted","full_scale":10,"units":"SLM",)"
    R"("setpoint_percent":0,"flow_percent":0}})";

bool IsSetpointRequest(const std::string& request) {
    return request.find(R"("op":"setpoint")") != std::string::npos;
}

// k740ctl's lines to its end, however long it is quiet meanwhile (a busy front end is asked
// again for 10 s), and its exit status.
CtlRun RunCtlToTheEnd(const std::vector<std::string>& arguments) {
    CtlProcess ctl(arguments, true);
    CtlRun run;
    run.Lines = ctl.AllLines(60s);
    run.Status = ctl.Wait(60s);
    return run;
}

// What the front end says of a setpoint it does not take reaches the script in its own words,
// with exit 1: a refusal at once, a busy front end asked again until it takes it or its reply
// wait is over.
TEST(AppTargetWords, ASetpointTheFrontEndDoesNotTakeIsToldInItsWords) {
    struct Case {
        const char* what;
        std::vector<std::string> setpointReplies;  // in turn; the last one repeats
        int exitStatus;
        std::string said;  // the last line
        size_t fewestAsked;
        size_t mostAsked;
    };
    const std::string busy =
        R"({"ok":false,"kind":"busy","error":"busy: the instrument's request queue is full; not sent"})";
    const std::string taken = R"({"ok":true,"setpoint_percent":50})";
    const Case cases[] = {
        {"refused",
         {R"({"ok":false,"kind":"refused","error":"the instrument is a meter: it has no setpoint"})"},
         1,
         "k740ctl: setpoint: the instrument is a meter: it has no setpoint",
         1,
         1},
        {"not connected",
         {R"({"ok":false,"kind":"not_connected","error":"not connected to an instrument"})"},
         1,
         "k740ctl: setpoint: not connected to an instrument",
         1,
         1},
        {"no reply",
         {R"({"ok":false,"kind":"no_reply","error":"no reply from the instrument"})"},
         1,
         "k740ctl: setpoint: no reply from the instrument",
         1,
         1},
        {"busy, then taken", {busy, busy, taken}, 0, "setpoint 5.00 SLM (50.0 %)", 3, 3},
        // A few times a second for 10 s.
        {"busy throughout",
         {busy},
         1,
         "k740ctl: setpoint: busy: the instrument's request queue is full; not sent",
         10,
         100},
    };
    const std::string path = testing::TempDir() + "k740-scripted-" + std::to_string(::getpid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<size_t> asked{0};
        ScriptedFrontEnd frontEnd(path, [&](const std::string& request) {
            if (!IsSetpointRequest(request)) {
                return std::string(kScriptedState);
            }
            const size_t turn = std::min(asked++, c.setpointReplies.size() - 1);
            return c.setpointReplies[turn];
        });
        const auto started = std::chrono::steady_clock::now();
        const CtlRun run = RunCtlToTheEnd({"setpoint", "unix:" + path, "50%"});
        EXPECT_EQ(run.Status, c.exitStatus) << ::testing::PrintToString(run.Lines);
        ASSERT_FALSE(run.Lines.empty());
        EXPECT_EQ(run.Lines.back(), c.said);
        EXPECT_GE(asked, c.fewestAsked);
        EXPECT_LE(asked, c.mostAsked);
        if (c.said.find("busy") != std::string::npos) {
            EXPECT_GE(std::chrono::steady_clock::now() - started, 9s);  // its reply wait, 10 s
        }
    }
}

// A program whose setpoint the front end refuses ends at once with its words, and the final
// value is still sent (refused too here: it is not waited for); one the front end cannot pass
// on for want of an instrument is waited for within --wait, and the last line gives its words.
TEST(AppTargetWords, AProgramEndsWithTheFrontEndsWords) {
    struct Case {
        const char* what;
        std::string refusal;  // the reply to every setpoint after the first
        int exitStatus;
        std::string said;
        std::chrono::seconds longest;
    };
    const Case cases[] = {
        {"refused",
         R"({"ok":false,"kind":"refused","error":"the instrument is a meter: it has no setpoint"})",
         1,
         "k740ctl: run: the front end refused the setpoint: the instrument is a meter: it has no "
         "setpoint: program ended; the final setpoint could not be set",
         20s},
        {"not connected",
         R"({"ok":false,"kind":"not_connected","error":"not connected to an instrument"})", 1,
         "k740ctl: run: the instrument did not answer again within 2 s (the front end said: not "
         "connected to an instrument): program ended; the final setpoint could not be set",
         60s},
    };
    const std::string path = testing::TempDir() + "k740-scripted-" + std::to_string(::getpid());
    const std::string program = path + ".csv";
    // A long program: only a refusal ends it soon.
    std::ofstream(program) << "1,20%\n600,30%\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<size_t> asked{0};
        ScriptedFrontEnd frontEnd(path, [&](const std::string& request) {
            if (!IsSetpointRequest(request)) {
                return std::string(kScriptedState);
            }
            return asked++ == 0 ? std::string(R"({"ok":true,"setpoint_percent":20})") : c.refusal;
        });
        const auto started = std::chrono::steady_clock::now();
        const CtlRun run = RunCtlToTheEnd({"run", "unix:" + path, program, "--wait", "2"});
        EXPECT_LT(std::chrono::steady_clock::now() - started, c.longest);
        EXPECT_EQ(run.Status, c.exitStatus) << ::testing::PrintToString(run.Lines);
        ASSERT_FALSE(run.Lines.empty());
        EXPECT_EQ(run.Lines.back(), c.said);
        // The first setpoint, the refused one and the final value at least.
        std::vector<std::string> setpoints;
        for (const std::string& request : frontEnd.Requests()) {
            if (IsSetpointRequest(request)) {
                setpoints.push_back(request);
            }
        }
        ASSERT_GE(setpoints.size(), 3u) << ::testing::PrintToString(setpoints);
        EXPECT_NE(setpoints.back().find(R"("percent":0)"), std::string::npos) << setpoints.back();
    }
    ::unlink(program.c_str());
}

}  // namespace
