// Start-up, shut-down and the first placement of the main window.

#include "app/LegacyApp.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <QSocketNotifier>
#include <QStringList>
#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

#include "app/AppState.h"
#include "app/CommandLine.h"
#include "app/ControlServer.h"
#include "app/DesktopSession.h"
#include "app/FlowAvg.h"
#include "app/FlowLog.h"
#include "app/Headless.h"
#include "app/MainWindow.h"
#include "app/SetPointEntry.h"
#include "app/WindowPlacement.h"
#include "app/WindowUtils.h"
#include "gas/SelectGasMain.h"
#include "link/LegacyBoardUtils.h"
#include "link/LinkLog.h"
#include "platform/Dialogs.h"
#include "platform/Logging.h"
#include "platform/Messages.h"
#include "platform/WindowGeometry.h"
#include "windows/D2Acontrol.h"
#include "windows/PidAdjust.h"
#include "worker/SerialCmdQ.h"
#include "worker/WorkerThread.h"

namespace {

// The polls and every pending delayed command; the log row and information-area timers go on.
constexpr uintptr_t kTimersStoppedByStopProcessing[] = {
    TIMER_FLOW_POLL,         TIMER_STATE_POLL,    TIMER_SEND_SETPOINT,
    TIMER_SEND_PROPORTIONAL, TIMER_SEND_INTEGRAL, TIMER_SEND_DERIVATIVE,
    TIMER_SEND_CRACKING,     TIMER_SEND_GAS_ZERO, TIMER_SEND_FLOW_AVG,
};

constexpr int IDCANCEL_COMMAND = 2;

// The link's diagnostics, one line each, to the "k740.link" category.
void ForwardLinkLog(const char* text) {
    // Trimming drops the trailing newline and any surrounding spaces, so each diagnostic becomes
    // one log line. Passing the text through "%s" keeps any percent signs in it from being read as
    // format directives.
    qCDebug(LogLink, "%s", QByteArray(text).trimmed().constData());
}

// Saves a secondary window's rectangle and closes it, or marks it as not open.
void CloseAndRemember(WindowHandle& window, int* x, int* y, int* width, int* height) {
    // When GetWindowRect fails (the window is not open), all four values become kNoSavedPosition
    // instead of keeping stale numbers.
    WindowRect rect;
    if (GetWindowRect(window, &rect)) {
        *x = rect.Left;
        *y = rect.Top;
        *width = rect.Width();
        *height = rect.Height();
        DestroyWindow(window);
        // The caller's handle is cleared, so later checks such as ApplyMenuPopupRules's GraphWin1
        // != nullptr see the window as closed.
        window = nullptr;
    } else {
        *x = *y = *width = *height = kNoSavedPosition;
    }
}

// The fields after the program's own options, joined as one command line.
std::string CommandLineFrom(const QStringList& arguments) {
    // Starts at index 1 to skip the program name. For example, k740 --trace t.bin COM3 --simulate
    // gives "COM3": --trace and its value are both skipped, and so is the other -- option.
    std::string line;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        // This must be checked before the "--" test below; otherwise the value after an option
        // such as --log would be kept as a field.
        if (OptionTakesValue(arguments[i].toStdString())) {
            ++i;  // and its value
            continue;
        }
        if (arguments[i].startsWith("--")) {
            continue;
        }
        if (!line.empty()) {
            line += ' ';
        }
        // Fields are joined in the local 8-bit encoding, so a port or file name passes through as
        // the system spells it.
        line += arguments[i].toLocal8Bit().toStdString();
    }
    return line;
}

// This status is returned for options that do not fit together, for a trace file that cannot be
// opened, and for a headless log that cannot be created.
constexpr int kExitUsage = 2;

// Goes to standard output on --help, and to standard error after the reason when the options are
// rejected.
constexpr const char* kUsage =
    "Usage: k740 [PORT | CONFIG.qsx_k740 | ,X,Y,HEIGHT] [--simulate] [--d2a]\n"
    "       k740 --headless PORT [--log FILE --interval MS] [--give-up SECONDS]\n"
    "       k740 ... --trace FILE\n"
    "  PORT               serial port to connect to at start (COM3, ttyUSB0, /dev/pts/4, ...)\n"
    "  CONFIG.qsx_k740    configuration file: connects and restores the windows\n"
    "  ,X,Y,HEIGHT        main window position and height, no connection\n"
    "  --simulate         no instrument: the worker answers with made-up values\n"
    "  --d2a              also open the D/A control dialog (factory use)\n"
    "  --headless         no window and no display: poll, serve scripts and, with --log,\n"
    "                     write the flow to a new FILE every MS (250 to 359750); ends with\n"
    "                     status 1 when the instrument cannot be reached at the start; one\n"
    "                     lost later is tried for until it answers again\n"
    "  --give-up SECONDS  (headless) end with status 1 once the instrument has been lost for\n"
    "                     SECONDS (1 to 604800) without answering again\n"
    "  --trace FILE       write every byte sent to and received from the instrument to FILE,\n"
    "                     with times and rates (k740-sim --replay FILE answers as it did);\n"
    "                     a new file for you alone, never one that exists, without the\n"
    "                     factory unlock code\n"
    "  --help             this text\n"
    "While it runs, scripts reach the instrument through it: k740ctl ... app (see the README).\n";

// Printed with status 1 when there is no display and --headless was not given.
constexpr const char* kNoDesktopSession =
    "k740: the front end needs a desktop session (no display is set); on a console, k740ctl "
    "serves the instrument.\n";

// SIGINT, SIGTERM and SIGHUP (the terminal or SSH session that started it closing) close the
// program the ordinary way, so the instrument gets its rate and line end back and an open log is
// closed. The handler only writes to a pipe; the event loop does the rest.
int TerminationPipe[2] = {-1, -1};

// Only write(), which is async-signal-safe, is used here. The pipe is non-blocking, so a full pipe
// drops the byte instead of stalling the handler; a byte already waiting is enough to wake the
// loop.
void OnTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(TerminationPipe[1], &byte, 1);
}

void CloseOnTerminationSignals(WindowHandle mainWindow) {
    // If the pipe cannot be made, nothing is installed and the signals keep their default actions.
    if (pipe2(TerminationPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    // The notifier is parented to the main window, so it is deleted with it.
    auto* notifier = new QSocketNotifier(TerminationPipe[0], QSocketNotifier::Read, mainWindow);
    QObject::connect(notifier, &QSocketNotifier::activated, mainWindow, [mainWindow] {
        char byte = 0;
        // Drains every pending byte, so several signals arriving together still produce a single
        // close request. The non-blocking read returns -1 once the pipe is empty, which ends the
        // loop.
        while (read(TerminationPipe[0], &byte, 1) > 0) {
        }
        PostMessage(mainWindow, MSG_CLOSE_REQUEST, 0, 0);
    });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A log or trace that reaches the user's file size limit fails its write, which says so,
    // instead of killing the program with the instrument at the working rate.
    signal(SIGXFSZ, SIG_IGN);
    // Started under nohup, a hang-up is meant to pass unnoticed: it stays ignored.
    struct sigaction hangUp {};
    // Passing nullptr as the new action only reads the current SIGHUP disposition. The handler is
    // installed only when hang-ups are not already ignored.
    if (sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler != SIG_IGN) {
        sigaction(SIGHUP, &action, nullptr);
    }
}

}  // namespace

// Each poll and delayed-send timer is killed, so none of them queues requests again once the
// worker is stopped and its queue is cleared. CurrentActiveGas = -1 marks that no gas is active.
void StopProcessing() {
    for (uintptr_t id : kTimersStoppedByStopProcessing) {
        KillTimer(MainWindowHandle, id);
    }
    StopWorkerThread();
    ClearMsgQueue();
    AbandonGasRecordScan();
    CurrentActiveGas = -1;
}

void CloseWindowsAndStopThread(WindowHandle window) {
    StopProcessing();
    // Stopping the log is posted rather than done here, so it runs later from the message loop
    // like the menu's Stop Log.
    PostMessage(window, WM_COMMAND, IDM_STOP_LOG, 0);
    // Each gas, limit and alarm dialog gets the cancel command as a posted message, so each one
    // closes by its own cancel path.
    for (WindowHandle dialog : {GasSelectDlg, CustomGasSelectDlg, GcfDlg, TrackingLimitDlg,
                                SoftStartDlg, FlowAlarmDlg, ChangeNameDlg}) {
        PostMessage(dialog, WM_COMMAND, IDCANCEL_COMMAND, 0);
    }
    WindowRect rect;
    // Only position and height are saved; SetInitialWindowLocationAndSize always derives the width
    // from the screen.
    if (GetWindowRect(window, &rect)) {
        WinStartX = rect.Left;
        WinStartY = rect.Top;
        UserWinHeight = rect.Height();
    }
    CloseFlowAvgDlg();
    // The set point dialog's position is read before the dialog is closed, because afterwards
    // there is nothing to ask.
    if (SetPointDlgActive) {
        GetSetPointDlgPosition(&SetPointWinX, &SetPointWinY);
        CloseSetPointDlg();
        SetPointDlgActive = 0;
    }
    if (PidAdjDlgActive) {
        ClosePidAdjDlg();
        PidAdjDlgActive = 0;
    }
    CloseAndRemember(GraphWin1, &GraphWinX, &GraphWinY, &GraphWinWidth, &GraphWinHeight);
    // The graph's open flag in ThreadParams is cleared together with the window.
    ThreadParams.SimGraphOpen = 0;
    CloseAndRemember(CmdWin, &CmdWinX, &CmdWinY, &CmdWinWidth, &CmdWinHeight);
    CloseAndRemember(TotalizerWin, &TotalizerWinX, &TotalizerWinY, &TotalizerWinWidth,
                     &TotalizerWinHeight);
    // The log interval window is destroyed without remembering where it was.
    if (LogIntervalWin != nullptr) {
        DestroyWindow(LogIntervalWin);
        LogIntervalWin = nullptr;
    }
}

void SetInitialWindowLocationAndSize(WindowHandle window) {
    ScreenWidth = ScreenWidthPixels();
    ScreenHeight = ScreenHeightPixels();
    WinBorderWidth = FrameBorderWidth();
    WinBorderHeight = FrameBorderHeight();
    CommentField[0] = '\0';
    // The size always comes from the screen. For example, on 1920x1080 the window is 320 wide and
    // 1080*18/100 = 194 high. Without a saved position it is placed at (480, 135).
    const int width = ScreenWidth / 6;
    const int height = ScreenHeight * 18 / 100;
    if (WinStartX == kNotSet) {
        MoveWindow(window, ScreenWidth / 4, ScreenHeight / 8, width, height);
    } else {
        MoveWindow(window, WinStartX, WinStartY, width, height);
    }
}

WindowHandle StartFrontEnd(const QStringList& arguments, const HeadlessOptions& headless) {
    // The link's diagnostics are hooked up before anything can start a connection.
    SetLinkLogHook(ForwardLinkLog);
    const bool simulate = arguments.contains("--simulate");
    WindowTitle[0] = '\0';
    GetFormatInfo(FullScaleFlow, 1, FlowFormatBuff, &NumFlowDecimalPlaces);
    // Only the command-line fields that are not options reach ParseCommandLine: a port, a
    // configuration file or ",X,Y,HEIGHT".
    ApplyCommandLine(ParseCommandLine(CommandLineFrom(arguments)));

    const bool openD2A = arguments.contains("--d2a");
    auto* mainWindow = new MainWindow();
    MainWindowHandle = mainWindow;
    mainWindow->setWindowTitle("K740 Control Board Test");
    SetMainMenu(mainWindow, MenuResource::KRV740MENU);
    // WM_CREATE is sent directly to the window procedure, so its set-up runs before the window is
    // shown or made headless.
    WindowProc(mainWindow, WM_CREATE, 0, 0);
    if (headless.On) {
        BeginHeadless(headless);
    } else {
        mainWindow->show();
        PlaceAmongFrontEnds(mainWindow);
    }
    if (openD2A) {
        ShowD2ADlg(mainWindow, 0, 0);
        D2ADlgActive = 1;
    }

    // --simulate takes precedence over a port named on the command line. ComPortPassedIn is reset,
    // so the passed-in port starts the worker only this once.
    if (simulate) {
        ThreadParams.SimulatedMode = 1;
        PostMessage(mainWindow, MSG_START_WORKER, 0, 0);
    } else if (ComPortPassedIn == 1) {
        ComPortPassedIn = 0;
        // snprintf truncates a port name longer than ThreadParams.PortName and always terminates
        // it.
        std::snprintf(ThreadParams.PortName, sizeof ThreadParams.PortName, "%s", ComPortName);
        PostMessage(mainWindow, MSG_START_WORKER, 0, 0);
    }
    // A log path reaches this point only with --headless, which ParseHeadlessOptions enforces.
    // Mode New refuses an existing file. On failure EndHeadless only posts a close request, so the
    // window is still returned and the loop ends with status 2.
    if (!headless.LogPath.empty() &&
        !OpenFlowLog(mainWindow, headless.LogPath, headless.LogIntervalMs, LogFileMode::New)) {
        EndHeadless("no flow log: " + headless.LogPath +
                        " must be a new file in a folder this user may write",
                    kExitUsage);
    }
    return mainWindow;
}

int WinMain(int argc, char** argv) {
    // Both answered before the toolkit starts: without a display it aborts.
    if (std::find(argv + 1, argv + argc, std::string_view("--help")) != argv + argc) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    HeadlessOptions headless;
    std::string wrongOptions;
    if (!ParseHeadlessOptions(argc, argv, &headless, &wrongOptions)) {
        std::fprintf(stderr, "k740: %s\n%s", wrongOptions.c_str(), kUsage);
        return kExitUsage;
    }
    if (!headless.TracePath.empty()) {
        static WireTraceWriter lineTrace;  // outlives every worker run
        std::string why;
        // A trace file that cannot be opened ends the program with status 2 before the toolkit or
        // the worker starts.
        if (!lineTrace.Open(headless.TracePath, &why)) {
            std::fprintf(stderr, "k740: %s\n", why.c_str());
            return kExitUsage;
        }
        ThreadParams.Trace = &lineTrace;
    }
    // The offscreen platform must be set before the QApplication below is constructed, since the
    // platform is chosen when it starts.
    if (headless.On) {
        PrepareHeadlessPlatform();
    } else if (!DesktopSessionAvailable(argc, argv)) {
        std::fputs(kNoDesktopSession, stderr);
        return 1;
    }
    QApplication application(argc, argv);
    // Qt adopts the user's locale; commands and files always write numbers with a point.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName("k740");
    const QStringList arguments = QApplication::arguments();
    const WindowHandle mainWindow = StartFrontEnd(arguments, headless);
    // Signal handling is installed once the main window exists, because the notifier is parented
    // to it and posts the close request to it.
    CloseOnTerminationSignals(mainWindow);
    StartControlServer(mainWindow);
    const int status = QApplication::exec();
    // The control server is stopped after the event loop has returned.
    StopControlServer();
    // A nonzero status from the event loop wins; otherwise the status given to EndHeadless is
    // used, or 0.
    return status != 0 ? status : HeadlessExitStatus();
}
