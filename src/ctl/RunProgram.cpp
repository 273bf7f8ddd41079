#include "ctl/RunProgram.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "app/ControlProtocol.h"
#include "ctl/RunLog.h"
#include "ctl/RunLogClock.h"
#include "ctl/StopSignals.h"
#include "ctl/Text.h"
#include "link/Commands.h"
#include "link/LegacyBoardUtils.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kTick = std::chrono::milliseconds(kProgramTickMs);
constexpr double kTickSeconds = kProgramTickMs / 1000.0;
constexpr int kBarWidth = 30;
constexpr int kSetpointTextSize = 48;
constexpr const char* kSecondStopText = "given up on a second stop signal";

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

bool PortTarget::LineReady() {
    // The connection's probe finds the instrument at the working rate or its own, on the port
    // opened anew: what follows is the first thing it is sent since it answered again.
    if (lineFailed_) {
        lineFailed_ = !ConnectToK740(link_, portName_.c_str());
    }
    return !lineFailed_;
}

bool PortTarget::Answered(bool answered) {
    lineFailed_ = !answered;
    return answered;
}

SetpointSent PortTarget::SendSetpoint(double percent) {
    const std::string command = WireText(percent);
    char* reply = nullptr;
    const bool taken =
        !command.empty() && LineReady() &&
        Answered(static_cast<bool>(CommandExchange(link_, &reply, "%s", command.c_str())));
    return {taken ? SetpointResult::Taken : SetpointResult::Failed, {}};
}

bool PortTarget::ReadFlow(float* percent) {
    BoardState state{};
    if (!LineReady() || !Answered(static_cast<bool>(GetLegacyBoardStateVals(link_, &state)))) {
        return false;
    }
    *percent = state.Flow;
    return true;
}

OwnRate PortTarget::GiveBack() {
    const bool answering = link_.Port != nullptr && !lineFailed_;
    DisconnectFromK740(link_);
    return answering ? OwnRate::GivenBack : OwnRate::NotGivenBack;
}

namespace {

constexpr auto kNotSilent = Clock::time_point::max();
constexpr size_t kNoColumn = static_cast<size_t>(-1);

// An instrument while its program runs.
struct Column {
    SetpointTarget* Target = nullptr;
    std::string Name;  // empty for a program of one instrument
    const SetpointProgram* Program = nullptr;
    ProgramSchedule Schedule;
    double FinalPercent = 0.0;
    std::string Sent;                            // the setpoint it last took, as on the wire
    double Setpoint = 0.0;                       // the one in force, in percent
    double Flow = 0.0;                           // the last valid reading, in percent
    bool Answered = true;                        // at the current tick
    Clock::time_point SilentSince = kNotSilent;  // the first failure of its outage
    LinkState Outage = LinkState::Answering;     // the way to it at the last failure
    std::string LastWords;  // what its front end said of the outage's last setpoint not taken
    // It did not take its last setpoint: its outage lasts until it takes one, whatever it reads.
    bool SetpointOwed = false;
};

double SlotSeconds(int64_t slot) {
    return static_cast<double>(slot) * kTickSeconds;
}

// The program's slots on the tick grid: those that begin before its end.
int64_t ProgramSlots(const ProgramSchedule& schedule) {
    const double total = ProgramSeconds(schedule);
    auto slots = static_cast<int64_t>(std::ceil(total / kTickSeconds));
    while (slots > 0 && SlotSeconds(slots - 1) >= total) {
        --slots;
    }
    while (SlotSeconds(slots) < total) {
        ++slots;
    }
    return slots;
}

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
        barShown_ = true;
    }

    // A line of its own, below the bar.
    void Say(const std::string& message) {
        EndBar();
        std::printf("%s\n", message.c_str());
        std::fflush(stdout);
    }

    // A failure goes to standard error, with the program's name, so that scripts see it.
    void End(const std::string& message, bool failure) {
        EndBar();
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

    void EndBar() {
        if (barShown_) {
            std::printf("\n");
            std::fflush(stdout);
        }
        barShown_ = false;
    }

    const std::vector<Column>& columns_;
    bool terminal_;
    bool barShown_ = false;
    size_t shownRow_ = static_cast<size_t>(-1);
};

// Why an instrument is given up: the program ends, or its final value is not set.
std::string GivenUpCause(LinkState link, std::chrono::seconds wait) {
    const std::string waited = std::to_string(wait.count()) + " s";
    switch (link) {
        case LinkState::Recovering:
            return "the front end was still reconnecting to the instrument after " + waited;
        case LinkState::Lost:
            return "the front end lost the instrument";
        case LinkState::Gone:
            return "the front end does not answer";
        case LinkState::Exited:
            return "the front end exited";
        case LinkState::Answering:
            break;
    }
    return "the instrument did not answer again within " + waited;
}

// The cause, with the front end's last words on a setpoint it did not take, if it gave some.
std::string GivenUpText(const Column& column, std::chrono::seconds wait) {
    const std::string cause = GivenUpCause(column.Outage, wait);
    return column.LastWords.empty() ? cause
                                    : cause + " (the front end said: " + column.LastWords + ")";
}

// A setpoint the front end refuses for good: the program does not go on without it.
std::string RefusedText(const std::string& why) {
    return "the front end refused the setpoint: " + why;
}

struct TicksEnd {
    RunOutcome Outcome = RunOutcome::Done;
    std::string Why;            // for a lost link, a refused setpoint or a failed log
    size_t Failed = kNoColumn;  // the instrument that ended the program: lost, or refusing
    int64_t Slots = 0;          // the slots the program ran: the log's rows
};

// Sends what the program asks of the instrument at a tick; the first setpoint not taken says
// why.
SetpointSent SendForTick(Column& column, double previousSeconds, double seconds) {
    for (const double wantedPercent : SetpointsForTick(column.Schedule, previousSeconds, seconds)) {
        column.Setpoint = wantedPercent;
        const std::string wanted = WireText(wantedPercent);
        if (wanted != column.Sent) {
            if (SetpointSent sent = column.Target->SendSetpoint(wantedPercent); !sent.Taken()) {
                return sent;
            }
            column.Sent = wanted;
        }
    }
    return {};
}

// After a failed exchange: false, with the reason, once the instrument is given up: its front end
// lost it or went away, or it has not answered again within the outage wait from its first
// failure. Its setpoint is sent again once it answers (a front end's queue may have gone with
// the fault, a restarted instrument has forgotten it).
bool StillWaitedFor(Column& column, std::chrono::seconds wait, std::string* why) {
    column.Sent.clear();
    column.Outage = column.Target->Link();
    const auto now = Clock::now();
    column.SilentSince = std::min(column.SilentSince, now);
    if (column.Outage == LinkState::Lost || column.Outage == LinkState::Gone ||
        column.Outage == LinkState::Exited || now - column.SilentSince >= wait) {
        *why = GivenUpText(column, wait);
        return false;
    }
    return true;
}

// An instrument answering again: its outage, and what was said of it, are over.
void AnsweringAgain(Column& column) {
    column.SilentSince = kNotSilent;
    column.LastWords.clear();
}

// Runs the ticks until the program's end, a stop signal, an instrument given up or a failed log.
// Each tick has its scheduled time, and the setpoints are those of that time: a late tick sends
// what the program asks for at its slot, not the jitter of the clock. Every instrument gets its
// setpoints of a slot at the same tick, and one that falls behind holds the others to its pace,
// so that they stay in step; while one does not answer, none is sent a step, and the program
// carries on by its clock.
TicksEnd RunTicks(std::vector<Column>& columns, Progress& progress, Clock::time_point start,
                  RunLogClock* log, std::chrono::seconds wait) {
    const int64_t slots = ProgramSlots(columns.front().Schedule);
    int64_t slot = 0;
    double previousSeconds = -1.0;
    bool holding = false;  // one did not answer at the last tick
    for (;;) {
        const double seconds = SlotSeconds(slot);
        for (Column& column : columns) {
            column.Answered = true;
        }
        for (size_t i = 0; !holding && i < columns.size(); ++i) {
            const SetpointSent sent = SendForTick(columns[i], previousSeconds, seconds);
            if (sent.Result == SetpointResult::Refused) {
                return {RunOutcome::Refused, RefusedText(sent.Why), i, slot};
            }
            columns[i].SetpointOwed = !sent.Taken();
            if (!sent.Taken()) {
                columns[i].Answered = false;
                if (!sent.Why.empty()) {
                    columns[i].LastWords = sent.Why;
                }
                break;  // the others keep their setpoint until it answers
            }
        }
        // Held or not, the steps that follow are those from this slot on: after an outage every
        // instrument resumes at the program's setpoints of the moment, together.
        previousSeconds = seconds;
        // The end: the final setpoints follow, and their sending says what became of the links.
        if (slot >= slots) {
            return {RunOutcome::Done, {}, kNoColumn, slots};
        }
        for (size_t i = 0; i < columns.size(); ++i) {
            float reading = 0.0f;
            const bool read = columns[i].Target->ReadFlow(&reading);
            if (read) {
                columns[i].Flow = reading;
                if (log != nullptr) {
                    log->Publish(slot, i, reading);
                }
            }
            columns[i].Answered = columns[i].Answered && read;
        }
        if (std::string logError; log != nullptr && !log->Healthy(&logError)) {
            return {RunOutcome::LogFailed, logError, kNoColumn, slot + 1};
        }
        holding = false;
        for (size_t i = 0; i < columns.size(); ++i) {
            Column& column = columns[i];
            if (column.Answered && !column.SetpointOwed) {
                AnsweringAgain(column);
            } else if (std::string why; !StillWaitedFor(column, wait, &why)) {
                return {RunOutcome::LinkLost, why, i, slot + 1};
            }
            holding = holding || !column.Answered;
        }
        progress.Show(seconds);
        // The next slot on the schedule; a slow exchange skips the slots it overran rather than
        // bunching them.
        const auto elapsed = Clock::now() - start;
        slot = std::max<int64_t>(slot + 1, elapsed / kTick);
        if (StopRequestedBefore(start + slot * kTick)) {
            return {RunOutcome::Interrupted, {}, kNoColumn, slot};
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
    std::string After;  // how it was set after an outage: "once the front end was back"
    std::string Why;    // when not set
    OwnRate Rate = OwnRate::NotOurs;
};

bool Answering(const Column& column) {
    return column.Answered && column.SilentSince == kNotSilent;
}

// Says once what the wait for the final values is, and how to give it up.
void TellTheWait(const std::vector<Column>& columns, const std::vector<size_t>& waiting,
                 std::chrono::seconds wait, Progress& progress) {
    std::string names;
    auto longest = Clock::duration::zero();
    for (const size_t i : waiting) {
        names += (names.empty() ? "" : ", ") + columns[i].Name;
        longest = std::max(longest, columns[i].SilentSince + wait - Clock::now());
    }
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(longest).count();
    progress.Say("waiting up to " + std::to_string(seconds) + " s more for " +
                 (columns.size() == 1 ? std::string("the instrument") : names) +
                 " to take the final setpoint (a second stop signal gives up)");
}

// Every instrument at its final value, the answering ones first, then each of the others as soon
// as it answers again, until the outage wait from its first failure runs out. The final value is
// the first setpoint it is then sent. A stop signal meanwhile keeps waiting (the final value is
// what a stop asks for); a second one (counting any that stopped the program) gives up at once.
std::vector<FinalEnd> LeaveAllAtFinal(std::vector<Column>& columns, std::chrono::seconds wait,
                                      int* stops, Progress& progress) {
    std::vector<FinalEnd> left(columns.size());
    std::vector<size_t> waiting;
    for (const bool answering : {true, false}) {
        for (size_t i = 0; i < columns.size(); ++i) {
            if (Answering(columns[i]) == answering) {
                waiting.push_back(i);
            }
        }
    }
    bool told = false;
    for (;;) {
        for (auto i = waiting.begin(); i != waiting.end();) {
            Column& column = columns[*i];
            FinalEnd& end = left[*i];
            const SetpointSent sent = column.Target->SendSetpoint(column.FinalPercent);
            if (!sent.Taken() && !sent.Why.empty()) {
                column.LastWords = sent.Why;
            }
            if (sent.Taken() && column.Target->Settled(column.FinalPercent)) {
                end.Set = true;
                if (column.SilentSince != kNotSilent) {
                    end.After = column.Outage == LinkState::Recovering
                                    ? "once the front end was back"
                                    : "once the instrument answered again";
                }
                i = waiting.erase(i);
            } else if (sent.Result == SetpointResult::Refused) {
                end.Why = RefusedText(sent.Why);  // refused for good: not waited for
                i = waiting.erase(i);
            } else if (!StillWaitedFor(column, wait, &end.Why)) {
                i = waiting.erase(i);
            } else {
                ++i;
            }
        }
        if (waiting.empty()) {
            return left;
        }
        if (!told) {
            TellTheWait(columns, waiting, wait, progress);
            told = true;
        }
        if (!StopRequestedBefore(Clock::now() + kTick)) {
            continue;
        }
        if (++*stops > 1) {
            for (const size_t i : waiting) {
                left[i].Why = kSecondStopText;
            }
            return left;
        }
        progress.Say("stop signal: still waiting for the final setpoint (a second one gives up)");
    }
}

// What the last line says of an instrument's own rate.
const char* OwnRateText(OwnRate rate) {
    switch (rate) {
        case OwnRate::GivenBack:
            return " (given back its own rate)";
        case OwnRate::NotGivenBack:
            return " (not given back its own rate)";
        case OwnRate::NotOurs:
            break;
    }
    return "";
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
            text += finalText + on + (left[i].After.empty() ? "" : " " + left[i].After);
        } else {
            // The reason is said once when it is what ended the program as well; what the front
            // end said since is added.
            const std::string& why = left[i].Why;
            const bool saidAlready = i == ticks.Failed && why.starts_with(ticks.Why);
            text += "the final setpoint could not be set" + on +
                    (saidAlready ? why.substr(ticks.Why.size()) : ": " + why);
        }
        text += OwnRateText(left[i].Rate);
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
        const bool wait = std::strcmp(argv[i], "--wait") == 0;
        if (!final && !log && !wait) {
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
        if (wait) {
            long seconds = 0;
            if (!ParseWholeNumber(argv[i + 1], 0, kMaxOutageWait.count(), &seconds)) {
                std::fprintf(stderr, "k740ctl: run: --wait takes whole seconds from 0 to %ld\n",
                             static_cast<long>(kMaxOutageWait.count()));
                return false;
            }
            options->OutageWait = std::chrono::seconds(seconds);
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
    const auto start = Clock::now();
    TicksEnd ticks;
    {
        std::optional<RunLogClock> clock;
        if (!options.LogPath.empty()) {
            clock.emplace(log, columns.size(), start, kTick,
                          ProgramSlots(columns.front().Schedule));
        }
        ticks = RunTicks(columns, progress, start, clock ? &*clock : nullptr, options.OutageWait);
        if (std::string error; clock && !clock->Finish(ticks.Slots, &error) &&
                               ticks.Outcome != RunOutcome::LogFailed) {
            ticks = {RunOutcome::LogFailed, error};
        }
    }
    // The log is the program's: it is closed before a wait for the final values.
    if (std::string closeError; !log.Close(&closeError) && ticks.Outcome != RunOutcome::LogFailed) {
        ticks = {RunOutcome::LogFailed, closeError};
    }
    int stops = ticks.Outcome == RunOutcome::Interrupted ? 1 : 0;
    std::vector<FinalEnd> left = LeaveAllAtFinal(columns, options.OutageWait, &stops, progress);
    if (ticks.Outcome == RunOutcome::Done && stops > 0) {
        ticks.Outcome = RunOutcome::Interrupted;
    }
    for (size_t i = 0; i < columns.size(); ++i) {
        left[i].Rate = columns[i].Target->GiveBack();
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
    SetpointSent sent = target.SendSetpoint(decision.Percent);
    const auto busyUntil = Clock::now() + std::chrono::milliseconds(kControlReplyTimeoutMs);
    while (sent.Result == SetpointResult::Busy && Clock::now() < busyUntil) {
        std::this_thread::sleep_for(kBusyRetryInterval);
        sent = target.SendSetpoint(decision.Percent);
    }
    if (!sent.Taken()) {
        Complain("setpoint", sent.Why.empty() ? "no reply to the setpoint" : sent.Why);
        return sent.Result == SetpointResult::Refused ? RunOutcome::Refused : RunOutcome::LinkLost;
    }
    std::printf("setpoint %s\n", SetpointText(decision.Percent, start.Range).c_str());
    return RunOutcome::Done;
}
