#pragma once
// Reads a flow log back for drawing: the front end's (one flow column) or k740ctl run's (a flow
// column per instrument). Moments are the log's own wall-clock times, in seconds counted as
// written (no time zone), so that differences between rows are what the rows say.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The value a row holds for a tick without a valid reading.
constexpr double kNoReading = -1000.0;

struct FlowLogRecord {
    std::vector<std::string> Columns;         // each flow column's header name ("Flow Rate A")
    std::vector<double> Times;                // each row's moment
    std::vector<std::vector<double>> Values;  // [column][row]; kNoReading where there was none
    bool TornLastRow = false;                 // a last row cut off (no line end) was left out
};

// Reads the log at the path; false with the reason (naming the line at fault) when it is not a
// flow log, a row does not read, or it holds no rows.
bool ReadFlowLog(const std::string& path, FlowLogRecord* log, std::string* error);
// The same from the log's text; `name` names it in the reasons.
bool ParseFlowLog(std::string_view text, const std::string& name, FlowLogRecord* log,
                  std::string* error);

// A moment as the log writes it: "MM/DD/YYYY,HH:MM:SS[.mmm]", or the time of day alone
// ("HH:MM:SS[.mmm]"), which is the first such moment at or after `start`.
std::optional<double> ParseLogMoment(std::string_view text, double start);
// The moment's time of day as the log writes it, with tenths of a second when asked.
std::string FormatTimeOfDay(double moment, bool withTenths);
// The moment's date and time of day with milliseconds ("06/14/2026 10:15:02.500").
std::string FormatLogMoment(double moment);
