#pragma once
// Flow logs written as the front end and k740ctl run write them, for the tests that read them.

#include <cstdio>
#include <string>
#include <vector>

// A row every `stepMs` from 10:00:00.000 on 06/14/2026, one value per column per row.
inline std::string FlowLogText(const std::vector<std::string>& names,
                               const std::vector<std::vector<double>>& rows, int stepMs = 1000) {
    std::string text = "Date, Time, ";
    for (const std::string& name : names) {
        text += name.empty() ? "Flow Rate, " : "Flow Rate " + name + ", ";
    }
    text += "Log Interval: " + std::to_string(stepMs) + " Msec\n";
    for (size_t row = 0; row < rows.size(); ++row) {
        const long ms = 10L * 3600000 + static_cast<long>(row) * stepMs;
        char line[64];
        std::snprintf(line, sizeof line, "06/14/2026,%02ld:%02ld:%02ld.%03ld", ms / 3600000,
                      ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
        text += line;
        for (const double value : rows[row]) {
            std::snprintf(line, sizeof line, ",%f", value);
            text += line;
        }
        text += "\n";
    }
    return text;
}

// The moment of a row of such a log, as the log reader counts it (seconds into 06/14/2026 plus
// the days before it since 1970).
inline double FlowLogRowMoment(size_t row, int stepMs = 1000) {
    constexpr double kDay = 86400.0;
    constexpr double kDaysTo20260614 = 20618.0;
    return kDaysTo20260614 * kDay + 10 * 3600.0 + static_cast<double>(row) * stepMs / 1000.0;
}
