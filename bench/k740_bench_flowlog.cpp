// Figures for the flow log's timing: the gaps between the rows of a real log file (read back
// from their millisecond time stamps) and how far the last row has drifted from where the
// interval puts it. Prints figures; stores nothing.
//   k740-bench-flowlog [ROWS_AT_1500_MS] [ROWS_AT_20250_MS]     (defaults 50 and 3: about 136 s)

#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "app/FlowLog.h"
#include "platform/Dialogs.h"

namespace {

constexpr long long kMsPerDay = 24LL * 60 * 60 * 1000;

// Milliseconds of the day a row's time stamp ("mm/dd/yyyy,hh:mm:ss.mmm,value") names, or -1.
long long RowTimeMs(const std::string& row) {
    int hours = 0, minutes = 0, seconds = 0, milliseconds = 0;
    if (row.size() < 23 || std::sscanf(row.c_str() + 11, "%d:%d:%d.%d", &hours, &minutes, &seconds,
                                       &milliseconds) != 4) {
        return -1;
    }
    return ((hours * 60LL + minutes) * 60 + seconds) * 1000 + milliseconds;
}

// Writes a log at the interval until it has `rows` rows; returns the rows' time stamps.
std::vector<long long> LogRows(int intervalMs, int rows) {
    const std::string path = "/tmp/k740-bench-flowlog-" + std::to_string(getpid()) + ".csv";
    SetSaveFileHandler([&path](const SaveFileRequest&, std::string& chosen) {
        chosen = path;
        return true;
    });
    QObject window;
    MainWindowHandle = &window;
    StartFlowLog(&window, intervalMs);
    QElapsedTimer clock;
    clock.start();
    const qint64 limit = static_cast<qint64>(intervalMs) * (rows + 5);
    while (LoggingActive && NumLogFileSamples < rows && clock.elapsed() < limit) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    StopFlowLog();
    MainWindowHandle = nullptr;
    SetSaveFileHandler({});

    std::vector<long long> times;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        long long at = RowTimeMs(line);
        if (at >= 0 && !times.empty() && at < times.back()) {
            at += kMsPerDay;  // past midnight
        }
        times.push_back(at);
    }
    std::remove(path.c_str());
    return times;
}

void Report(int intervalMs, int rows) {
    const std::vector<long long> times = LogRows(intervalMs, rows);
    if (times.size() < 2) {
        std::printf("%d ms: only %zu rows written\n", intervalMs, times.size());
        return;
    }
    std::vector<long long> gaps;
    for (size_t i = 1; i < times.size(); ++i) {
        gaps.push_back(times[i] - times[i - 1]);
    }
    const auto [shortest, longest] = std::minmax_element(gaps.begin(), gaps.end());
    const double mean = static_cast<double>(std::accumulate(gaps.begin(), gaps.end(), 0LL)) /
                        static_cast<double>(gaps.size());
    const long long drift =
        times.back() - times.front() - static_cast<long long>(gaps.size()) * intervalMs;
    std::printf(
        "%d ms, %zu rows: gaps %lld to %lld ms (mean %.1f ms); last row %+lld ms from "
        "where the interval puts it\n",
        intervalMs, times.size(), *shortest, *longest, mean, drift);
    std::printf("  gaps:");
    for (const long long gap : gaps) {
        std::printf(" %lld", gap);
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    const int shortRows = argc > 1 ? std::max(2, std::atoi(argv[1])) : 50;
    const int longRows = argc > 2 ? std::max(2, std::atoi(argv[2])) : 3;
    QCoreApplication application(argc, argv);
    ResetAppState();
    Report(1500, shortRows);
    Report(20250, longRows);
    return 0;
}
