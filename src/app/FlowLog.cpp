#include "app/FlowLog.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/AppState.h"
#include "app/LegacyApp.h"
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

// Hands the text to the system at once; false (errno set) when that fails. No wait for the disk:
// this runs on the GUI thread, and a busy disk would freeze the window for seconds.
bool WriteThrough(FILE* file, const char* text) {
    return std::fputs(text, file) >= 0 && std::fflush(file) == 0;
}

void ReportWriteError(int error) {
    std::snprintf(ErrorStr, sizeof ErrorStr, "Error Writing Log File: %s", std::strerror(error));
    MessageBox(nullptr, ErrorStr, "FILE ERROR", MB_OK);
}

}  // namespace

double CurrentLogValue() {
    if (TryingToRecoverFromSerialError) {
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
    // Each row goes to the file at once, so nothing recorded is lost if the program stops; a row
    // that cannot be written ends the log rather than failing silently.
    if (!WriteThrough(LogFile, row)) {
        const int error = errno;
        StopFlowLog();
        ReportWriteError(error);
        return;
    }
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
    if (!GetSaveFileName(request, path)) {
        return;
    }
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        std::snprintf(ErrorStr, sizeof ErrorStr, "Error Opening File: %s", path.c_str());
        MessageBox(nullptr, ErrorStr, "FILE ERROR", MB_OK);
        return;
    }
    char header[kHeaderSize];
    FormatLogHeader(header, sizeof header, intervalMs);
    if (!WriteThrough(file, header)) {
        const int error = errno;
        std::fclose(file);
        std::remove(path.c_str());  // no headless, half-made log is left behind
        ReportWriteError(error);
        return;
    }
    // A log still open (started again without a stop) ends here, its rows kept.
    StopFlowLog();
    LogFile = file;
    NumLogFileSamples = 0;
    LoggingIntervalInMsec = intervalMs % kMsecPerSecond != 0 ? 1 : 0;
    LoggingActive = 1;
    SetTimer(window, TIMER_LOG_ROW, static_cast<uint32_t>(intervalMs), TimerProc);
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
