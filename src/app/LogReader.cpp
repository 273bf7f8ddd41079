/*
 * Turns a flow log's text back into numbers: the header gives the flow column names, and each row
 * gives a moment and one value per column. A moment is whole days since 1970-01-01, times 86400,
 * plus seconds into the day, as written, with no time zone. DaysFromCivil and CivilFromDays
 * convert between dates and day counts in both directions. ParseLogMoment and FormatLogMoment use
 * the same seconds, so a moment read from a row, typed by a user, or printed back all agree.
 */
#include "app/LogReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr double kSecondsPerDay = 86400.0;
constexpr std::string_view kFlowColumn = "Flow Rate";
constexpr std::string_view kIntervalColumn = "Log Interval:";

// An empty line gives one empty field, and a trailing comma gives a trailing empty field. When no
// comma is left, comma - start is huge, and substr clamps it to the line's end.
std::vector<std::string_view> SplitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (size_t start = 0;;) {
        const size_t comma = line.find(',', start);
        fields.push_back(line.substr(start, comma - start));
        if (comma == std::string_view::npos) {
            return fields;
        }
        start = comma + 1;
    }
}

// The trailing '\r' is stripped too, so a header from a file with CRLF line ends still compares
// equal.
std::string_view TrimmedField(std::string_view field) {
    while (!field.empty() && field.front() == ' ') {
        field.remove_prefix(1);
    }
    while (!field.empty() && (field.back() == ' ' || field.back() == '\r')) {
        field.remove_suffix(1);
    }
    return field;
}

// "Date, Time, Flow Rate[ NAME], ..., Log Interval: ..." gives the flow columns' names.
bool ReadHeader(std::string_view line, std::vector<std::string>* columns) {
    const auto fields = SplitFields(line);
    if (fields.size() < 4 || TrimmedField(fields[0]) != "Date" ||
        TrimmedField(fields[1]) != "Time" ||
        !TrimmedField(fields.back()).starts_with(kIntervalColumn)) {
        return false;
    }
    // Every field between Time and the last one must start with "Flow Rate". The text after "Log
    // Interval:" is never read.
    for (size_t i = 2; i + 1 < fields.size(); ++i) {
        const std::string_view name = TrimmedField(fields[i]);
        if (!name.starts_with(kFlowColumn)) {
            return false;
        }
        columns->emplace_back(name);
    }
    return true;
}

// Exactly `digits` decimal digits.
bool ReadDigits(std::string_view text, size_t digits, int* value) {
    if (text.size() != digits) {
        return false;
    }
    // from_chars must use up the whole text, so "1a" or "1 " fails.
    const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return fault == std::errc() && end == text.data() + text.size();
}

// Days from 1970-01-01 to the civil date (the proleptic Gregorian calendar).
int64_t DaysFromCivil(int year, int month, int day) {
    // The year is counted from March, so a leap day is the last day of its year. 146097 is the
    // number of days in a 400-year Gregorian cycle.
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // For 01/01/1970: year becomes 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080.
    // Then 4*146097 + 135080 - 719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

// Inverse of DaysFromCivil. For days 0: dayOfEra 135080, yearOfEra 369, dayOfYear 306, shifted 10.
// That gives day 1, month 1 and year 369+1600+1 = 1970.
void CivilFromDays(int64_t days, int* year, int* month, int* day) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t shifted = (5 * dayOfYear + 2) / 153;
    *day = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
    *month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
    *year = static_cast<int>(yearOfEra + era * 400 + (*month <= 2 ? 1 : 0));
}

// "MM/DD/YYYY" as days from 1970-01-01.
std::optional<int64_t> ReadDate(std::string_view text) {
    int month = 0;
    int day = 0;
    int year = 0;
    // The day is checked only against 31, not against the month's length. DaysFromCivil is linear
    // in the day, so 02/31 of a non-leap year reads as 03/03.
    if (text.size() != 10 || text[2] != '/' || text[5] != '/' ||
        !ReadDigits(text.substr(0, 2), 2, &month) || !ReadDigits(text.substr(3, 2), 2, &day) ||
        !ReadDigits(text.substr(6, 4), 4, &year) || month < 1 || month > 12 || day < 1 ||
        day > 31) {
        return std::nullopt;
    }
    return DaysFromCivil(year, month, day);
}

// "HH:MM:SS" or "HH:MM:SS.mmm" as seconds into the day.
std::optional<double> ReadTimeOfDay(std::string_view text) {
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int milliseconds = 0;
    const bool withMsec = text.size() == 12;
    // The size test comes first and short-circuits, so text[2] and text[5] are only read when the
    // text is 8 or 12 characters long. A 60th second is accepted and counts as 60 s.
    if ((text.size() != 8 && !withMsec) || text[2] != ':' || text[5] != ':' ||
        !ReadDigits(text.substr(0, 2), 2, &hours) || !ReadDigits(text.substr(3, 2), 2, &minutes) ||
        !ReadDigits(text.substr(6, 2), 2, &seconds) ||
        (withMsec && (text[8] != '.' || !ReadDigits(text.substr(9), 3, &milliseconds))) ||
        hours > 23 || minutes > 59 || seconds > 60) {
        return std::nullopt;
    }
    // "10:15:02.500" gives 36000 + 900 + 2 + 0.5 = 36902.5.
    return hours * 3600.0 + minutes * 60.0 + seconds + milliseconds / 1000.0;
}

std::optional<double> ReadValue(std::string_view text) {
    double value = 0;
    const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), value);
    // NaN and infinities are refused. kNoReading (-1000) reads like any other number.
    if (text.empty() || fault != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// A row "MM/DD/YYYY,HH:MM:SS[.mmm],FLOW[,FLOW...]" with one flow per column.
bool ReadRow(std::string_view line, FlowLogRecord* log) {
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    const auto fields = SplitFields(line);
    // The field count must match the header exactly: 2 plus one per flow column.
    if (fields.size() != 2 + log->Columns.size()) {
        return false;
    }
    const auto day = ReadDate(fields[0]);
    const auto time = ReadTimeOfDay(fields[1]);
    if (!day || !time) {
        return false;
    }
    // Values are gathered before anything is stored, so a row that fails partway adds nothing and
    // Times stays the same length as each column in Values.
    std::vector<double> values;
    for (size_t i = 2; i < fields.size(); ++i) {
        const auto value = ReadValue(fields[i]);
        if (!value) {
            return false;
        }
        values.push_back(*value);
    }
    log->Times.push_back(static_cast<double>(*day) * kSecondsPerDay + *time);
    for (size_t i = 0; i < values.size(); ++i) {
        log->Values[i].push_back(values[i]);
    }
    return true;
}

std::string ColumnsText(size_t columns) {
    return columns == 1 ? "1 flow" : std::to_string(columns) + " flows";
}

}  // namespace

bool ParseFlowLog(std::string_view text, const std::string& name, FlowLogRecord* log,
                  std::string* error) {
    *log = FlowLogRecord{};
    // With no line feed at all, the whole text is the header, and the loop below reads no rows.
    const size_t headerEnd = text.find('\n');
    if (!ReadHeader(text.substr(0, headerEnd), &log->Columns)) {
        *error = name + " is not a flow log: its first line is not a flow log's header";
        return false;
    }
    // Sized before any row is read, because ReadRow indexes Values by column.
    log->Values.resize(log->Columns.size());
    size_t lineNumber = 1;
    for (size_t start = headerEnd; start != std::string_view::npos && start + 1 < text.size();) {
        ++start;
        ++lineNumber;
        const size_t end = text.find('\n', start);
        const std::string_view line = text.substr(start, end - start);
        start = end;
        // Text after the last '\n' is left out even when it would read as a whole row.
        if (end == std::string_view::npos) {
            // Written in part when the writer stopped: the rows before it are whole.
            log->TornLastRow = true;
            break;
        }
        // Blank lines are skipped but still counted, so error messages name the right line.
        if (line.empty() || line == "\r") {
            continue;
        }
        if (!ReadRow(line, log)) {
            *error = name + ": line " + std::to_string(lineNumber) +
                     " does not read as a row of a date, a time and " +
                     ColumnsText(log->Columns.size());
            return false;
        }
    }
    if (log->Times.empty()) {
        *error = name + " holds no whole row";
        return false;
    }
    return true;
}

bool ReadFlowLog(const std::string& path, FlowLogRecord* log, std::string* error) {
    // O_NONBLOCK keeps opening a FIFO from waiting for a writer before fstat refuses anything that
    // is not a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        *error = "cannot read " + path + ": not a regular file";
        return false;
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A read cut short by a signal is retried. A return of 0 is the end of the file, and the
        // whole file is held in memory before parsing.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            *error = "cannot read " + path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return ParseFlowLog(text, path, log, error);
}

std::optional<double> ParseLogMoment(std::string_view text, double start) {
    const size_t comma = text.find(',');
    if (comma != std::string_view::npos) {
        const auto day = ReadDate(text.substr(0, comma));
        const auto time = ReadTimeOfDay(text.substr(comma + 1));
        if (!day || !time) {
            return std::nullopt;
        }
        // A comma means the text has both a date and a time of day.
        return static_cast<double>(*day) * kSecondsPerDay + *time;
    }
    const auto time = ReadTimeOfDay(text);
    if (!time) {
        return std::nullopt;
    }
    // floor finds the start of the day holding `start`. If start is 10:00:00, then "09:00:00"
    // gives the next day's 09:00, while "10:00:00" gives start itself.
    const double startDay = std::floor(start / kSecondsPerDay) * kSecondsPerDay;
    const double moment = startDay + *time;
    return moment >= start ? moment : moment + kSecondsPerDay;
}

std::string FormatTimeOfDay(double moment, bool withTenths) {
    const double intoDay = moment - std::floor(moment / kSecondsPerDay) * kSecondsPerDay;
    // The value is rounded to tenths before anything is split. So 12.96 s shows as 13 even without
    // tenths, and 12.94 s shows as 12. The % 24 wraps a moment that rounds up to midnight to
    // 00:00:00.
    const auto tenths = static_cast<int64_t>(std::llround(intoDay * 10.0));
    const auto seconds = tenths / 10;
    char text[32];
    if (withTenths) {
        std::snprintf(text, sizeof text, "%02d:%02d:%02d.%d", static_cast<int>(seconds / 3600 % 24),
                      static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60),
                      static_cast<int>(tenths % 10));
    } else {
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(seconds / 3600 % 24),
                      static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    }
    return text;
}

std::string FormatLogMoment(double moment) {
    const auto milliseconds = static_cast<int64_t>(std::llround(moment * 1000.0));
    // This is floor division, so a negative moment falls on the day before and intoDay is never
    // negative. For -1 ms: days is -1 and intoDay is 86399999, which prints 12/31/1969
    // 23:59:59.999.
    const int64_t days = milliseconds / 86400000 - (milliseconds % 86400000 < 0 ? 1 : 0);
    const int64_t intoDay = milliseconds - days * 86400000;
    int year = 0;
    int month = 0;
    int day = 0;
    CivilFromDays(days, &year, &month, &day);
    char text[48];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d.%03d", month, day, year,
                  static_cast<int>(intoDay / 3600000), static_cast<int>(intoDay / 60000 % 60),
                  static_cast<int>(intoDay / 1000 % 60), static_cast<int>(intoDay % 1000));
    return text;
}
