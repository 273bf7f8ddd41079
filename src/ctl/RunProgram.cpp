#include "ctl/RunProgram.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ctl/RunLog.h"
#include "ctl/StopSignals.h"
#include "ctl/Text.h"
#include "link/Commands.h"
#include "link/LegacyBoardUtils.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxMissedTicks = 3;  // in a row: the instrument has stopped answering
constexpr int kFinalAttempts = 3;
// The front end gives up reconnecting after 10 s of failed attempts, and an attempt may take a
// few seconds more: a front end still reconnecting after this will not be back.
constexpr auto kRecoveryWait = std::chrono::seconds(30);
constexpr int kBarWidth = 30;
constexpr int kSetpointTextSize = 48;
constexpr double kLostFlowValue = -1000.0;  // a log row while no valid reading comes, as the
                                            // front end's own log writes while reconnecting

// A refusal or failure of one k740ctl command, named by it, on standard error.
void Complain(const char* command, const std::string& why) {
    std::fprintf(stderr, "k740ctl: %s: %s\n", command, why.c_str());
}

// The setpoint as it goes on the wire; two values that print alike are the same setpoint. Empty
// for a value that is not finite: such a value is never sent.
std::string WireText(double percent) {
    char text[kSetpointTextSize];
    return FormatWireCommand(text, sizeof text, CMD_SET_SETPOINT, percent) ? std::string(text)
                                                                           : std::string();
}

bool ReadReplyText(LinkContext& link, const char* command, std::string* text) {
    char* reply = nullptr;
    if (!CommandExchange(link, &reply, "%s", command)) {
        return false;
    }
    *text = Trimmed(reply);
    return true;
}

bool ReadReplyNumber(LinkContext& link, const char* command, double* value) {
    char* reply = nullptr;
    if (!CommandExchange(link, &reply, "%s", command)) {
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

bool ReadProductWord(LinkContext& link, uint32_t* product) {
    char* reply = nullptr;
    return CommandExchange(link, &reply, "%s", CMD_GET_PRODUCT_CONFIG) &&
           ParseHexReply(Trimmed(reply).c_str(), product);
}

bool PortTarget::ReadStart(const char* command, InstrumentStart* start) {
    LinkContext& link = link_;
    std::string identity;
    if (!ReadReplyText(link, CMD_GET_VERSION, &identity)) {
        Complain(command, "no reply to the identity query");
        return false;
    }
    uint32_t product = 0;
    if (!ReadProductWord(link, &product)) {
        Complain(command, "no usable reply to the product query");
        return false;
    }
    if (!IsControllerProduct(product)) {
        Complain(command, "the instrument is a meter: it has no setpoint");
        return false;
    }
    BoardState state{};
    if (!GetLegacyBoardStateVals(link, &state)) {
        Complain(command, "no valid board state");
        return false;
    }
    start->SetpointPercent = state.SetPoint;
    const bool record9 =
        ActiveGasInRecord9(DeviceIdFromVersionText(identity.c_str()), state.ActiveGas);
    if (!ReadReplyNumber(link, record9 ? CMD_GET_GAS9_FULL_SCALE : CMD_GET_FULL_SCALE,
                         &start->Range.FullScale)) {
        Complain(command, "no usable reply to the full-scale query");
        return false;
    }
    start->Range.Decimals = FlowDecimalPlaces(static_cast<float>(start->Range.FullScale));
    // The units only name the range in messages: an instrument that does not give them still
    // takes setpoints.
    if (!ReadReplyText(link, record9 ? CMD_GET_GAS9_UNITS : CMD_GET_GAS_UNITS,
                       &start->Range.Units)) {
        start->Range.Units.clear();
    }
    return true;
}

bool PortTarget::SendSetpoint(double percent) {
    const std::string command = WireText(percent);
    char* reply = nullptr;
    return !command.empty() && CommandExchange(link_, &reply, "%s", command.c_str());
}

bool PortTarget::ReadFlow(float* percent) {
    BoardState state{};
    if (!GetLegacyBoardStateVals(link_, &state)) {
        return false;
    }
    *percent = state.Flow;
    return true;
}

namespace {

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

// Why a failed exchange ends the program (or the wait for the final setpoint).
const char* LinkLostText(LinkState link) {
    switch (link) {
        case LinkState::Recovering:
            return "the front end was still reconnecting to the instrument after 30 s";
        case LinkState::Lost:
            return "the front end lost the instrument";
        case LinkState::Gone:
            return "the front end does not answer";
        case LinkState::Answering:
            break;
    }
    return "the instrument stopped answering";
}

struct TicksEnd {
    RunOutcome Outcome = RunOutcome::Done;
    std::string Why;  // for a lost link or a failed log
};

// Runs the ticks until the program's end, a stop signal, a lost link or a failed log. Each tick
// has its scheduled time, and the setpoints are those of that time: a late tick sends what the
// program asks for at its slot, not the jitter of the clock. While the front end reconnects the
// clock carries on, as it does through a silence on a port; once it is back, the setpoint of the
// moment is sent again (its worker's queue went with the fault).
TicksEnd RunTicks(SetpointTarget& target, const ProgramSchedule& schedule, Progress& progress,
                  RunLog* log) {
    const double total = ProgramSeconds(schedule);
    const auto start = Clock::now();
    const auto tick = std::chrono::milliseconds(kProgramTickMs);
    const double tickSeconds = kProgramTickMs / 1000.0;
    int64_t slot = 0;
    double previousSeconds = -1.0;
    std::string sent;
    int missed = 0;
    constexpr auto kNotRecovering = Clock::time_point::max();
    auto recoveryGivenUp = kNotRecovering;  // when a front end still reconnecting will not be back
    double flow = 0.0;
    for (;;) {
        const double seconds = static_cast<double>(slot) * tickSeconds;
        bool answered = true;
        double setpoint = 0.0;
        for (const double wantedPercent : SetpointsForTick(schedule, previousSeconds, seconds)) {
            setpoint = wantedPercent;
            const std::string wanted = WireText(wantedPercent);
            if (wanted != sent) {
                if (!target.SendSetpoint(wantedPercent)) {
                    answered = false;
                    break;
                }
                sent = wanted;
            }
        }
        previousSeconds = seconds;
        // The end: the final setpoint follows, and its sending says what became of the link.
        if (seconds >= total) {
            return {};
        }
        float reading = 0.0f;
        const bool read = target.ReadFlow(&reading);
        if (read) {
            flow = reading;
        }
        std::string logError;
        if (log != nullptr && !log->WriteRow(read ? reading : kLostFlowValue, &logError)) {
            return {RunOutcome::LogFailed, logError};
        }
        answered = answered && read;
        if (answered) {
            missed = 0;
            recoveryGivenUp = kNotRecovering;
        } else {
            const LinkState link = target.Link();
            if (link == LinkState::Recovering) {
                sent.clear();
                const auto now = Clock::now();
                if (recoveryGivenUp == kNotRecovering) {
                    recoveryGivenUp = now + kRecoveryWait;
                } else if (now >= recoveryGivenUp) {
                    return {RunOutcome::LinkLost, LinkLostText(link)};
                }
            } else if (link != LinkState::Answering || ++missed >= kMaxMissedTicks) {
                return {RunOutcome::LinkLost, LinkLostText(link)};
            }
        }
        progress.Show(seconds, setpoint, flow);
        // The next slot on the schedule; a slow exchange skips the slots it overran rather than
        // bunching them.
        const auto elapsed = Clock::now() - start;
        slot = std::max<int64_t>(slot + 1, elapsed / tick);
        if (StopRequestedBefore(start + slot * tick)) {
            return {RunOutcome::Interrupted, {}};
        }
    }
}

// "5.00 SLM (50.0 %)" at full scale 10; the percent alone without a full scale.
std::string SetpointText(double percent, const SetpointRange& range) {
    char percentText[kSetpointTextSize];
    if (!(range.FullScale > 0.0)) {
        std::snprintf(percentText, sizeof percentText, "%.1f %%", percent);
        return percentText;
    }
    std::snprintf(percentText, sizeof percentText, " (%.1f %%)", percent);
    std::string text = FixedText(percent * range.FullScale / kSetpointMaxPercent, range.Decimals);
    if (!range.Units.empty()) {
        text += " " + range.Units;
    }
    return text + percentText;
}

struct FinalEnd {
    bool Set = false;
    bool Waited = false;   // for the front end to be back
    bool Stopped = false;  // a stop signal came meanwhile
    std::string Why;       // when not set
};

// Sends the final setpoint until it is taken and settled. Through a front end that is
// reconnecting it waits for it to be back, up to a bound; a front end that lost the instrument
// or went away, or an instrument that does not answer, ends it. A stop signal does not: the
// final value is the one thing a stop asks for.
FinalEnd LeaveAtFinal(SetpointTarget& target, double finalPercent) {
    const auto deadline = Clock::now() + kRecoveryWait;
    const auto tick = std::chrono::milliseconds(kProgramTickMs);
    FinalEnd end;
    int failures = 0;
    for (;;) {
        if (target.SendSetpoint(finalPercent) && target.Settled(finalPercent)) {
            end.Set = true;
            return end;
        }
        const LinkState link = target.Link();
        if (link == LinkState::Recovering) {
            end.Waited = true;
        }
        if ((link == LinkState::Recovering && Clock::now() >= deadline) ||
            link == LinkState::Lost || link == LinkState::Gone ||
            (link == LinkState::Answering && ++failures >= kFinalAttempts)) {
            end.Why = LinkLostText(link);
            return end;
        }
        end.Stopped = StopRequestedBefore(Clock::now() + tick) || end.Stopped;
    }
}

// How the program ended and where it left the setpoint, in one line.
std::string EndText(const TicksEnd& ticks, const FinalEnd& left, double finalPercent) {
    std::string text = ticks.Outcome == RunOutcome::Done          ? "program done"
                       : ticks.Outcome == RunOutcome::Interrupted ? "program stopped"
                                                                  : ticks.Why + ": program ended";
    if (left.Set) {
        char finalText[kSetpointTextSize];
        std::snprintf(finalText, sizeof finalText, "; setpoint left at %.2f %%", finalPercent);
        return text + finalText + (left.Waited ? " once the front end was back" : "");
    }
    // The reason is said once when it is what ended the program as well.
    return text + "; the final setpoint could not be set" +
           (left.Why == ticks.Why ? std::string() : ": " + left.Why);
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
            std::fprintf(stderr, "k740ctl: run: --final takes a number, in units or with %%\n");
            return false;
        }
        options->Final = *value;
    }
    return true;
}

RunOutcome RunProgram(SetpointTarget& target, const SetpointProgram& program,
                      const RunOptions& options) {
    InstrumentStart start;
    if (!target.ReadStart("run", &start)) {
        return RunOutcome::Refused;
    }
    const ProgramSchedule schedule = ScheduleProgram(program, start.Range, start.SetpointPercent);
    if (!schedule.Error.empty()) {
        Complain("run", schedule.Error);
        return RunOutcome::Refused;
    }
    const SetpointDecision final = CheckSetpoint(options.Final, start.Range);
    if (!final.Accepted) {
        Complain("run", "--final: " + final.Reason);
        return RunOutcome::Refused;
    }
    // A log whose reader went away must not end the program while the instrument is driven, nor
    // a log beyond the user's file size limit: its write fails instead, and says so.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    RunLog log;
    std::string logError;
    if (!options.LogPath.empty() && !log.Create(options.LogPath, kProgramTickMs, &logError)) {
        Complain("run", logError);
        return RunOutcome::LogFailed;
    }

    Progress progress(schedule, program);
    TicksEnd ticks = RunTicks(target, schedule, progress, options.LogPath.empty() ? nullptr : &log);
    const FinalEnd left = LeaveAtFinal(target, final.Percent);
    if (ticks.Outcome == RunOutcome::Done && left.Stopped) {
        ticks.Outcome = RunOutcome::Interrupted;
    }
    if (std::string closeError; !log.Close(&closeError) && ticks.Outcome != RunOutcome::LogFailed) {
        ticks = {RunOutcome::LogFailed, closeError};
    }
    const RunOutcome outcome =
        !left.Set && ticks.Outcome != RunOutcome::LogFailed ? RunOutcome::LinkLost : ticks.Outcome;
    progress.End(EndText(ticks, left, final.Percent),
                 outcome != RunOutcome::Done && outcome != RunOutcome::Interrupted);
    return outcome;
}

RunOutcome SetSetpoint(SetpointTarget& target, const SetpointValue& value) {
    InstrumentStart start;
    if (!target.ReadStart("setpoint", &start)) {
        return RunOutcome::Refused;
    }
    const SetpointDecision decision = CheckSetpoint(value, start.Range);
    if (!decision.Accepted) {
        Complain("setpoint", decision.Reason);
        return RunOutcome::Refused;
    }
    if (!target.SendSetpoint(decision.Percent)) {
        Complain("setpoint", "no reply to the setpoint");
        return RunOutcome::LinkLost;
    }
    std::printf("setpoint %s\n", SetpointText(decision.Percent, start.Range).c_str());
    return RunOutcome::Done;
}
