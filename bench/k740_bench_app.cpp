// Figures for the running program: the CPU time k740 uses per minute while connected to a
// simulated instrument (with the graph closed and open), and the time from a setpoint message
// to "V5=" arriving at the instrument, and the time from a line's return after a 3 s silence to
// the first good poll. Prints figures; stores nothing.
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
#include <fstream>
#include <sstream>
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

// User + system CPU seconds of a process, from /proc.
double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) {
            utime = std::stoul(field);
        } else if (i == 15) {
            stime = std::stoul(field);
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double CpuPerMinute(const std::string& argument, int seconds) {
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        execl(K740_APP_PATH, K740_APP_PATH, argument.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));  // connected and steady
    const double start = CpuSeconds(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double used = CpuSeconds(pid) - start;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return used * 60.0 / seconds;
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

    sim::SimOptions options;
    options.LinkPath = "/tmp/k740-bench-" + std::to_string(getpid());
    sim::SimInstrument instrument(options);
    if (!instrument.Start()) {
        std::fprintf(stderr, "cannot start the simulated instrument\n");
        return 1;
    }
    std::printf("k740 CPU per minute, graph closed: %.2f s\n",
                CpuPerMinute(instrument.PortPath(), seconds));

    const std::string config = "/tmp/k740-bench-" + std::to_string(getpid()) + ".qsx_k740";
    std::ofstream(config) << instrument.PortPath() << " 100, 100, 300\n"
                          << "100, 450, 600, 300\n8000, 8000\n8000, 8000, 8000, 8000\n"
                          << "8000, 8000, 8000, 8000\n1\n";
    std::printf("k740 CPU per minute, graph open (50 ms feed): %.2f s\n",
                CpuPerMinute(config, seconds));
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
    return 0;
}
