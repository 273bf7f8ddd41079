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

constexpr auto kNotRecovering = Clock::time_point::max();
constexpr size_t kNoColumn = static_cast<size_t>(-1);

// An instrument while its program runs.
struct Column {
    SetpointTarget* Target = nullptr;
    std::string Name;  // empty for a program of one instrument
    const SetpointProgram* Program = nullptr;
    ProgramSchedule Schedule;
    double FinalPercent = 0.0;
    std::string Sent;       // the setpoint it last took, as on the wire
    double Setpoint = 0.0;  // the one in force, in percent
    double Flow = 0.0;      // the last valid reading, in percent
    bool Answered = true;   // at the current tick
    int Missed = 0;         // ticks in a row without an answer
    Clock::time_point RecoveryGivenUp = kNotRecovering;  // when a front end still
                                                         // reconnecting will not be back
};

// Progress: a bar redrawn in place on a terminal, a line per row otherwise. The rows and their
// times are the same for every instrument.
class Progress {
  public:
    explicit Progress(const std::vector<Column>& columns)
        : columns_(columns), terminal_(::isatty(STDOUT_FILENO) == 1) {}

    void Show(double seconds) {
        const ProgramSchedule& rows = columns_.front().Schedule;
        const size_t row = SegmentAt(rows, seconds);
        if (!terminal_) {
            if (row != shownRow_) {
                const ProgramSegment& segment = rows.Segments[row];
                std::printf("row %zu/%zu (line %d) at %.1f s: %s for %g s\n", row + 1,
                            rows.Segments.size(), columns_.front().Program->Rows[row].Line,
                            segment.Start, RowText(row).c_str(), segment.End - segment.Start);
                std::fflush(stdout);
            }
            shownRow_ = row;
            return;
        }
        const double total = ProgramSeconds(rows);
        const double done = std::clamp(seconds / total, 0.0, 1.0);
        const int filled = static_cast<int>(done * kBarWidth);
        std::printf("\r[%.*s%.*s] %3d%%  row %zu/%zu", filled, "##############################",
                    kBarWidth - filled, "------------------------------",
                    static_cast<int>(done * 100.0), row + 1, rows.Segments.size());
        for (const Column& column : columns_) {
            std::printf("  %s%ssetpoint %6.2f %%  flow %6.2f %%", column.Name.c_str(),
                        column.Name.empty() ? "" : ": ", column.Setpoint, column.Flow);
        }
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
    // "setpoint 20.00 %" for one instrument; "A setpoint 20.00 %, B ramp to 50.00 %" for several.
    std::string RowText(size_t row) const {
        std::string text;
        for (const Column& column : columns_) {
            const ProgramSegment& segment = column.Schedule.Segments[row];
            char setpoint[kSetpointTextSize];
            std::snprintf(setpoint, sizeof setpoint, "%s %.2f %%",
                          segment.Ramp ? "ramp to" : "setpoint", segment.ToPercent);
            text += (text.empty() ? "" : ", ") + column.Name + (column.Name.empty() ? "" : " ") +
                    setpoint;
        }
        return text;
    }

    const std::vector<Column>& columns_;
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
        case LinkState::Exited:
            return "the front end exited";
        case LinkState::Answering:
            break;
    }
    return "the instrument stopped answering";
}

struct TicksEnd {
    RunOutcome Outcome = RunOutcome::Done;
    std::string Why;            // for a lost link or a failed log
    size_t Failed = kNoColumn;  // the instrument whose link was lost
};

// Sends what the program asks of the instrument at a tick; false when an exchange failed.
bool SendForTick(Column& column, double previousSeconds, double seconds) {
    for (const double wantedPercent : SetpointsForTick(column.Schedule, previousSeconds, seconds)) {
        column.Setpoint = wantedPercent;
        const std::string wanted = WireText(wantedPercent);
        if (wanted != column.Sent) {
            if (!column.Target->SendSetpoint(wantedPercent)) {
                return false;
            }
            column.Sent = wanted;
        }
    }
    return true;
}

// After a tick: false, with the reason, once the instrument is given up. While its front end
// reconnects the clock carries on, as it does through a silence on a port; once it is back, the
// setpoint of the moment is sent again (its worker's queue went with the fault).
bool KeepsUp(Column& column, std::string* why) {
    if (column.Answered) {
        column.Missed = 0;
        column.RecoveryGivenUp = kNotRecovering;
        return true;
    }
    const LinkState link = column.Target->Link();
    if (link == LinkState::Recovering) {
        column.Sent.clear();
        const auto now = Clock::now();
        if (column.RecoveryGivenUp == kNotRecovering) {
            column.RecoveryGivenUp = now + kRecoveryWait;
        } else if (now >= column.RecoveryGivenUp) {
            *why = LinkLostText(link);
            return false;
        }
        return true;
    }
    if (link != LinkState::Answering || ++column.Missed >= kMaxMissedTicks) {
        *why = LinkLostText(link);
        return false;
    }
    return true;
}

// Runs the ticks until the program's end, a stop signal, a lost link or a failed log. Each tick
// has its scheduled time, and the setpoints are those of that time: a late tick sends what the
// program asks for at its slot, not the jitter of the clock. Every instrument gets its setpoints
// of a slot at the same tick, and one that falls behind holds the others to its pace, so that
// they stay in step.
TicksEnd RunTicks(std::vector<Column>& columns, Progress& progress, RunLog* log) {
    const double total = ProgramSeconds(columns.front().Schedule);
    const auto start = Clock::now();
    const auto tick = std::chrono::milliseconds(kProgramTickMs);
    const double tickSeconds = kProgramTickMs / 1000.0;
    int64_t slot = 0;
    double previousSeconds = -1.0;
    for (;;) {
        const double seconds = static_cast<double>(slot) * tickSeconds;
        for (Column& column : columns) {
            column.Answered = SendForTick(column, previousSeconds, seconds);
        }
        previousSeconds = seconds;
        // The end: the final setpoints follow, and their sending says what became of the links.
        if (seconds >= total) {
            return {};
        }
        std::vector<double> flows;
        for (Column& column : columns) {
            float reading = 0.0f;
            const bool read = column.Target->ReadFlow(&reading);
            if (read) {
                column.Flow = reading;
            }
            flows.push_back(read ? reading : kLostFlowValue);
            column.Answered = column.Answered && read;
        }
        std::string logError;
        if (log != nullptr && !log->WriteRow(flows, &logError)) {
            return {RunOutcome::LogFailed, logError};
        }
        for (size_t i = 0; i < columns.size(); ++i) {
            if (std::string why; !KeepsUp(columns[i], &why)) {
                return {RunOutcome::LinkLost, why, i};
            }
        }
        progress.Show(seconds);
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
            link == LinkState::Lost || link == LinkState::Gone || link == LinkState::Exited ||
            (link == LinkState::Answering && ++failures >= kFinalAttempts)) {
            end.Why = LinkLostText(link);
            return end;
        }
        end.Stopped = StopRequestedBefore(Clock::now() + tick) || end.Stopped;
    }
}

// Every instrument at its final value, the ones still answering first: the one that failed may
// take seconds to give up on.
std::vector<FinalEnd> LeaveAllAtFinal(const std::vector<Column>& columns, size_t failed) {
    std::vector<FinalEnd> left(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) {
        if (i != failed) {
            left[i] = LeaveAtFinal(*columns[i].Target, columns[i].FinalPercent);
        }
    }
    if (failed < columns.size()) {
        left[failed] = LeaveAtFinal(*columns[failed].Target, columns[failed].FinalPercent);
    }
    return left;
}

// How the program ended and where it left each setpoint, in one line.
std::string EndText(const TicksEnd& ticks, const std::vector<Column>& columns,
                    const std::vector<FinalEnd>& left) {
    const std::string failedName =
        ticks.Failed < columns.size() && !columns[ticks.Failed].Name.empty()
            ? columns[ticks.Failed].Name + ": "
            : std::string();
    std::string text = ticks.Outcome == RunOutcome::Done ? "program done"
                       : ticks.Outcome == RunOutcome::Interrupted
                           ? "program stopped"
                           : failedName + ticks.Why + ": program ended";
    for (size_t i = 0; i < columns.size(); ++i) {
        const std::string on = columns[i].Name.empty() ? std::string() : " on " + columns[i].Name;
        text += i == 0 ? "; " : ", ";
        if (left[i].Set) {
            char finalText[kSetpointTextSize];
            std::snprintf(finalText, sizeof finalText, "setpoint left at %.2f %%",
                          columns[i].FinalPercent);
            text += finalText + on + (left[i].Waited ? " once the front end was back" : "");
            continue;
        }
        // The reason is said once when it is what ended the program as well.
        const std::string ended = i == ticks.Failed ? ticks.Why : std::string();
        text += "the final setpoint could not be set" + on +
                (left[i].Why == ended ? std::string() : ": " + left[i].Why);
    }
    return text;
}

// "50%,2.5" as its values; one value when the text has no comma.
std::vector<std::string> CommaSeparated(const std::string& text) {
    std::vector<std::string> parts;
    for (size_t from = 0;;) {
        const size_t comma = text.find(',', from);
        parts.push_back(text.substr(from, comma == std::string::npos ? comma : comma - from));
        if (comma == std::string::npos) {
            return parts;
        }
        from = comma + 1;
    }
}

}  // namespace

bool ParseRunOptions(int argc, char** argv, bool several, RunOptions* options) {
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
        // A comma separates the instruments' values; for one instrument it is no number at all.
        options->Finals.clear();
        for (const std::string& text :
             several ? CommaSeparated(argv[i + 1]) : std::vector<std::string>{argv[i + 1]}) {
            const std::optional<SetpointValue> value = ParseSetpointValue(text);
            if (!value) {
                std::fprintf(stderr, several ? "k740ctl: run: --final takes a number, in units or "
                                               "with %%, or one per instrument, comma-separated\n"
                                             : "k740ctl: run: --final takes a number, in units or "
                                               "with %%\n");
                return false;
            }
            options->Finals.push_back(*value);
        }
    }
    return true;
}

RunOutcome RunPrograms(const std::vector<ProgramColumn>& programs, const RunOptions& options) {
    // Every instrument is asked and checked before any is sent anything.
    std::vector<Column> columns;
    std::vector<std::string> names;
    for (size_t i = 0; i < programs.size(); ++i) {
        const ProgramColumn& program = programs[i];
        const std::string command = program.Name.empty() ? "run" : "run: " + program.Name;
        InstrumentStart start;
        if (!program.Target->ReadStart(command.c_str(), &start)) {
            return RunOutcome::Refused;
        }
        Column column;
        column.Target = program.Target;
        column.Name = program.Name;
        column.Program = program.Program;
        column.Schedule = ScheduleProgram(*program.Program, start.Range, start.SetpointPercent);
        if (!column.Schedule.Error.empty()) {
            Complain(command.c_str(), column.Schedule.Error);
            return RunOutcome::Refused;
        }
        const SetpointValue finalValue = options.Finals.empty()
                                             ? SetpointValue{}
                                             : options.Finals[options.Finals.size() == 1 ? 0 : i];
        const SetpointDecision final = CheckSetpoint(finalValue, start.Range);
        if (!final.Accepted) {
            Complain(command.c_str(), "--final: " + final.Reason);
            return RunOutcome::Refused;
        }
        column.FinalPercent = final.Percent;
        if (!program.Name.empty()) {
            names.push_back(program.Name);
        }
        columns.push_back(std::move(column));
    }
    // A log whose reader went away must not end the program while the instrument is driven, nor
    // a log beyond the user's file size limit: its write fails instead, and says so.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    RunLog log;
    std::string logError;
    if (!options.LogPath.empty() &&
        !log.Create(options.LogPath, kProgramTickMs, names, &logError)) {
        Complain("run", logError);
        return RunOutcome::LogFailed;
    }

    Progress progress(columns);
    TicksEnd ticks = RunTicks(columns, progress, options.LogPath.empty() ? nullptr : &log);
    const std::vector<FinalEnd> left = LeaveAllAtFinal(columns, ticks.Failed);
    const auto stopped = [](const FinalEnd& end) { return end.Stopped; };
    if (ticks.Outcome == RunOutcome::Done && std::any_of(left.begin(), left.end(), stopped)) {
        ticks.Outcome = RunOutcome::Interrupted;
    }
    if (std::string closeError; !log.Close(&closeError) && ticks.Outcome != RunOutcome::LogFailed) {
        ticks = {RunOutcome::LogFailed, closeError};
    }
    const bool allSet =
        std::all_of(left.begin(), left.end(), [](const FinalEnd& end) { return end.Set; });
    const RunOutcome outcome =
        !allSet && ticks.Outcome != RunOutcome::LogFailed ? RunOutcome::LinkLost : ticks.Outcome;
    progress.End(EndText(ticks, columns, left),
                 outcome != RunOutcome::Done && outcome != RunOutcome::Interrupted);
    return outcome;
}

RunOutcome RunProgram(SetpointTarget& target, const SetpointProgram& program,
                      const RunOptions& options) {
    return RunPrograms({{&target, std::string(), &program}}, options);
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
