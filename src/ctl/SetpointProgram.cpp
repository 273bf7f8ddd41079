#include "ctl/SetpointProgram.h"

#include "ctl/Text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

// A day's worth of rows is ordinary; a row longer than a year is a typing error.
constexpr double kMaxRowSeconds = 366.0 * 24 * 3600;

std::optional<double> ParseNumber(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(number)) {
        return std::nullopt;
    }
    return number;
}

std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, ',')) {
        fields.push_back(Trimmed(field));
    }
    if (!line.empty() && line.back() == ',') {
        fields.emplace_back();
    }
    return fields;
}

std::string LineError(int line, const std::string& why) {
    return "line " + std::to_string(line) + ": " + why;
}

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
    if (!number.empty() && number.back() == '%') {
        value.Percent = true;
        number = Trimmed(number.substr(0, number.size() - 1));
    }
    const std::optional<double> parsed = ParseNumber(number);
    if (!parsed || *parsed < 0.0) {
        return std::nullopt;
    }
    value.Number = *parsed == 0.0 ? 0.0 : *parsed;  // no negative zero
    return value;
}

double SetpointPercent(const SetpointValue& value, double fullScale) {
    return value.Percent ? value.Number : value.Number / fullScale * 100.0;
}

SetpointProgram ParseSetpointProgram(const std::string& text) {
    SetpointProgram program;
    std::stringstream stream(text);
    std::string raw;
    int lineNumber = 0;
    while (std::getline(stream, raw)) {
        ++lineNumber;
        const std::string line = Trimmed(raw);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const std::vector<std::string> fields = SplitFields(line);
        if (fields.size() < 2 || fields.size() > 3) {
            program.Error = LineError(lineNumber, "expected SECONDS,SETPOINT[,ramp]");
            return program;
        }
        ProgramRow row;
        row.Line = lineNumber;
        const std::optional<double> seconds = ParseNumber(fields[0]);
        if (!seconds || *seconds <= 0.0 || *seconds > kMaxRowSeconds) {
            program.Error = LineError(lineNumber, "SECONDS must be a number of seconds above 0");
            return program;
        }
        row.Seconds = *seconds;
        const std::optional<SetpointValue> setpoint = ParseSetpointValue(fields[1]);
        if (!setpoint) {
            program.Error =
                LineError(lineNumber, "SETPOINT must be a number from 0, in units or with %");
            return program;
        }
        row.Setpoint = *setpoint;
        if (fields.size() == 3) {
            if (!IsRampWord(fields[2])) {
                program.Error = LineError(lineNumber, "the third field may only be \"ramp\"");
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

ProgramSchedule ScheduleProgram(const SetpointProgram& program, double fullScale,
                                double startPercent) {
    ProgramSchedule schedule;
    double at = 0.0;
    double previous = startPercent;
    for (const ProgramRow& row : program.Rows) {
        const double percent = SetpointPercent(row.Setpoint, fullScale);
        if (!std::isfinite(percent) || percent > kMaxSetpointPercent) {
            char why[128];
            std::snprintf(why, sizeof why, "the setpoint is %.4g %% of full scale (at most %g)",
                          percent, kMaxSetpointPercent);
            schedule.Error = LineError(row.Line, why);
            schedule.Segments.clear();
            return schedule;
        }
        schedule.Segments.push_back({at, at + row.Seconds, previous, percent, row.Ramp});
        at += row.Seconds;
        previous = percent;
    }
    return schedule;
}

double ProgramSeconds(const ProgramSchedule& schedule) {
    return schedule.Segments.empty() ? 0.0 : schedule.Segments.back().End;
}

size_t SegmentAt(const ProgramSchedule& schedule, double seconds) {
    const auto& segments = schedule.Segments;
    const auto it =
        std::upper_bound(segments.begin(), segments.end(), seconds,
                         [](double t, const ProgramSegment& segment) { return t < segment.End; });
    return it == segments.end() ? segments.size() - 1 : static_cast<size_t>(it - segments.begin());
}

double SetpointAt(const ProgramSchedule& schedule, double seconds) {
    const ProgramSegment& segment = schedule.Segments[SegmentAt(schedule, seconds)];
    if (!segment.Ramp || seconds >= segment.End) {
        return segment.ToPercent;
    }
    const double done = std::max(seconds - segment.Start, 0.0) / (segment.End - segment.Start);
    return segment.FromPercent + (segment.ToPercent - segment.FromPercent) * done;
}
