/*
 * Turns the text of a setpoint program into rows and then into a timed schedule that a run reads
 * at each tick. A file is either a single-instrument list of SECONDS,SETPOINT[,ramp] rows or, when
 * its first row starts with the targets word, a header naming instruments followed by rows of
 * seconds plus one setpoint per instrument, where a trailing ramp mark asks for a ramp. Parsing
 * stops at the first bad line and leaves a message naming that line in Error. ScheduleProgram
 * checks each row against the instrument's range and lays the rows end to end as segments.
 * SegmentAt, SetpointAt and SetpointsForTick then read that schedule at any time from the start.
 */
#include "ctl/SetpointProgram.h"

#include "ctl/Text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string_view>

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A day's worth of rows is ordinary; a row longer than a year is a typing error.
constexpr long kMaxRowSeconds = 366L * 24 * 3600;

// [+-]digits[.digits][e[+-]digits], with digits on at least one side of the point.
bool IsDecimalNumber(const std::string& text) {
    // The lambda shares this cursor: it moves i past a run of digits and returns how many it
    // passed.
    size_t i = 0;
    const auto digits = [&] {
        const size_t from = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0) {
            ++i;
        }
        return i - from;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    // Digits on both sides of the point are counted together, so ".5" and "5." pass but a lone "."
    // fails.
    size_t mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0) {
        return false;
    }
    // An exponent needs at least one digit, so "1e" and "1e+" fail.
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        if (digits() == 0) {
            return false;
        }
    }
    // Any leftover text, as in "12a", fails. "inf" and "nan" have no digits, so strtod never sees
    // them.
    return i == text.size();
}

std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, ',')) {
        fields.push_back(Trimmed(field));
    }
    // getline drops the empty field after a trailing comma, so it is added back: "5," gives two
    // fields, "5" and "", and the field counts see both.
    if (!line.empty() && line.back() == ',') {
        fields.emplace_back();
    }
    return fields;
}

std::string LineError(int line, const std::string& why) {
    return "line " + std::to_string(line) + ": " + why;
}

// The match ignores case, so "Ramp" and "RAMP" are accepted.
bool IsRampWord(const std::string& text) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower == "ramp";
}

}  // namespace

std::optional<SetpointValue> ParseSetpointValue(const std::string& text) {
    std::string number = Trimmed(text);
    SetpointValue value;
    // Blanks between the number and the percent sign are allowed, because the rest is trimmed
    // again: "50 %" reads as 50 percent.
    if (!number.empty() && number.back() == '%') {
        value.Percent = true;
        number = Trimmed(number.substr(0, number.size() - 1));
    }
    if (!IsDecimalNumber(number)) {
        return std::nullopt;
    }
    // strtod's overflow is an infinity, which the setpoint rule refuses with its reason.
    const double parsed = std::strtod(number.c_str(), nullptr);
    // A negative zero compares equal to 0.0, so it is replaced by a plain zero.
    value.Number = parsed == 0.0 ? 0.0 : parsed;  // no negative zero
    return value;
}

namespace {

struct ProgramLine {
    int Number = 0;  // in the file, from 1
    std::vector<std::string> Fields;
};

// The lines that hold rows, split into their fields: blank lines and comments are skipped.
std::vector<ProgramLine> ProgramLines(const std::string& text) {
    // Editors on some systems begin a UTF-8 file with a byte-order mark; it is not part of a row.
    std::stringstream stream(text.starts_with(kByteOrderMark) ? text.substr(kByteOrderMark.size())
                                                              : text);
    std::vector<ProgramLine> lines;
    std::string raw;
    int lineNumber = 0;
    // Every line is counted, skipped ones too, so error messages give the line as it stands in the
    // file.
    while (std::getline(stream, raw)) {
        ++lineNumber;
        const std::string line = Trimmed(raw);
        // Only whole lines that start with '#' after trimming are comments. A '#' later in a line
        // stays part of a field.
        if (!line.empty() && line.front() != '#') {
            lines.push_back({lineNumber, SplitFields(line)});
        }
    }
    return lines;
}

// Text that is not a number is read as 0.0, so it gets the same message as zero or a negative
// value. An overflow such as "1e400" becomes infinity and fails the second check, since the limit
// is 31622400 seconds.
bool ParseRowSeconds(const std::string& field, ProgramRow* row, std::string* error) {
    // A number too large for a double is over the limit like any other.
    const double seconds = IsDecimalNumber(field) ? std::strtod(field.c_str(), nullptr) : 0.0;
    if (!(seconds > 0.0)) {
        *error = LineError(row->Line, "SECONDS must be a number of seconds above 0");
        return false;
    }
    if (seconds > static_cast<double>(kMaxRowSeconds)) {
        *error = LineError(row->Line, "SECONDS must be at most " + std::to_string(kMaxRowSeconds) +
                                          " (366 days) in a row");
        return false;
    }
    row->Seconds = seconds;
    return true;
}

bool IsTargetsLine(const ProgramLine& line) {
    // A trimmed line is never empty when it gets here, so SplitFields has given it at least one
    // field.
    std::string first = line.Fields.front();
    std::transform(first.begin(), first.end(), first.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return first == kTargetsWord;
}

}  // namespace

SetpointProgram ParseSetpointProgram(const std::string& text) {
    SetpointProgram program;
    for (const ProgramLine& line : ProgramLines(text)) {
        const std::vector<std::string>& fields = line.Fields;
        // Two fields make a step row and three a ramp row. Parsing returns at the first bad line
        // with the rows so far kept in Rows.
        if (fields.size() < 2 || fields.size() > 3) {
            program.Error = LineError(line.Number, "expected SECONDS,SETPOINT[,ramp]");
            return program;
        }
        ProgramRow row;
        row.Line = line.Number;
        if (!ParseRowSeconds(fields[0], &row, &program.Error)) {
            return program;
        }
        const std::optional<SetpointValue> setpoint = ParseSetpointValue(fields[1]);
        if (!setpoint) {
            program.Error = LineError(line.Number, "SETPOINT must be a number, in units or with %");
            return program;
        }
        row.Setpoint = *setpoint;
        if (fields.size() == 3) {
            if (!IsRampWord(fields[2])) {
                program.Error = LineError(line.Number, "the third field may only be \"ramp\"");
                return program;
            }
            row.Ramp = true;
        }
        program.Rows.push_back(row);
    }
    if (program.Rows.empty()) {
        program.Error = "the program has no rows";
    }
    return program;
}

MultiProgram ParseMultiProgram(const std::string& text) {
    MultiProgram multi;
    const std::vector<ProgramLine> lines = ProgramLines(text);
    // A file that does not start with the targets word is parsed as one program and wrapped as the
    // only column, with Targets left empty.
    if (lines.empty() || !IsTargetsLine(lines.front())) {
        SetpointProgram single = ParseSetpointProgram(text);
        multi.Error = single.Error;
        multi.Columns.push_back(std::move(single));
        return multi;
    }
    const ProgramLine& header = lines.front();
    // The fields after the targets word are the instrument names, one column each.
    multi.Targets.assign(header.Fields.begin() + 1, header.Fields.end());
    multi.TargetsLine = header.Number;
    for (size_t i = 0; i < multi.Targets.size(); ++i) {
        if (multi.Targets[i].empty()) {
            multi.Error = LineError(header.Number,
                                    "column " + std::to_string(i + 1) + " names no instrument");
            return multi;
        }
    }
    // Duplicates are first checked by name exactly as written. Callers can check again with a
    // mapping that resolves names to instruments.
    multi.Error = SameInstrumentError(multi, [](const std::string& target) { return target; });
    if (!multi.Error.empty()) {
        return multi;
    }
    // A header with only the targets word names no instrument.
    if (multi.Targets.empty()) {
        multi.Error = LineError(header.Number, "name the instruments: seconds,PORT,PORT...");
        return multi;
    }
    multi.Columns.resize(multi.Targets.size());
    for (auto line = lines.begin() + 1; line != lines.end(); ++line) {
        // Every row must have exactly the seconds plus one field per named instrument.
        if (line->Fields.size() != multi.Targets.size() + 1) {
            multi.Error = LineError(line->Number, "expected SECONDS and " +
                                                      std::to_string(multi.Targets.size()) +
                                                      " setpoints, one per instrument");
            return multi;
        }
        ProgramRow row;
        row.Line = line->Number;
        if (!ParseRowSeconds(line->Fields[0], &row, &multi.Error)) {
            return multi;
        }
        // One row is reused for every column: Line and Seconds are shared, while Ramp and Setpoint
        // are set per column before the row is copied into that column.
        for (size_t column = 0; column < multi.Targets.size(); ++column) {
            std::string value = line->Fields[column + 1];
            // The ramp mark is taken off before the number is read: "40%~" ramps to 40 percent.
            row.Ramp = !value.empty() && value.back() == kRampMark;
            if (row.Ramp) {
                value.pop_back();
            }
            const std::optional<SetpointValue> setpoint = ParseSetpointValue(value);
            if (!setpoint) {
                multi.Error =
                    LineError(line->Number, "the setpoint for " + multi.Targets[column] +
                                                " must be a number, in units or with %, and a "
                                                "trailing ~ to ramp to it");
                return multi;
            }
            row.Setpoint = *setpoint;
            multi.Columns[column].Rows.push_back(row);
        }
    }
    // Every column gets a row from each line, so checking the first column covers them all.
    if (multi.Columns.front().Rows.empty()) {
        multi.Error = "the program has no rows";
    }
    return multi;
}

std::string SameInstrumentError(const MultiProgram& program,
                                const std::function<std::string(const std::string&)>& instrument) {
    std::vector<std::string> instruments;
    for (const std::string& target : program.Targets) {
        instruments.push_back(instrument(target));
    }
    // Pairs are compared in order, and the first repeat is reported: for targets A,B,A this gives
    // columns 1 and 3.
    for (size_t second = 1; second < instruments.size(); ++second) {
        for (size_t first = 0; first < second; ++first) {
            if (instruments[first] == instruments[second]) {
                return LineError(program.TargetsLine,
                                 "columns " + std::to_string(first + 1) + " (" +
                                     program.Targets[first] + ") and " +
                                     std::to_string(second + 1) + " (" + program.Targets[second] +
                                     ") are the same instrument: name each once");
            }
        }
    }
    return {};
}

ProgramSchedule ScheduleProgram(const SetpointProgram& program, const SetpointRange& range,
                                double startPercent) {
    ProgramSchedule schedule;
    double at = 0.0;
    // A ramp never starts outside the range, whatever the instrument was left at.
    double previous =
        std::isfinite(startPercent) ? std::clamp(startPercent, 0.0, kSetpointMaxPercent) : 0.0;
    for (const ProgramRow& row : program.Rows) {
        const SetpointDecision decision = CheckSetpoint(row.Setpoint, range);
        if (!decision.Accepted) {
            schedule.Error = LineError(row.Line, decision.Reason);
            // Segments are cleared on a refusal, so a schedule with an Error is never half usable.
            schedule.Segments.clear();
            return schedule;
        }
        // For example, a 10 s step to 20 percent and then a 5 s ramp to 50 percent, from a start
        // of 0, give the segments [0,10] 0→20 as a step and [10,15] 20→50 as a ramp.
        schedule.Segments.push_back({at, at + row.Seconds, previous, decision.Percent, row.Ramp});
        at += row.Seconds;
        previous = decision.Percent;
    }
    return schedule;
}

double ProgramSeconds(const ProgramSchedule& schedule) {
    return schedule.Segments.empty() ? 0.0 : schedule.Segments.back().End;
}

size_t SegmentAt(const ProgramSchedule& schedule, double seconds) {
    const auto& segments = schedule.Segments;
    // upper_bound finds the first segment whose End is after the time, so a time exactly on a
    // boundary belongs to the next segment. A time at or past the program's end gives the last
    // segment.
    const auto it =
        std::upper_bound(segments.begin(), segments.end(), seconds,
                         [](double t, const ProgramSegment& segment) { return t < segment.End; });
    return it == segments.end() ? segments.size() - 1 : static_cast<size_t>(it - segments.begin());
}

double SetpointAt(const ProgramSchedule& schedule, double seconds) {
    const ProgramSegment& segment = schedule.Segments[SegmentAt(schedule, seconds)];
    // A step segment holds its target for its whole span. seconds >= End only happens past the end
    // of the last segment.
    if (!segment.Ramp || seconds >= segment.End) {
        return segment.ToPercent;
    }
    // The max keeps a time before Start from ramping backwards. At 12 s in [10,15] 20→50, done is
    // 0.4 and the result is 32.
    const double done = std::max(seconds - segment.Start, 0.0) / (segment.End - segment.Start);
    return segment.FromPercent + (segment.ToPercent - segment.FromPercent) * done;
}

std::vector<double> SetpointsForTick(const ProgramSchedule& schedule, double previousSeconds,
                                     double seconds) {
    std::vector<double> setpoints;
    for (const ProgramSegment& segment : schedule.Segments) {
        // Any ramp that ends within (previousSeconds, seconds] adds its exact end value. A tick
        // that passes a ramp's end therefore still sends that target before the value of the
        // moment. A step segment skipped between ticks adds nothing.
        if (segment.Ramp && segment.End > previousSeconds && segment.End <= seconds) {
            setpoints.push_back(segment.ToPercent);
        }
    }
    // At or after the program's end only those ramp ends are returned, and the final value is left
    // to the caller.
    if (seconds < ProgramSeconds(schedule)) {
        setpoints.push_back(SetpointAt(schedule, seconds));
    }
    return setpoints;
}
