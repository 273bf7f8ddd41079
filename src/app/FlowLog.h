#pragma once
// The comma-separated flow log: header, one row per interval, the row limit.

#include <cstddef>
#include <ctime>

constexpr int kMaxLogRows = 4096;

// "Date, Time, Flow Rate, Log Interval: " followed by the interval text and a line feed.
void FormatLogHeader(char* out, size_t size, int intervalMs);
// One row for the local time `when` (+ milliseconds) and the value; with or without milliseconds.
void FormatLogRow(char* out, size_t size, const std::tm& when, int milliseconds, bool withMsec,
                  double value);
// The value a row records now: -1000.0 while reconnecting, else the flow in the display's unit.
double CurrentLogValue();

// Writes one row to LogFile (timer of the main window). Each row reaches the file before this
// returns; a failed write stops the log and tells the user.
void WriteFlowLogRow();
// Closes the log and stops its timer (Stop Log, row limit, failed write).
void StopFlowLog();
