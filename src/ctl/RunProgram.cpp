#include "ctl/RunProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/LogFormat.h"
#include "ctl/StopSignals.h"
#include "ctl/Text.h"
#include "ctl/Watch.h"
#include "link/Commands.h"
#include "link/LegacyBoardUtils.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxMissedTicks = 3;  // in a row: the instrument has stopped answering
constexpr int kFinalAttempts = 3;
constexpr int kBarWidth = 30;
constexpr int kHeaderSize = 128;
constexpr int kSetpointTextSize = 48;

void Complain(const char* format, const char* what) {
    std::fprintf(stderr, "k740ctl: run: ");
    std::fprintf(stderr, format, what);
    std::fputc('\n', stderr);
}

// The setpoint as it goes on the wire; two values that print alike are the same setpoint.
std::string WireText(double percent) {
    char text[kSetpointTextSize];
    std::snprintf(text, sizeof text, CMD_SET_SETPOINT, percent);
    return text;
}

bool ReadReplyNumber(PortHandle port, const char* command, double* value) {
    char* reply = nullptr;
    if (CommandExchange(port, &reply, "%s", command) != 1) {
        return false;
    }
    char* end = nullptr;
    const double number = std::strtod(reply, &end);
    if (end == reply || !std::isfinite(number)) {
        return false;
    }
    *value = number;
    return true;
}

}  // namespace

bool ReadProductWord(PortHandle port, uint32_t* product) {
    char* reply = nullptr;
    return CommandExchange(port, &reply, "%s", CMD_GET_PRODUCT_CONFIG) == 1 &&
           ParseHexReply(Trimmed(reply).c_str(), product);
}

bool PortTarget::ReadStart(InstrumentStart* start) {
    const PortHandle port = port_;
    uint32_t product = 0;
    if (!ReadProductWord(port, &product)) {
        Complain("%s", "no usable reply to the product query");
        return false;
    }
    if (!IsControllerProduct(product)) {
        Complain("%s", "the instrument is a meter: it has no setpoint");
        return false;
    }
    BoardState state{};
    if (GetLegacyBoardStateVals(port, &state) != 1) {
        Complain("%s", "no valid board state");
        return false;
    }
    start->SetpointPercent = state.SetPoint;
    // Gas 0 is the custom gas, whose record is number 9.
    const char* fullScaleQuery =
        state.ActiveGas == 0 ? CMD_GET_GAS9_FULL_SCALE : CMD_GET_FULL_SCALE;
    if (!ReadReplyNumber(port, fullScaleQuery, &start->FullScale)) {
        Complain("%s", "no usable reply to the full-scale query");
        return false;
    }
    return true;
}

bool PortTarget::SendSetpoint(double percent) {
    char* reply = nullptr;
    return CommandExchange(port_, &reply, "%s", WireText(percent).c_str()) == 1;
}

bool PortTarget::ReadFlow(float* percent) {
    BoardState state{};
    if (GetLegacyBoardStateVals(port_, &state) != 1) {
        return false;
    }
    *percent = state.Flow;
    return true;
}

namespace {

bool UsesUnits(const SetpointProgram& program, const RunOptions& options) {
    return !options.Final.Percent ||
           std::any_of(program.Rows.begin(), program.Rows.end(),
                       [](const ProgramRow& row) { return !row.Setpoint.Percent; });
}

// A new file only: a log is never written over an existing file.
std::FILE* CreateLog(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "k740ctl: run: cannot create the log %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return nullptr;
    }
    std::FILE* log = ::fdopen(fd, "w");
    char header[kHeaderSize];
    FormatLogHeader(header, sizeof header, kProgramTickMs);
    if (log == nullptr) {
        ::close(fd);
    }
    if (log == nullptr || std::fputs(header, log) < 0) {
        std::fprintf(stderr, "k740ctl: run: cannot write the log %s\n", path.c_str());
        if (log != nullptr) {
            std::fclose(log);
        }
        return nullptr;
    }
    return log;
}

// Progress: a bar redrawn in place on a terminal, a line per row otherwise.
class Progress {
  public:
    Progress(const ProgramSchedule& schedule, const SetpointProgram& program)
        : schedule_(schedule), program_(program), terminal_(::isatty(STDOUT_FILENO) == 1) {}

    void Show(double seconds, double setpoint, double flow) {
        const size_t row = SegmentAt(schedule_, seconds);
        if (!terminal_) {
            if (row != shownRow_) {
                const ProgramSegment& segment = schedule_.Segments[row];
                std::printf("row %zu/%zu (line %d) at %.1f s: %s %.2f %% for %g s\n", row + 1,
                            schedule_.Segments.size(), program_.Rows[row].Line, segment.Start,
                            segment.Ramp ? "ramp to" : "setpoint", segment.ToPercent,
                            segment.End - segment.Start);
                std::fflush(stdout);
            }
            shownRow_ = row;
            return;
        }
        const double total = ProgramSeconds(schedule_);
        const double done = std::clamp(seconds / total, 0.0, 1.0);
        const int filled = static_cast<int>(done * kBarWidth);
        std::printf("\r[%.*s%.*s] %3d%%  row %zu/%zu  setpoint %6.2f %%  flow %6.2f %%", filled,
                    "##############################", kBarWidth - filled,
                    "------------------------------", static_cast<int>(done * 100.0), row + 1,
                    schedule_.Segments.size(), setpoint, flow);
        std::fflush(stdout);
    }

    // A failure goes to standard error, with the program's name, so that scripts see it.
    void End(const std::string& message, bool failure) {
        if (terminal_) {
            std::printf("\n");
            std::fflush(stdout);
        }
        std::FILE* out = failure ? stderr : stdout;
        std::fprintf(out, "%s%s\n", failure ? "k740ctl: run: " : "", message.c_str());
        std::fflush(out);
    }

  private:
    const ProgramSchedule& schedule_;
    const SetpointProgram& program_;
    bool terminal_;
    size_t shownRow_ = static_cast<size_t>(-1);
};

// Runs the ticks until the program's end, a stop signal or a lost link.
RunOutcome RunTicks(SetpointTarget& target, const ProgramSchedule& schedule, Progress& progress,
                    std::FILE* log) {
    const double total = ProgramSeconds(schedule);
    const auto start = Clock::now();
    const auto tick = std::chrono::milliseconds(kProgramTickMs);
    auto next = start;
    std::string sent;
    int missed = 0;
    double flow = 0.0;
    for (;;) {
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (seconds >= total) {
            return RunOutcome::Done;
        }
        const double setpoint = SetpointAt(schedule, seconds);
        const std::string wanted = WireText(setpoint);
        bool answered = wanted == sent || target.SendSetpoint(setpoint);
        if (answered) {
            sent = wanted;
        }
        float reading = 0.0f;
        if (target.ReadFlow(&reading)) {
            flow = reading;
            if (log != nullptr) {
                WriteFlowRow(log, reading, true);
            }
        } else {
            answered = false;
        }
        missed = answered ? 0 : missed + 1;
        if (missed >= kMaxMissedTicks) {
            return RunOutcome::LinkLost;
        }
        progress.Show(seconds, setpoint, flow);
        // Keep to the schedule; a slow exchange delays the next tick rather than bunching them.
        next = std::max(next + tick, Clock::now());
        if (StopRequestedBefore(next)) {
            return RunOutcome::Interrupted;
        }
    }
}

bool LeaveAtFinal(SetpointTarget& target, double finalPercent) {
    for (int attempt = 0; attempt < kFinalAttempts; ++attempt) {
        if (target.SendSetpoint(finalPercent)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool ParseRunOptions(int argc, char** argv, RunOptions* options) {
    for (int i = 0; i < argc; i += 2) {
        const bool final = std::strcmp(argv[i], "--final") == 0;
        const bool log = std::strcmp(argv[i], "--log") == 0;
        if (!final && !log) {
            std::fprintf(stderr, "k740ctl: run: unknown option %s\n", argv[i]);
            return false;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "k740ctl: run: %s needs a value\n", argv[i]);
            return false;
        }
        if (log) {
            options->LogPath = argv[i + 1];
            continue;
        }
        const std::optional<SetpointValue> value = ParseSetpointValue(argv[i + 1]);
        if (!value) {
            std::fprintf(stderr,
                         "k740ctl: run: --final takes a setpoint from 0, in units or with %%\n");
            return false;
        }
        options->Final = *value;
    }
    return true;
}

RunOutcome RunProgram(SetpointTarget& target, const SetpointProgram& program,
                      const RunOptions& options) {
    InstrumentStart start;
    if (!target.ReadStart(&start)) {
        return RunOutcome::Refused;
    }
    if (UsesUnits(program, options) && !(start.FullScale > 0.0)) {
        Complain("%s", "the full scale is not above 0: give setpoints in percent (with %)");
        return RunOutcome::Refused;
    }
    const ProgramSchedule schedule =
        ScheduleProgram(program, start.FullScale, start.SetpointPercent);
    const double finalPercent = SetpointPercent(options.Final, start.FullScale);
    if (!schedule.Error.empty()) {
        Complain("%s", schedule.Error.c_str());
        return RunOutcome::Refused;
    }
    if (!(finalPercent <= kMaxSetpointPercent)) {
        Complain("%s", "--final is beyond the full scale");
        return RunOutcome::Refused;
    }
    std::FILE* log = nullptr;
    if (!options.LogPath.empty() && (log = CreateLog(options.LogPath)) == nullptr) {
        return RunOutcome::Refused;
    }
    // A log whose reader went away must not end the program while the instrument is driven.
    signal(SIGPIPE, SIG_IGN);

    Progress progress(schedule, program);
    const RunOutcome outcome = RunTicks(target, schedule, progress, log);
    const bool final = LeaveAtFinal(target, finalPercent);
    if (log != nullptr) {
        std::fclose(log);
    }
    std::string message = outcome == RunOutcome::Done ? "program done"
                          : outcome == RunOutcome::Interrupted
                              ? "program stopped"
                              : "the instrument stopped answering: program ended";
    char finalText[kSetpointTextSize];
    std::snprintf(finalText, sizeof finalText, "; setpoint left at %.2f %%", finalPercent);
    message += final ? finalText : "; the final setpoint could not be set";
    progress.End(message, outcome == RunOutcome::LinkLost || !final);
    return final ? outcome : RunOutcome::LinkLost;
}

RunOutcome SetSetpoint(SetpointTarget& target, const SetpointValue& value) {
    InstrumentStart start;
    if (!target.ReadStart(&start)) {
        return RunOutcome::Refused;
    }
    if (!value.Percent && !(start.FullScale > 0.0)) {
        Complain("%s", "the full scale is not above 0: give the setpoint in percent (with %)");
        return RunOutcome::Refused;
    }
    const double percent = SetpointPercent(value, start.FullScale);
    if (!(percent <= kMaxSetpointPercent)) {
        Complain("%s", "the setpoint is beyond the full scale");
        return RunOutcome::Refused;
    }
    if (!target.SendSetpoint(percent)) {
        Complain("%s", "no reply to the setpoint");
        return RunOutcome::LinkLost;
    }
    std::printf("setpoint %.2f %% of full scale (%g)\n", percent,
                percent * start.FullScale / 100.0);
    return RunOutcome::Done;
}
