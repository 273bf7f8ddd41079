#include "app/FlowLog.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "app/DiskSync.h"
#include "app/Headless.h"
#include "app/InstrumentWatch.h"
#include "app/LegacyApp.h"
#include "app/WholeLines.h"
#include "platform/Dialogs.h"
#include "platform/WindowGeometry.h"

namespace {

constexpr double kReconnectingValue = -1000.0;
constexpr int kHeaderSize = 128;
constexpr int kMsecPerSecond = 1000;

// The Save-As dialog for a new log.
constexpr const char* kLogFileTitle = "Log File Name";
constexpr const char* kLogFileFilter = "Excel Compatable File (.csv) (*.csv)";
constexpr const char* kLogFileSuffix = "csv";
constexpr const char* kLogFileInitialPath = "./Korvane740Log.csv";

// A headless front end is a logging service: a log it can no longer write ends it.
constexpr int kExitLogLost = 3;

// The open log's length in whole rows. Rows go past the stream's buffer straight to the file (the
// system has them, whatever becomes of the program), so a failed one can be cut off again.
off_t LogWholeBytes = 0;

// The log's data goes on to the disk from a thread of its own: a slow disk must not hold up
// the window (nor the rows that follow). A finished log's last sync may still be running.
std::unique_ptr<DiskSync> LogSync;
FILE* LogSyncFile = nullptr;
std::vector<std::unique_ptr<DiskSync>> FinishingSyncs;

void RetireLogSync() {
    if (LogSync != nullptr) {
        LogSync->Finish();
        FinishingSyncs.push_back(std::move(LogSync));
        LogSyncFile = nullptr;
    }
    std::erase_if(FinishingSyncs, [](const auto& sync) { return sync->Finished(); });
}

void SyncLogSoon() {
    if (LogSyncFile != LogFile) {
        RetireLogSync();
        LogSync = std::make_unique<DiskSync>(fileno(LogFile));
        LogSyncFile = LogFile;
    }
    LogSync->Request();
}

// A sync of earlier rows that failed, found by the time the next row is written.
int LogSyncError() {
    return LogSync != nullptr && LogSyncFile == LogFile ? LogSync->TakeError() : 0;
}

void ReportWriteError(int error) {
    std::snprintf(ErrorStr, sizeof ErrorStr, "Error Writing Log File: %s", std::strerror(error));
    MessageBox(nullptr, ErrorStr, "FILE ERROR", MB_OK);
}

// A row that could not be written (or synced) ends the log, its whole rows kept, rather than
// failing silently.
void EndLogOnWriteError(int error) {
    StopFlowLog();
    ReportWriteError(error);
    if (HeadlessMode()) {
        EndHeadless(std::string("the flow log could not be written: ") + std::strerror(error),
                    kExitLogLost);
    }
}

}  // namespace

double CurrentLogValue() {
    // A headless front end logs on while it watches for an instrument it has lost.
    if (TryingToRecoverFromSerialError || InstrumentWatchActive()) {
        return kReconnectingValue;
    }
    const double flow = SystemState.Flow;
    if (ShowFlowDisplayInUnits) {
        return flow * static_cast<double>(FullScaleFlow) / 100.0;
    }
    return flow;
}

void StopFlowLog() {
    KillTimer(MainWindowHandle, TIMER_LOG_ROW);
    if (LogFile != nullptr) {
        std::fclose(LogFile);
        LogFile = nullptr;
    }
    RetireLogSync();
    LogWholeBytes = 0;
    LoggingActive = 0;
    NumLogFileSamples = 0;
}

void WriteFlowLogRow() {
    if (!LoggingActive || LogFile == nullptr) {
        return;
    }
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const int msec = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000);
    std::tm local{};
    localtime_r(&seconds, &local);

    char row[128];
    FormatLogRow(row, sizeof row, local, msec, LoggingIntervalInMsec != 0, CurrentLogValue());
    // Each row goes to the file at once and on to the disk soon after, so nothing recorded is
    // lost if the program or the machine stops.
    int error = LogSyncError();
    if (error == 0) {
        error = AppendWholeLines(fileno(LogFile), row, &LogWholeBytes);
    }
    if (error != 0) {
        EndLogOnWriteError(error);
        return;
    }
    SyncLogSoon();
    ++NumLogFileSamples;
    if (NumLogFileSamples >= kMaxLogRows) {
        StopFlowLog();
        MessageBox(nullptr, "Flow Sample Limit Reached, Closing File", "Logging Terminated", MB_OK);
    }
}

void StartFlowLog(WindowHandle window, int intervalMs) {
    if (LogIntervalWin != nullptr) {
        DestroyWindow(LogIntervalWin);
        LogIntervalWin = nullptr;
    }
    // A timer of 0 ms would write the whole file at once; the log interval window never asks.
    if (intervalMs <= 0) {
        MessageBox(nullptr, "Log Interval Not Set", "Log Setup Error", MB_OK);
        return;
    }
    const SaveFileRequest request{window, kLogFileTitle, kLogFileFilter, kLogFileSuffix,
                                  kLogFileInitialPath};
    std::string path;
    if (GetSaveFileName(request, path)) {
        OpenFlowLog(window, path, intervalMs, LogFileMode::Replace);
    }
}

bool OpenFlowLog(WindowHandle window, const std::string& path, int intervalMs, LogFileMode mode) {
    // "x": a file that exists already is not opened, so no earlier log is lost.
    FILE* file = std::fopen(path.c_str(), mode == LogFileMode::New ? "wx" : "w");
    if (file == nullptr) {
        // The path alone does not say what to do about it: the system's reason follows.
        std::snprintf(ErrorStr, sizeof ErrorStr, "Error Opening File: %s (%s)", path.c_str(),
                      std::strerror(errno));
        MessageBox(nullptr, ErrorStr, "FILE ERROR", MB_OK);
        return false;
    }
    char header[kHeaderSize];
    FormatLogHeader(header, sizeof header, intervalMs);
    off_t whole = 0;
    if (const int error = AppendWholeLines(fileno(file), header, &whole); error != 0) {
        std::fclose(file);
        std::remove(path.c_str());  // no headless, half-made log is left behind
        ReportWriteError(error);
        return false;
    }
    // A log still open (started again without a stop) ends here, its rows kept.
    StopFlowLog();
    LogFile = file;
    LogWholeBytes = whole;
    NumLogFileSamples = 0;
    LoggingIntervalInMsec = intervalMs % kMsecPerSecond != 0 ? 1 : 0;
    LoggingActive = 1;
    SyncLogSoon();
    // Rows keep to the interval over the whole file: a coarse timer would let them come early,
    // or on whole seconds for long intervals.
    SetTimer(window, TIMER_LOG_ROW, static_cast<uint32_t>(intervalMs), TimerProc,
             TimerAccuracy::Precise);
    return true;
}

void OnLogIntervalCancelled() {
    if (LogIntervalWin != nullptr) {
        DestroyWindow(LogIntervalWin);
        LogIntervalWin = nullptr;
    }
    if (LogFile != nullptr) {
        StopFlowLog();
    }
}
