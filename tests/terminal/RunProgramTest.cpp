// k740ctl setpoint and run against the simulated instrument (full scale 10): what reaches the
// instrument as "V5=", in which order, and that every ending leaves the final setpoint and the
// instrument at its own rate.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ctl/RunProgram.h"
#include "ctl/SetpointProgram.h"
#include "ctl/StopSignals.h"
#include "sim/SimInstrument.h"
#include "support/CtlProcess.h"
#include "support/FinishedRun.h"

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

// The simulated instrument takes the last command of a disconnection in its own time.
bool BackAtItsOwnRate(const sim::SimInstrument& instrument) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (instrument.CurrentBaud() != kStartBaud) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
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
        for (const char* name : {"/program.csv", "/flow.csv", "/fifo.csv"}) {
            std::remove((folder_ + name).c_str());
        }
        rmdir(folder_.c_str());
    }

    std::string WriteProgram(const std::string& text) const {
        const std::string path = folder_ + "/program.csv";
        std::ofstream(path) << text;
        return path;
    }

    bool BackAtItsOwnRate() const { return ::BackAtItsOwnRate(instrument_); }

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

// The setpoint rule on k740ctl's own link: what reaches the instrument, or that nothing does, and
// the reason given. Arguments are read the same in every locale: a comma is not a number.
TEST_F(RunCommand, OneSetpointIsHeldToTheSetpointRule) {
    struct Case {
        const char* value;
        const char* fullScale;
        int exitStatus;
        std::vector<double> sent;
        const char* said;  // the last line, standard error included
    };
    constexpr const char* kUnitsRange =
        "k740ctl: setpoint: The setpoint must be between 0 and "
        "10.00 SLM.";
    const std::string nines(38, '9');
    const Case cases[] = {
        {"5", "10.0", 0, {50.0}, "setpoint 5.00 SLM (50.0 %)"},
        {"25%", "10.0", 0, {25.0}, "setpoint 2.50 SLM (25.0 %)"},
        {"0", "10.0", 0, {0.0}, "setpoint 0.00 SLM (0.0 %)"},
        {"10", "10.0", 0, {100.0}, "setpoint 10.00 SLM (100.0 %)"},
        {"100%", "10.0", 0, {100.0}, "setpoint 10.00 SLM (100.0 %)"},
        {"15", "10.0", 1, {}, kUnitsRange},
        {"10.001", "10.0", 1, {}, kUnitsRange},
        {"150%", "10.0", 1, {}, "k740ctl: setpoint: The setpoint must be between 0 and 100 %."},
        {"-1", "10.0", 1, {}, kUnitsRange},
        {nines.c_str(), "10.0", 1, {}, kUnitsRange},
        {"1e309", "10.0", 1, {}, kUnitsRange},
        {"5",
         "0.0",
         1,
         {},
         "k740ctl: setpoint: The setpoint cannot be taken in SLM: the full scale is not known. "
         "Give it in percent."},
        {"40%", "0.0", 0, {40.0}, "setpoint 40.0 %"},
        {"", "10.0", 2, {}, nullptr},
        {"xyz", "10.0", 2, {}, nullptr},
        {"1,500", "10.0", 2, {}, nullptr},
        {"2,5", "10.0", 2, {}, nullptr},
        {"0x10%", "10.0", 2, {}, nullptr},
    };
    for (const Case& c : cases) {
        instrument_.SetRegister("GI118", c.fullScale);  // the active gas 1's range
        instrument_.ClearReceived();
        CtlProcess ctl({"setpoint", instrument_.PortPath(), c.value}, true);
        const std::vector<std::string> lines = ctl.AllLines();
        EXPECT_EQ(ctl.Wait(30s), c.exitStatus) << c.value;
        EXPECT_EQ(SetpointsSent(instrument_.ReceivedCommands()), c.sent) << c.value;
        if (c.said != nullptr) {
            ASSERT_FALSE(lines.empty()) << c.value;
            EXPECT_EQ(lines.back(), c.said) << c.value;
        }
        EXPECT_TRUE(BackAtItsOwnRate());
    }
}

// The user's gas (0) has its range in record 9, except on the legacy model, whose gas 0 is
// record 0 like any other: k740ctl reads the record the front end reads.
TEST(RunCommandRange, TheActiveRangeComesFromTheRecordTheModelKeepsItIn) {
    struct Case {
        const char* identity;
        const char* sent;
    };
    for (const Case& c : {Case{"KORVANE 740B V1.01 SN 000123", "V5=25.000000"},
                          Case{"KORVANE 740 V3 SN 000123", "V5=50.000000"}}) {
        sim::SimOptions options;
        options.Identity = c.identity;
        sim::SimInstrument instrument(options);
        ASSERT_TRUE(instrument.Start());
        instrument.SetRegister("S6", "0");
        instrument.SetRegister("GI018", "10.0");
        instrument.SetRegister("GI918", "20.0");
        ASSERT_EQ(std::strtod(instrument.Register("GI918").c_str(), nullptr), 20.0);
        CtlProcess ctl({"setpoint", instrument.PortPath(), "5"}, true);
        ctl.AllLines();
        EXPECT_EQ(ctl.Wait(30s), 0) << c.identity;
        const std::vector<std::string> received = instrument.ReceivedCommands();
        EXPECT_NE(std::find(received.begin(), received.end(), c.sent), received.end())
            << c.identity;
    }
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
    EXPECT_EQ(lines.back(), "program done; setpoint left at 10.00 % (given back its own rate)");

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

// Every stop signal a terminal, a session's end or a service manager sends is taken alike.
TEST_F(RunCommand, EveryStopSignalLeavesTheFinalSetpointAndGivesTheInstrumentBack) {
    const std::string program = WriteProgram("600,30%\n");
    for (const int stop : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        instrument_.ClearReceived();
        CtlProcess ctl({"run", instrument_.PortPath(), program, "--final", "5%"});
        ASSERT_TRUE(WaitForSetpoint("V5=30.000000")) << stop;
        ctl.Signal(stop);
        const std::vector<std::string> lines = ctl.AllLines();
        EXPECT_EQ(ctl.Wait(30s), 130) << stop;
        ASSERT_FALSE(lines.empty()) << stop;
        EXPECT_EQ(lines.back(),
                  "program stopped; setpoint left at 5.00 % (given back its own rate)")
            << stop;
        EXPECT_EQ(SetpointsSent(instrument_.ReceivedCommands()).back(), 5.0) << stop;
        EXPECT_TRUE(BackAtItsOwnRate()) << stop;
    }
}

// An instrument that does not answer again within the outage wait ends the program, and the
// last line says so and what was left undone.
TEST_F(RunCommand, ALostConnectionEndsTheProgramWithAClearMessage) {
    const std::string program = WriteProgram("600,30%\n");
    CtlProcess ctl({"run", instrument_.PortPath(), program, "--wait", "2"}, true);
    ASSERT_TRUE(WaitForSetpoint("V5=30.000000"));
    instrument_.SilenceFor(60s);
    const std::vector<std::string> lines = ctl.AllLines();
    EXPECT_EQ(ctl.Wait(60s), 1);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              "k740ctl: run: the instrument did not answer again within 2 s: program ended; the "
              "final setpoint could not be set (not given back its own rate)");
}

// The lines k740ctl writes until it ends, however long it is silent meanwhile.
std::vector<std::string> LinesUntilTheEnd(CtlProcess& ctl) {
    std::vector<std::string> lines;
    for (std::string line; ctl.ReadLine(&line, 120s);) {
        lines.push_back(line);
    }
    return lines;
}

// The commands received after the first probe for the instrument ("2"): what it was sent once the
// link looked for it again after a fault.
std::vector<std::string> AfterTheFirstProbe(const std::vector<std::string>& received) {
    const auto probe = std::find(received.begin(), received.end(), "2");
    return probe == received.end() ? std::vector<std::string>()
                                   : std::vector<std::string>(probe + 1, received.end());
}

// A fault in the middle of a ramp that lasts past the program's end (a silence, and a hang-up
// whose port vanishes and comes back): once the line answers again, the final value is the first
// and only setpoint the instrument is sent, and it is given back its own rate.
TEST_F(RunCommand, AnOutagePastTheEndLeavesTheFinalValueFirstOnceTheLineAnswers) {
    struct Case {
        const char* what;
        const char* program;  // the step waited for is "V5=14.000000", mid-ramp in each
        std::function<void(sim::SimInstrument&)> fault;
    };
    const Case cases[] = {
        {"silence", "3,10%\n10,50%,ramp\n", [](sim::SimInstrument& s) { s.SilenceFor(15s); }},
        {"hang-up", "1,10%\n2,50%,ramp\n", [](sim::SimInstrument& s) { s.HangUp(4s); }},
    };
    for (const Case& c : cases) {
        // A port name that outlives the pseudo-terminal behind it, as a device's does.
        sim::SimOptions options;
        options.LinkPath = folder_ + "/port";
        sim::SimInstrument instrument(options);
        ASSERT_TRUE(instrument.Start()) << c.what;
        CtlProcess ctl({"run", options.LinkPath, WriteProgram(c.program), "--final", "5%"}, true);
        ASSERT_TRUE(instrument.WaitForCommand("V5=14.000000", 30s)) << c.what;
        instrument.ClearReceived();
        c.fault(instrument);
        const std::vector<std::string> lines = LinesUntilTheEnd(ctl);
        EXPECT_EQ(ctl.Wait(30s), 0) << c.what;
        ASSERT_FALSE(lines.empty()) << c.what;
        EXPECT_EQ(lines.back(),
                  "program done; setpoint left at 5.00 % once the instrument answered again "
                  "(given back its own rate)")
            << c.what;
        const std::vector<std::string> received = instrument.ReceivedCommands();
        EXPECT_EQ(SetpointsSent(AfterTheFirstProbe(received)), std::vector<double>{5.0})
            << c.what << ": " << ::testing::PrintToString(received);
        ASSERT_FALSE(SetpointsSent(received).empty()) << c.what;
        EXPECT_EQ(SetpointsSent(received).back(), 5.0) << c.what;
        EXPECT_TRUE(::BackAtItsOwnRate(instrument)) << c.what;
        instrument.Stop();
        std::remove(options.LinkPath.c_str());
    }
}

// The wait for the final value through a silence: a stop signal during it keeps waiting, and the
// final value is set once the line answers; a second one gives up at once.
TEST_F(RunCommand, AStopDuringTheWaitKeepsWaitingAndASecondGivesUp) {
    struct Case {
        bool secondStop;  // else the line answers again
        int exitStatus;
        const char* said;
        double lastSent;
    };
    const Case cases[] = {
        {false, 130,
         "program stopped; setpoint left at 5.00 % once the instrument answered again (given back "
         "its own rate)",
         5.0},
        {true, 1,
         "k740ctl: run: program stopped; the final setpoint could not be set: given up on a "
         "second stop signal (not given back its own rate)",
         30.0},
    };
    const std::string program = WriteProgram("3,30%\n");
    for (const Case& c : cases) {
        instrument_.ClearReceived();
        CtlProcess ctl({"run", instrument_.PortPath(), program, "--final", "5%"}, true);
        ASSERT_TRUE(WaitForSetpoint("V5=30.000000"));
        instrument_.SilenceFor(600s);
        std::vector<std::string> lines;
        const auto until = [&](const char* start) {
            for (std::string line; ctl.ReadLine(&line, 60s);) {
                lines.push_back(line);
                if (line.starts_with(start)) {
                    return true;
                }
            }
            return false;
        };
        // The program ends in the silence: the wait for the final value begins.
        ASSERT_TRUE(until("waiting up to ")) << ::testing::PrintToString(lines);
        ctl.Signal(SIGINT);
        ASSERT_TRUE(until("stop signal: still waiting")) << ::testing::PrintToString(lines);
        if (c.secondStop) {
            ctl.Signal(SIGTERM);
        } else {
            instrument_.SilenceFor(0ms);
        }
        const std::vector<std::string> rest = LinesUntilTheEnd(ctl);
        lines.insert(lines.end(), rest.begin(), rest.end());
        EXPECT_EQ(ctl.Wait(30s), c.exitStatus) << c.said;
        EXPECT_EQ(lines.back(), c.said);
        instrument_.SilenceFor(0ms);
        const std::vector<double> sent = SetpointsSent(instrument_.ReceivedCommands());
        ASSERT_FALSE(sent.empty()) << c.said;
        EXPECT_EQ(sent.back(), c.lastSent) << c.said;
    }
}

TEST_F(RunCommand, ABadProgramOrOneBeyondTheRangeSendsNothing) {
    struct Case {
        const char* program;
        int exitStatus;
        const char* message;
    };
    const Case cases[] = {
        {"1,20%\n2,x\n", 2, "line 2: SETPOINT must be a number, in units or with %"},
        {"1,20%\n\n2,11,ramp\n", 1,
         "k740ctl: run: line 3: The setpoint must be between 0 and 10.00 SLM."},
        {"1,20%\n2,-1\n", 1, "k740ctl: run: line 2: The setpoint must be between 0 and 10.00 SLM."},
        {"1,150%\n", 1, "k740ctl: run: line 1: The setpoint must be between 0 and 100 %."},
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

// Every V5= a program sends, in order: a ramp's steps are on the 200 ms grid and the ramp ends on
// its target, whether another row or the final setpoint follows it.
TEST_F(RunCommand, RampsSendTheirExactStepsAndEndOnTheirTarget) {
    const std::vector<std::string> ramp = {"V5=20.000000", "V5=24.000000", "V5=28.000000",
                                           "V5=32.000000", "V5=36.000000", "V5=40.000000",
                                           "V5=44.000000", "V5=48.000000", "V5=52.000000",
                                           "V5=56.000000", "V5=60.000000"};
    struct Case {
        const char* program;
        std::vector<std::string> after;  // after the ramp, the final setpoint (0) included
    };
    const Case cases[] = {
        {"1,20%\n2,60%,ramp\n1,10%\n", {"V5=10.000000", "V5=0.000000"}},
        {"1,20%\n2,60%,ramp\n", {"V5=0.000000"}},
    };
    for (const Case& c : cases) {
        instrument_.ClearReceived();
        CtlProcess ctl({"run", instrument_.PortPath(), WriteProgram(c.program)});
        ctl.AllLines();
        ASSERT_EQ(ctl.Wait(60s), 0) << c.program;
        std::vector<std::string> sent;
        for (const std::string& command : instrument_.ReceivedCommands()) {
            if (command.rfind("V5=", 0) == 0) {
                sent.push_back(command);
            }
        }
        std::vector<std::string> expected = ramp;
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(sent, expected) << c.program;
    }
}

// A program started over an instrument left beyond the full scale by hand: the ramp starts from
// the setpoint brought into range, and nothing above 100 % is ever sent.
TEST_F(RunCommand, ARampFromASetpointBeyondTheRangeStartsInRange) {
    instrument_.SetRegister("V5", "150");
    CtlProcess ctl({"run", instrument_.PortPath(), WriteProgram("2,0%,ramp\n")});
    ctl.AllLines();
    ASSERT_EQ(ctl.Wait(30s), 0);
    const std::vector<double> sent = SetpointsSent(instrument_.ReceivedCommands());
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), 100.0);
    EXPECT_LE(*std::max_element(sent.begin(), sent.end()), 100.0) << ::testing::PrintToString(sent);
    EXPECT_EQ(sent.back(), 0.0);
}

// A whole flow-log row: "MM/DD/YYYY,HH:MM:SS.mmm,FLOW" with six decimals, shaped as the
// pattern says (9 a digit, ~ an optional minus, + one digit or more). Checked by hand: GCC 12
// warns falsely inside std::regex under the address sanitizer.
bool IsWholeRow(const std::string& row) {
    const std::string pattern = "99/99/9999,99:99:99.999,~+.999999";
    size_t at = 0;
    const auto digit = [&] {
        return at < row.size() && std::isdigit(static_cast<unsigned char>(row[at]));
    };
    for (const char want : pattern) {
        if (want == '9') {
            if (!digit()) {
                return false;
            }
            ++at;
        } else if (want == '~') {
            at += at < row.size() && row[at] == '-' ? 1 : 0;
        } else if (want == '+') {
            if (!digit()) {
                return false;
            }
            while (digit()) {
                ++at;
            }
        } else if (at >= row.size() || row[at++] != want) {
            return false;
        }
    }
    return at == row.size();
}

// The log's rows, after its header, each checked to be a whole row.
std::vector<std::string> LogRows(const std::string& path, std::string* header) {
    const std::string text = ReadWholeFile(path);
    std::vector<std::string> rows;
    std::stringstream lines(text);
    std::getline(lines, *header);
    for (std::string row; std::getline(lines, row);) {
        EXPECT_TRUE(IsWholeRow(row)) << "not a whole row: " << row;
        rows.push_back(row);
    }
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "the file ends inside a row";
    return rows;
}

// k740ctl run as on a disk with only `room` bytes left: a write beyond fails ("File too large"
// from the file size limit it starts with, which it takes over from here).
std::unique_ptr<CtlProcess> StartWithRoom(const std::vector<std::string>& arguments, rlim_t room) {
    rlimit own{};
    getrlimit(RLIMIT_FSIZE, &own);
    const rlimit limited{room, own.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limited);
    auto ctl = std::make_unique<CtlProcess>(arguments, true);
    setrlimit(RLIMIT_FSIZE, &own);
    return ctl;
}

// A disk that is full from the start, and one that fills mid-program: the run ends with a clear
// line and its own exit status, the file keeps only whole rows, and the setpoint is left at the
// final value.
TEST_F(RunCommand, ALogThatCannotBeWrittenEndsTheRunClearly) {
    constexpr rlim_t kHeaderBytes = 46;  // "Date, Time, Flow Rate, Log Interval: 200 Msec\n"
    struct Case {
        const char* what;
        rlim_t room;
        bool fileKept;
        const char* said;  // after "k740ctl: run: cannot write the log FILE: File too large"
    };
    const Case cases[] = {
        // One byte, not none: the thread sanitizer's runtime writes a file of its own at start-up
        // and is killed by the limit before the program can ignore the signal.
        {"full from the start", 1, false, ""},
        // Room for three rows and most of a fourth, whatever the flow's digits.
        {"filling mid-program", kHeaderBytes + 120, true,
         ": program ended; setpoint left at 5.00 % (given back its own rate)"},
    };
    const std::string log = folder_ + "/flow.csv";
    for (const Case& c : cases) {
        std::remove(log.c_str());
        instrument_.ClearReceived();
        const auto ctl = StartWithRoom({"run", instrument_.PortPath(), WriteProgram("600,30%\n"),
                                        "--final", "5%", "--log", log},
                                       c.room);
        const std::vector<std::string> lines = ctl->AllLines();
        EXPECT_EQ(ctl->Wait(30s), 4) << c.what;
        ASSERT_FALSE(lines.empty()) << c.what;
        EXPECT_EQ(lines.back(),
                  "k740ctl: run: cannot write the log " + log + ": File too large" + c.said)
            << c.what;
        const std::vector<double> sent = SetpointsSent(instrument_.ReceivedCommands());
        struct stat status {};
        EXPECT_EQ(stat(log.c_str(), &status) == 0, c.fileKept) << c.what;
        if (!c.fileKept) {
            EXPECT_TRUE(sent.empty()) << c.what;
            continue;
        }
        EXPECT_EQ(sent, (std::vector<double>{30.0, 5.0})) << c.what;
        std::string header;
        EXPECT_EQ(LogRows(log, &header).size(), 3u) << c.what;
        EXPECT_EQ(header, "Date, Time, Flow Rate, Log Interval: 200 Msec");
        EXPECT_TRUE(BackAtItsOwnRate());
    }
}

// What is given as the program: a byte-order mark is no part of a row; only a regular file is
// read, so that a FIFO or a folder is refused at once instead of holding the command up.
TEST_F(RunCommand, TheProgramIsARegularFileAndMayBeginWithAByteOrderMark) {
    const std::string fifo = folder_ + "/fifo.csv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string program;
        int exitStatus;
        std::string said;  // the last line
    };
    const Case cases[] = {
        {WriteProgram("\xEF\xBB\xBF"
                      "1,20%\n"),
         0, "program done; setpoint left at 0.00 % (given back its own rate)"},
        {fifo, 2, "k740ctl: run: the program " + fifo + " is not a regular file"},
        {folder_, 2, "k740ctl: run: the program " + folder_ + " is not a regular file"},
    };
    for (const Case& c : cases) {
        instrument_.ClearReceived();
        CtlProcess ctl({"run", instrument_.PortPath(), c.program}, true);
        const std::vector<std::string> lines = ctl.AllLines();
        EXPECT_EQ(ctl.Wait(30s), c.exitStatus) << c.program;
        ASSERT_FALSE(lines.empty()) << c.program;
        EXPECT_EQ(lines.back(), c.said);
        const std::vector<double> expected =
            c.exitStatus == 0 ? std::vector<double>{20.0, 0.0} : std::vector<double>{};
        EXPECT_EQ(SetpointsSent(instrument_.ReceivedCommands()), expected) << c.program;
    }
}

// Two simulated instruments driven by one program, each named by its port in the program's
// first row.
class RunSeveral : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(a_.Start());
        ASSERT_TRUE(b_.Start());
        char folder[] = "/tmp/k740-several-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
    }
    void TearDown() override {
        for (const char* name : {"/program.csv", "/flow.csv"}) {
            std::remove((folder_ + name).c_str());
        }
        rmdir(folder_.c_str());
    }

    // The program with its first row naming both instruments.
    std::string WriteProgram(const std::string& rows) const { return WriteProgram(a_, b_, rows); }
    std::string WriteProgram(const sim::SimInstrument& a, const sim::SimInstrument& b,
                             const std::string& rows) const {
        const std::string path = folder_ + "/program.csv";
        std::ofstream(path) << "seconds," << a.PortPath() << "," << b.PortPath() << "\n" << rows;
        return path;
    }

    static std::vector<std::string> SetpointCommands(const sim::SimInstrument& instrument) {
        std::vector<std::string> sent;
        for (const std::string& command : instrument.ReceivedCommands()) {
            if (command.rfind("V5=", 0) == 0) {
                sent.push_back(command);
            }
        }
        return sent;
    }

    sim::SimInstrument a_;
    sim::SimInstrument b_;
    std::string folder_;
};

// A ramp on each: up on one, down on the other, so that the setpoints of one slot add up to 100.
// At full speed each sends every step of the 200 ms grid; with one instrument slowed to several
// ticks an exchange, both skip the same slots, since neither runs ahead of the other.
TEST_F(RunSeveral, RampsOnTwoInstrumentsStayInStep) {
    const std::string program = WriteProgram("1,20%,80%\n2,60%~,40%~\n");
    const std::string log = folder_ + "/flow.csv";
    for (const bool slowed : {false, true}) {
        std::remove(log.c_str());
        a_.ClearReceived();
        b_.ClearReceived();
        CtlProcess ctl({"run", program, "--final", "0,5%", "--log", log}, true);
        if (slowed) {
            ASSERT_TRUE(b_.WaitForCommand("V5=80.000000", 30s));
            b_.SetCharacterPause(20ms);
        }
        const std::vector<std::string> lines = ctl.AllLines();
        ASSERT_EQ(ctl.Wait(60s), 0) << ::testing::PrintToString(lines);
        b_.SetCharacterPause(0ms);
        EXPECT_EQ(lines.back(), "program done; setpoint left at 0.00 % on " + a_.PortPath() +
                                    " (given back its own rate), setpoint left at 5.00 % on " +
                                    b_.PortPath() + " (given back its own rate)");
        std::vector<std::string> up = SetpointCommands(a_);
        std::vector<std::string> down = SetpointCommands(b_);
        ASSERT_FALSE(up.empty());
        ASSERT_FALSE(down.empty());
        EXPECT_EQ(up.back(), "V5=0.000000");  // the final values
        EXPECT_EQ(down.back(), "V5=5.000000");
        up.pop_back();
        down.pop_back();
        if (!slowed) {
            EXPECT_EQ(up, (std::vector<std::string>{"V5=20.000000", "V5=24.000000", "V5=28.000000",
                                                    "V5=32.000000", "V5=36.000000", "V5=40.000000",
                                                    "V5=44.000000", "V5=48.000000", "V5=52.000000",
                                                    "V5=56.000000", "V5=60.000000"}));
            EXPECT_EQ(down, (std::vector<std::string>{
                                "V5=80.000000", "V5=76.000000", "V5=72.000000", "V5=68.000000",
                                "V5=64.000000", "V5=60.000000", "V5=56.000000", "V5=52.000000",
                                "V5=48.000000", "V5=44.000000", "V5=40.000000"}));
        }
        const std::vector<double> upValues = SetpointsSent(up);
        const std::vector<double> downValues = SetpointsSent(down);
        ASSERT_EQ(upValues.size(), downValues.size()) << slowed;
        for (size_t i = 0; i < upValues.size(); ++i) {
            EXPECT_NEAR(upValues[i] + downValues[i], 100.0, 1e-6) << slowed << " step " << i;
        }
        EXPECT_TRUE(BackAtItsOwnRate(a_));
        EXPECT_TRUE(BackAtItsOwnRate(b_));

        // A flow column per instrument, named in the header.
        std::stringstream rows(ReadWholeFile(log));
        std::string header;
        std::getline(rows, header);
        EXPECT_EQ(header, "Date, Time, Flow Rate " + a_.PortPath() + ", Flow Rate " +
                              b_.PortPath() + ", Log Interval: 200 Msec");
        int count = 0;
        for (std::string row; std::getline(rows, row); ++count) {
            const size_t last = row.rfind(',');
            ASSERT_NE(last, std::string::npos) << row;
            EXPECT_TRUE(IsWholeRow(row.substr(0, last))) << row;
            EXPECT_TRUE(
                IsWholeRow(row.substr(0, row.find(',', row.find(',') + 1)) + row.substr(last)))
                << row;
        }
        EXPECT_GE(count, 3) << slowed;
    }
}

// One instrument failing for longer than the outage wait ends the program for both, and both are
// left at their final values: one whose board states fail still takes its setpoint; one that went
// silent cannot, and says so.
TEST_F(RunSeveral, AFailureOfOneLeavesBothAtTheirFinalValues) {
    struct Case {
        const char* what;
        std::function<void(sim::SimInstrument&)> fault;
        bool takesFinal;  // the failing instrument still takes its final value
    };
    const Case cases[] = {
        {"failing readings", [](sim::SimInstrument& s) { s.CorruptNextChecksums(100000); }, true},
        {"silence", [](sim::SimInstrument& s) { s.SilenceFor(60s); }, false},
    };
    for (const Case& c : cases) {
        // Instruments of its own for each case: a fault outlasts it.
        sim::SimInstrument a;
        sim::SimInstrument b;
        ASSERT_TRUE(a.Start());
        ASSERT_TRUE(b.Start());
        CtlProcess ctl(
            {"run", WriteProgram(a, b, "600,30%,40%\n"), "--final", "5%,10%", "--wait", "2"}, true);
        ASSERT_TRUE(a.WaitForCommand("V5=30.000000", 30s)) << c.what;
        ASSERT_TRUE(b.WaitForCommand("V5=40.000000", 30s)) << c.what;
        c.fault(b);
        const std::vector<std::string> lines = ctl.AllLines();
        EXPECT_EQ(ctl.Wait(60s), 1) << c.what;
        ASSERT_FALSE(lines.empty()) << c.what;
        EXPECT_EQ(lines.back(),
                  "k740ctl: run: " + b.PortPath() +
                      ": the instrument did not answer again within 2 s: program ended; "
                      "setpoint left at 5.00 % on " +
                      a.PortPath() + " (given back its own rate), " +
                      (c.takesFinal ? "setpoint left at 10.00 % on " + b.PortPath() +
                                          " once the instrument answered again (given back its "
                                          "own rate)"
                                    : "the final setpoint could not be set on " + b.PortPath() +
                                          " (not given back its own rate)"))
            << c.what;
        EXPECT_EQ(SetpointsSent(SetpointCommands(a)), (std::vector<double>{30.0, 5.0})) << c.what;
        EXPECT_TRUE(BackAtItsOwnRate(a)) << c.what;
        if (c.takesFinal) {
            EXPECT_EQ(SetpointsSent(SetpointCommands(b)), (std::vector<double>{40.0, 10.0}));
            EXPECT_TRUE(BackAtItsOwnRate(b));
        }
    }
}

// One instrument silent for a while in the middle of a ramp: the other is sent no step meanwhile,
// both resume together at the program's setpoints of the moment once it answers, and both end at
// their final values.
TEST_F(RunSeveral, OneSilentInstrumentHoldsTheOtherAtItsSetpoint) {
    // Up on one and down on the other from 5 s, so that the setpoints of a slot add up to 100.
    CtlProcess ctl({"run", WriteProgram("5,20%,80%\n10,80%~,20%~\n"), "--final", "0,5%"}, true);
    ASSERT_TRUE(a_.WaitForCommand("V5=20.000000", 30s));
    ASSERT_TRUE(b_.WaitForCommand("V5=80.000000", 30s));
    // Before the ramps begin: no step is due to either while the silence starts.
    b_.SilenceFor(9s);
    a_.ClearReceived();
    b_.ClearReceived();
    std::vector<std::string> lines;
    for (std::string line; ctl.ReadLine(&line, 60s);) {
        lines.push_back(line);
    }
    ASSERT_EQ(ctl.Wait(30s), 0) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines.back(), "program done; setpoint left at 0.00 % on " + a_.PortPath() +
                                " (given back its own rate), setpoint left at 5.00 % on " +
                                b_.PortPath() + " (given back its own rate)");
    const std::vector<double> up = SetpointsSent(SetpointCommands(a_));
    const std::vector<double> down = SetpointsSent(SetpointCommands(b_));
    ASSERT_GE(up.size(), 2u) << ::testing::PrintToString(up);
    ASSERT_GE(down.size(), 2u) << ::testing::PrintToString(down);
    // The silence lasts until 9 s into the program at least, when the ramp up is at 44 %: a step
    // below that went out during the silence.
    EXPECT_GE(up.front(), 44.0) << ::testing::PrintToString(up);
    EXPECT_NEAR(up.front() + down.front(), 100.0, 1e-6)
        << ::testing::PrintToString(up) << ::testing::PrintToString(down);
    EXPECT_EQ(up.back(), 0.0);
    EXPECT_EQ(down.back(), 5.0);
    EXPECT_TRUE(BackAtItsOwnRate(a_));
    EXPECT_TRUE(BackAtItsOwnRate(b_));
}

// Both instruments are connected and asked before anything is sent: a row or a final value one
// of them refuses sends nothing to either, and the refusal names the instrument.
TEST_F(RunSeveral, ARefusalByOneInstrumentSendsNothingToEither) {
    a_.SetRegister("GI118", "50.0");  // the active gas's full scale; the other keeps 10
    struct Case {
        const char* rows;
        const char* finals;
        std::string said;  // after "k740ctl: run: B: "
    };
    const Case cases[] = {
        {"1,20,5\n2,20,11~\n", "0", "line 3: The setpoint must be between 0 and 10.00 SLM."},
        {"1,20,5\n", "20,15", "--final: The setpoint must be between 0 and 10.00 SLM."},
    };
    for (const Case& c : cases) {
        a_.ClearReceived();
        b_.ClearReceived();
        CtlProcess ctl({"run", WriteProgram(c.rows), "--final", c.finals}, true);
        const std::vector<std::string> lines = ctl.AllLines();
        EXPECT_EQ(ctl.Wait(30s), 1) << c.rows;
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines[0], "k740ctl: run: " + b_.PortPath() + ": " + c.said);
        EXPECT_TRUE(SetpointCommands(a_).empty()) << c.rows;
        EXPECT_TRUE(SetpointCommands(b_).empty()) << c.rows;
        EXPECT_TRUE(BackAtItsOwnRate(a_));
        EXPECT_TRUE(BackAtItsOwnRate(b_));
    }
}

// The command line's form and the program's agree, and --final has one value or one for each
// instrument; anything else is refused before any port is opened.
TEST_F(RunSeveral, TheCommandLineAndTheProgramAgreeOnTheForm) {
    const std::string several = WriteProgram("1,20%,30%\n");
    const std::string one = folder_ + "/flow.csv";  // a one-instrument program here
    std::ofstream(one) << "1,20%\n";
    struct Case {
        std::vector<std::string> arguments;
        std::string said;
    };
    const Case cases[] = {
        {{"run", one},
         "k740ctl: run: the program " + one +
             " names no instruments: its first row is seconds,PORT,PORT... (or give the port: "
             "k740ctl run PORT PROGRAM.csv)"},
        {{"run", a_.PortPath(), several},
         "k740ctl: run: the program " + several +
             " names its instruments: give it alone (k740ctl run PROGRAM.csv)"},
        {{"run", several, "--final", "1,2,3"},
         "k740ctl: run: --final gives one value, or one per instrument of " + several},
        {{"run", several, "--final", "1,"},
         "k740ctl: run: --final takes a number, in units or with %, or one per instrument, "
         "comma-separated"},
        {{"run", a_.PortPath(), one, "--final", "1,500"},
         "k740ctl: run: --final takes a number, in units or with %"},
        {{"run", several, "--wait", "-1"},
         "k740ctl: run: --wait takes whole seconds from 0 to 86400"},
        {{"run", a_.PortPath(), one, "--wait", "1.5"},
         "k740ctl: run: --wait takes whole seconds from 0 to 86400"},
        {{"run", a_.PortPath(), one, "--wait"}, "k740ctl: run: --wait needs a value"},
    };
    for (const Case& c : cases) {
        CtlProcess ctl(c.arguments, true);
        const std::vector<std::string> lines = ctl.AllLines();
        EXPECT_EQ(ctl.Wait(30s), 2) << c.said;
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines[0], c.said);
    }
    EXPECT_TRUE(SetpointCommands(a_).empty());
    EXPECT_TRUE(SetpointCommands(b_).empty());
}

// One instrument named in two columns, by the same name or by a link and the port it leads to,
// is refused before any port is opened, both columns named; the instrument is sent nothing.
TEST_F(RunSeveral, OneInstrumentInTwoColumnsIsRefusedBeforeAnyPortIsOpened) {
    const std::string link = folder_ + "/link";
    ASSERT_EQ(::symlink(a_.PortPath().c_str(), link.c_str()), 0);
    const std::string program = folder_ + "/program.csv";
    struct Case {
        std::string first;
        std::string second;
    };
    for (const Case& c : {Case{a_.PortPath(), a_.PortPath()}, Case{link, a_.PortPath()},
                          Case{a_.PortPath(), link}}) {
        std::ofstream(program) << "seconds," << c.first << "," << c.second << "\n1,20%,30%\n";
        CtlProcess ctl({"run", program}, true);
        const std::vector<std::string> lines = ctl.AllLines();
        EXPECT_EQ(ctl.Wait(30s), 2) << c.first << " " << c.second;
        EXPECT_EQ(lines, std::vector<std::string>{
                             "k740ctl: run: " + program + ": line 1: columns 1 (" + c.first +
                             ") and 2 (" + c.second + ") are the same instrument: name each once"});
    }
    std::remove(link.c_str());
    EXPECT_TRUE(a_.ReceivedCommands().empty());
}

// The time of a flow-log row, in milliseconds of its day: "MM/DD/YYYY,HH:MM:SS.mmm,...".
long RowTimeMs(const std::string& row) {
    const size_t time = row.find(',') + 1;
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int milliseconds = 0;
    if (std::sscanf(row.c_str() + time, "%d:%d:%d.%d", &hours, &minutes, &seconds, &milliseconds) !=
        4) {
        ADD_FAILURE() << "no time in " << row;
    }
    return ((hours * 60L + minutes) * 60L + seconds) * 1000L + milliseconds;
}

// An instrument whose every reading takes long, as on a slow line: what it is sent, and when.
class SlowTarget : public SetpointTarget {
  public:
    using Clock = std::chrono::steady_clock;
    struct Sent {
        Clock::duration At;  // from the first
        double Percent;
    };

    explicit SlowTarget(Clock::duration exchange) : exchange_(exchange) {}

    bool ReadStart(const char* /*command*/, InstrumentStart* start) override {
        start->Range = SetpointRange{10.0, "SLM", 2};
        start->SetpointPercent = 0.0;
        return true;
    }
    SetpointSent SendSetpoint(double percent) override {
        const auto now = Clock::now();
        if (sent_.empty()) {
            first_ = now;
        }
        sent_.push_back({now - first_, percent});
        return {};
    }
    bool ReadFlow(float* percent) override {
        std::this_thread::sleep_for(exchange_);
        *percent = 0.0f;
        return true;
    }
    const std::vector<Sent>& SentSetpoints() const { return sent_; }

  private:
    Clock::duration exchange_;
    Clock::time_point first_;
    std::vector<Sent> sent_;
};

// The program keeps its clock whatever the instrument's pace: with readings of 600 ms, a 6 s
// ramp still takes about 6 s, each setpoint is the program's of the moment it goes out (taking
// a tick per slot would make it 30 exchanges, 18 s, and the ramp a third as steep), and the log
// has a row for every 200 ms slot on the program's clock.
TEST(RunCommandClock, ASlowInstrumentDoesNotStretchTheProgram) {
    using namespace std::chrono;
    constexpr auto kExchange = 600ms;
    constexpr double kProgramSeconds = 6.0;
    constexpr double kPercentPerSecond = 10.0;  // 0 to 60 % over 6 s
    constexpr auto kLatestLag = 1500ms;         // an exchange, a tick and a busy machine's delay
    char made[] = "/tmp/k740-clock-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    RunOptions options;
    options.LogPath = std::string(made) + "/flow.csv";
    SlowTarget target(kExchange);
    const SetpointProgram program = ParseSetpointProgram("6,60%,ramp\n");
    ASSERT_EQ(program.Error, "");

    const auto started = steady_clock::now();
    RunOutcome outcome = RunOutcome::Refused;
    {
        StopSignalsHeld held;  // as k740ctl runs it
        outcome = RunProgram(target, program, options);
    }
    const auto took = steady_clock::now() - started;
    EXPECT_EQ(outcome, RunOutcome::Done);
    EXPECT_LT(took, 12s) << duration_cast<milliseconds>(took).count() << " ms";

    std::vector<SlowTarget::Sent> sent = target.SentSetpoints();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent.back().Percent, 0.0);  // the final value
    sent.pop_back();
    for (const SlowTarget::Sent& step : sent) {
        const double behind = duration<double>(step.At - kLatestLag).count();
        EXPECT_GE(step.Percent, kPercentPerSecond * std::min(behind, kProgramSeconds))
            << duration_cast<milliseconds>(step.At).count() << " ms";
    }

    std::stringstream text(ReadWholeFile(options.LogPath));
    std::string header;
    std::getline(text, header);
    std::vector<std::string> rows;
    for (std::string row; std::getline(text, row);) {
        rows.push_back(row);
    }
    ASSERT_EQ(rows.size(), static_cast<size_t>(kProgramSeconds / 0.2));
    // Each row on the program's 200 ms grid from the first, not at the pace of the readings nor
    // bunched at the end: a row late by a busy machine's delay is no fault.
    constexpr long kRowLateness = 1000;
    for (size_t k = 1; k < rows.size(); ++k) {
        const long offGrid =
            RowTimeMs(rows[k]) - RowTimeMs(rows.front()) - static_cast<long>(k) * 200;
        EXPECT_LE(std::labs(offGrid), kRowLateness) << "row " << k << ": " << rows[k];
    }
    std::remove(options.LogPath.c_str());
    rmdir(made);
}

// A silence on the line, for one instrument and for the second of two: the log writes a row every
// 200 ms through it, from a clock of its own, with the lost-flow value in the silent column and
// readings again after; the rows are those of the program's slots, no more, no fewer.
TEST(RunCommandLog, ASilenceIsMarkedRowByRowWithoutAGap) {
    constexpr double kProgramSeconds = 6.0;
    constexpr long kLongestGapMs = 500;
    char made[] = "/tmp/k740-log-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const std::string folder = made;
    const std::string programPath = folder + "/program.csv";
    const std::string log = folder + "/flow.csv";
    for (const int count : {1, 2}) {
        std::vector<std::unique_ptr<sim::SimInstrument>> instruments;
        for (int i = 0; i < count; ++i) {
            instruments.push_back(std::make_unique<sim::SimInstrument>());
            ASSERT_TRUE(instruments.back()->Start());
        }
        sim::SimInstrument& silent = *instruments.back();
        std::vector<std::string> arguments = {"run"};
        if (count == 1) {
            std::ofstream(programPath) << "6,30%\n";
            arguments.push_back(silent.PortPath());
        } else {
            std::ofstream(programPath) << "seconds," << instruments[0]->PortPath() << ","
                                       << silent.PortPath() << "\n6,30%,30%\n";
        }
        std::remove(log.c_str());
        arguments.insert(arguments.end(), {programPath, "--log", log});
        CtlProcess ctl(arguments, true);
        ASSERT_TRUE(silent.WaitForCommand("V5=30.000000", 30s)) << count;
        silent.SilenceFor(3s);
        const std::vector<std::string> lines = ctl.AllLines();
        ASSERT_EQ(ctl.Wait(30s), 0) << ::testing::PrintToString(lines);

        std::stringstream text(ReadWholeFile(log));
        std::string header;
        std::getline(text, header);
        std::vector<std::string> rows;
        for (std::string row; std::getline(text, row);) {
            rows.push_back(row);
        }
        EXPECT_EQ(rows.size(), static_cast<size_t>(kProgramSeconds / 0.2)) << count;
        long longestGap = 0;
        for (size_t i = 1; i < rows.size(); ++i) {
            longestGap = std::max(longestGap, RowTimeMs(rows[i]) - RowTimeMs(rows[i - 1]));
        }
        EXPECT_LE(longestGap, kLongestGapMs) << count << ": " << ::testing::PrintToString(rows);
        // The silent instrument's column is the last.
        const auto lost = [](const std::string& row) { return row.ends_with(",-1000.000000"); };
        const auto missing = std::find_if(rows.begin(), rows.end(), lost);
        ASSERT_NE(missing, rows.end()) << count << ": " << ::testing::PrintToString(rows);
        EXPECT_TRUE(
            std::any_of(missing, rows.end(), [&](const std::string& row) { return !lost(row); }))
            << count << ": no reading after the silence";
    }
    std::remove(programPath.c_str());
    std::remove(log.c_str());
    rmdir(folder.c_str());
}

}  // namespace
