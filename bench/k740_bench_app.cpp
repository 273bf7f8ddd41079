// Figures for the running program: the CPU time k740 uses per minute while connected to a
// simulated instrument (with the graph closed and open), the time from its start to its first
// poll on a port whose rate it knows, the time from a setpoint message to "V5=" arriving at the
// instrument, and the time from a line's return after a 3 s silence to the first good poll.
// Prints figures; the rates remembered meanwhile go to a folder of its own, removed at the end.
//   k740-bench-app [SECONDS]

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/AppState.h"
#include "app/LegacyApp.h"
#include "app/MainWindow.h"
#include "platform/Messages.h"
#include "sim/SimInstrument.h"

namespace {

using Clock = std::chrono::steady_clock;

// The instrument is set to the last rate the connection search tries.
constexpr uint32_t kLastSearchedRate = 230400;

// Starts k740 on the port (or configuration) given.
pid_t StartProgram(const std::string& argument) {
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        execl(K740_APP_PATH, K740_APP_PATH, argument.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// Ends it as SIGTERM does: the instrument gets its own rate back.
void EndProgram(pid_t pid) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// CPU seconds a process's threads have run, from the scheduler's own count in nanoseconds
// (/proc/PID/task/TID/schedstat): the clock ticks of /proc/PID/stat are 10 ms, as much as the
// front end uses in a few seconds when idle. Its threads live as long as it does.
double CpuSeconds(pid_t pid) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    double seconds = 0.0;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        unsigned long long runNs = 0;
        if (schedstat >> runNs) {
            seconds += static_cast<double>(runNs) / 1e9;
        }
    }
    return seconds;
}

double CpuPerMinute(const std::string& argument, int seconds) {
    const pid_t pid = StartProgram(argument);
    std::this_thread::sleep_for(std::chrono::seconds(3));  // connected and steady
    const double start = CpuSeconds(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double used = CpuSeconds(pid) - start;
    EndProgram(pid);
    return used * 60.0 / seconds;
}

// From starting k740 to its first board-state poll arriving at the instrument, each of three
// times; -1 when none came within 10 s.
std::vector<double> FirstPollMs(sim::SimInstrument& instrument) {
    std::vector<double> samples;
    for (int i = 0; i < 3; ++i) {
        instrument.ClearReceived();
        const auto start = Clock::now();
        const pid_t pid = StartProgram(instrument.PortPath());
        const bool polled = instrument.WaitForCommand("~GLSV", std::chrono::seconds(10));
        samples.push_back(
            polled ? std::chrono::duration<double, std::milli>(Clock::now() - start).count()
                   : -1.0);
        EndProgram(pid);
    }
    return samples;
}

double SetpointLatencyMs(sim::SimInstrument& instrument) {
    QStringList arguments{"k740", QString::fromStdString(instrument.PortPath())};
    WindowHandle window = StartFrontEnd(arguments);
    const auto connected = Clock::now() + std::chrono::seconds(15);
    while (!ThreadParams.Connected && Clock::now() < connected) {
        QTest::qWait(10);
    }
    QTest::qWait(1000);
    std::vector<double> samples;
    for (int i = 1; i <= 20; ++i) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "V5=%f", 2.0 * i);
        const auto sent = Clock::now();
        PostMessage(window, MSG_SETPOINT_CHANGED, 0, FloatToLParam(2.0f * static_cast<float>(i)));
        while (Clock::now() - sent < std::chrono::seconds(5)) {
            const auto commands = instrument.ReceivedCommands();
            if (std::find(commands.begin(), commands.end(), expected) != commands.end()) {
                break;
            }
            QTest::qWait(1);
        }
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        QTest::qWait(300);
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// From the moment a line silent for 3 s answers again to the front end's first board state
// poll on it (the first one it answers), each of three times.
std::vector<double> RecoveryMs(sim::SimInstrument& instrument) {
    constexpr auto kSilence = std::chrono::seconds(3);
    std::vector<double> samples;
    for (int i = 0; i < 3; ++i) {
        const auto polls = [&] {
            const auto commands = instrument.ReceivedCommands();
            return std::count(commands.begin(), commands.end(), "~GLSV");
        };
        instrument.SilenceFor(kSilence);
        const auto back = Clock::now() + kSilence;
        while (Clock::now() < back) {
            QTest::qWait(1);
        }
        const auto before = polls();
        while (polls() == before && Clock::now() - back < std::chrono::seconds(30)) {
            QTest::qWait(1);
        }
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - back).count());
        QTest::qWait(3000);  // steady again
    }
    return samples;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 20;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    std::setlocale(LC_NUMERIC, "C");

    // The rates k740 remembers for the port go to a folder of the benchmark's own.
    char configHome[] = "/tmp/k740-bench-config-XXXXXX";
    if (mkdtemp(configHome) == nullptr) {
        std::fprintf(stderr, "cannot make a configuration folder\n");
        return 1;
    }
    setenv("XDG_CONFIG_HOME", configHome, 1);

    sim::SimOptions options;
    options.LinkPath = "/tmp/k740-bench-" + std::to_string(getpid());
    options.StartBaud = kLastSearchedRate;
    sim::SimInstrument instrument(options);
    if (!instrument.Start()) {
        std::fprintf(stderr, "cannot start the simulated instrument\n");
        return 1;
    }
    // The first start searches the rates; from then on the port's rate is known.
    const double idle = CpuPerMinute(instrument.PortPath(), seconds);
    std::printf("k740 CPU per minute, graph closed: %.3f s (%.2f %% of a core)\n", idle,
                idle / 60.0 * 100.0);
    for (const double ms : FirstPollMs(instrument)) {
        std::printf("first poll after start, a known port at %u baud: %.0f ms\n", kLastSearchedRate,
                    ms);
    }

    const std::string config = "/tmp/k740-bench-" + std::to_string(getpid()) + ".qsx_k740";
    std::ofstream(config) << instrument.PortPath() << " 100, 100, 300\n"
                          << "100, 450, 600, 300\n8000, 8000\n8000, 8000, 8000, 8000\n"
                          << "8000, 8000, 8000, 8000\n1\n";
    const double graph = CpuPerMinute(config, seconds);
    std::printf("k740 CPU per minute, graph open (50 ms feed): %.3f s (%.2f %% of a core)\n", graph,
                graph / 60.0 * 100.0);
    std::remove(config.c_str());

    std::printf(
        "setpoint message to \"V5=\" at the instrument (median of 20, 50 ms delay "
        "included): %.1f ms\n",
        SetpointLatencyMs(instrument));
    for (const double ms : RecoveryMs(instrument)) {
        std::printf("first good poll after the line's return from a 3 s silence: %.0f ms\n", ms);
    }
    WindowProc(MainWindowHandle, WM_CLOSE, 0, 0);
    instrument.Stop();
    std::filesystem::remove_all(configHome);
    return 0;
}
