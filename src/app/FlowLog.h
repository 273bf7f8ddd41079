#pragma once
// The comma-separated flow log: header, one row per interval, the row limit.

#include <cstddef>
#include <ctime>
#include <string>

#include "app/LogFormat.h"
#include "platform/Window.h"

constexpr int kMaxLogRows = 4096;

// The value a row records now: -1000.0 while reconnecting or watching for a lost instrument, else
// the flow in the display's unit.
double CurrentLogValue();

// Writes one row to LogFile (timer of the main window). Each row reaches the file before this
// returns and the disk soon after, without waiting for it; a failed write, or a failed sync of
// earlier rows, stops the log and tells the user.
void WriteFlowLogRow();
// Closes the log and stops its timer (Stop Log, row limit, failed write).
void StopFlowLog();

// WM_APP+0x1C: closes the log interval window, asks for the log file (Save-As dialog), writes its
// header and writes a row every intervalMs from then on. Cancelling the dialog starts nothing; a
// file that cannot be created or written is reported ("FILE ERROR") and starts nothing.
void StartFlowLog(WindowHandle window, int intervalMs);
// Opens the log at the path, writes its header and starts its rows; false (reported as above,
// nothing started) when it cannot. New refuses a file that exists already.
enum class LogFileMode { Replace, New };
bool OpenFlowLog(WindowHandle window, const std::string& path, int intervalMs, LogFileMode mode);
// WM_APP+0x1D: the log interval window was cancelled or closed; closes it and any open log.
void OnLogIntervalCancelled();
