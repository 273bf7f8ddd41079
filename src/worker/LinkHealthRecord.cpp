/*
 * Keeps the link's health for the report: each worker run's latest counter snapshot, the earlier
 * runs added up, the reconnection count and the last error. CurrentLinkHealth joins these into one
 * report, and LinkHealthRows turns a report into labelled text rows.
 */
#include "worker/LinkHealthRecord.h"

namespace {

LinkCounters FinishedRuns;  // the runs before the current one, added up
LinkCounters CurrentRun;
uint32_t CurrentRunNumber = 0;
LinkHealthReport Report;

std::string LocalTime(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

}  // namespace

void NoteRunCounters(uint32_t run, const LinkCounters& counters) {
    // Within a run each snapshot replaces the last. A new run number first folds the previous
    // run's last snapshot into FinishedRuns, so run 1 ending at 10 exchanges and run 2 at 3 shows
    // 13.
    if (run != CurrentRunNumber) {
        FinishedRuns = FinishedRuns + CurrentRun;
        CurrentRunNumber = run;
    }
    CurrentRun = counters;
}

void NoteReconnection() {
    ++Report.Reconnections;
}

void NoteLinkError(const std::string& reason) {
    if (reason.empty()) {
        return;
    }
    Report.LastError = reason;
    Report.LastErrorTime = std::time(nullptr);
}

LinkHealthReport CurrentLinkHealth() {
    LinkHealthReport report = Report;
    report.Counters = FinishedRuns + CurrentRun;
    return report;
}

void ResetLinkHealth() {
    FinishedRuns = {};
    CurrentRun = {};
    CurrentRunNumber = 0;
    Report = {};
}

std::vector<std::pair<std::string, std::string>> LinkHealthRows(const LinkHealthReport& report) {
    const LinkCounters& counted = report.Counters;
    return {
        {"Exchanges", std::to_string(counted.Exchanges)},
        {"Failed reads", std::to_string(counted.FailedReads)},
        {"Checksum errors", std::to_string(counted.ChecksumErrors)},
        {"Time-outs", std::to_string(counted.Timeouts)},
        {"Reconnections", std::to_string(report.Reconnections)},
        {"Last error", report.LastError.empty()
                           ? "none"
                           : LocalTime(report.LastErrorTime) + "  " + report.LastError},
    };
}
