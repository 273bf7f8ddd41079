#pragma once
// The flow log's text: its header and its rows. Shared by the program's log and k740ctl watch.

#include <cstddef>
#include <ctime>

// "Date, Time, Flow Rate, Log Interval: " followed by the interval text and a line feed.
void FormatLogHeader(char* out, size_t size, int intervalMs);
// One row for the local time `when` (+ milliseconds) and the value; with or without milliseconds.
void FormatLogRow(char* out, size_t size, const std::tm& when, int milliseconds, bool withMsec,
                  double value);
