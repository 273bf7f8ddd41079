// The main window procedure: worker replies, the connection life cycle, window messages and the
// menu commands built so far.

#include <QApplication>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/AppState.h"
#include "app/ConfigComPort.h"
#include "app/ConfigFile.h"
#include "app/ControlServer.h"
#include "app/FlowAvg.h"
#include "app/FlowLog.h"
#include "app/Headless.h"
#include "app/InstrumentWatch.h"
#include "app/LegacyApp.h"
#include "app/LegacyAppCommands.h"
#include "app/LegacyAppDisplay.h"
#include "app/MainWindow.h"
#include "app/QueueCommand.h"
#include "app/SetPointEntry.h"
#include "app/WindowPlacement.h"
#include "app/WindowUtils.h"
#include "gas/SelectGasMain.h"
#include "link/Commands.h"
#include "link/LegacyBoardUtils.h"
#include "platform/Dialogs.h"
#include "platform/Messages.h"
#include "platform/WindowGeometry.h"
#include "resources/Menus.h"
#include "windows/CmdWin.h"
#include "windows/D2Acontrol.h"
#include "windows/Graph.h"
#include "windows/LinkHealthWin.h"
#include "windows/LogChartWin.h"
#include "windows/LogIntervalWin.h"
#include "windows/PidAdjust.h"
#include "windows/TotalizerWin.h"
#include "worker/LinkHealthRecord.h"
#include "worker/SerialCmdQ.h"
#include "worker/WorkerThread.h"

namespace {

constexpr double kRecoveryLimitSeconds = 10.0;
// A headless front end that cannot reach its instrument ends with this status.
constexpr int kExitNoInstrument = 1;
// Attempts that fail at once (a port that has vanished) are spaced out instead of spinning.
constexpr int kMinAttemptSpacingMs = 200;
// After the reconnection's time the lost port is tried quietly: an attempt a second after the
// last one failed.
constexpr int kWatchAttemptSpacingMs = 1000;
constexpr int kGas0ReloadMs = 4000;
// Delays of the one-shot commands: a burst of changes becomes one command with the last value.
constexpr uint32_t kSetpointDelayMs = 50;
constexpr uint32_t kOneShotMs = 100;
constexpr uint32_t kGasZeroDelayMs = 200;
// The kinds of start of the worker (MSG_START_WORKER's wParam): one asked for (a Connect, the
// command line), and those that retry a connection lost to a serial error, within the
// recovery's time and in the watch after it; a retry is dropped once what it serves has ended
// (a Disconnect, the user's own Connect, the instrument back).
constexpr uintptr_t kAskedStart = 0;
constexpr uintptr_t kRecoveryStart = 1;
constexpr uintptr_t kWatchStart = 2;
// The Disconnect that ends a recovery out of time: the watch begun with it goes on through it.
constexpr intptr_t kDisconnectKeepsWatch = 1;
constexpr uint16_t kSetpointModeDigital = 2;
constexpr const char* kNotConnectedTitle = "K740 Control Board Test - not connected";

std::chrono::steady_clock::time_point LastWorkerStart;
// The gas units of the last range, to tell when new units arrive with the same full scale.
char LastGasUnits[kTextResultSize] = "";
// Counts the Disconnects and closes, so a start deferred before one of them is dropped.
uint64_t WorkerStartGeneration = 0;

DeviceContext MainWinDC() {
    auto* mainWindow = qobject_cast<MainWindow*>(MainWindowHandle);
    return mainWindow != nullptr ? mainWindow->Context() : DeviceContext{};
}

int64_t PerformanceCounter() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double SecondsSince(int64_t counter) {
    return static_cast<double>(PerformanceCounter() - counter) / 1e9;
}

void QueueRead(const char* command, uint32_t reply, uint32_t format, void* destination,
               uint32_t size = kTextResultSize) {
    EnqueueThreadMsg(REQ_TEXT_COMMAND, command, reply, format, destination, size);
}

void SaveMainWindowRect(WindowHandle window) {
    WindowRect rect;
    if (!GetWindowRect(window, &rect)) {
        return;
    }
    WinStartX = rect.Left;
    WinStartY = rect.Top;
    UserWinHeight = rect.Height();
    if (ThisIsController) {
        ControllerWinHeight = UserWinHeight;
    } else {
        MeterWinHeight = UserWinHeight;
    }
}

// Posts a start of the given kind after a delay; a Disconnect, Connect or close meanwhile
// cancels it.
void StartWorkerLater(WindowHandle window, uintptr_t kind, std::chrono::milliseconds delay) {
    const uint64_t generation = WorkerStartGeneration;
    QTimer::singleShot(delay, window, [window, kind, generation] {
        if (generation == WorkerStartGeneration) {
            PostMessage(window, MSG_START_WORKER, kind, 0);
        }
    });
}

// A start is still wanted unless it retries a recovery or a watch that has ended since.
bool StartStillWanted(uintptr_t kind) {
    switch (kind) {
        case kRecoveryStart:
            return TryingToRecoverFromSerialError != 0;
        case kWatchStart:
            return InstrumentWatchActive();
        default:  // kAskedStart
            return true;
    }
}

// Only one worker runs at a time. A start while a run is current is absorbed: that run ends
// either serving or with its failure message, whose handler joins it and starts the next.
void StartWorker(WindowHandle window, uintptr_t kind) {
    if (WorkerRunIsCurrent()) {
        return;
    }
    const auto sinceLast = std::chrono::steady_clock::now() - LastWorkerStart;
    if (sinceLast < std::chrono::milliseconds(kMinAttemptSpacingMs)) {
        StartWorkerLater(window, kind,
                         std::chrono::milliseconds(kMinAttemptSpacingMs) -
                             std::chrono::duration_cast<std::chrono::milliseconds>(sinceLast));
        return;
    }
    LastWorkerStart = std::chrono::steady_clock::now();
    ThreadParams.MainWindow = window;
    const bool simulated = ThreadParams.SimulatedMode != 0;
    StartWorkerThread();
    if (simulated) {
        // Nothing connects in simulated mode: act as a controller answering made-up values. Its
        // board states leave the mode words alone: a digital source lets the setpoint be used.
        TempSystemState.SetpointMode = kSetpointModeDigital;
        ThisIsController = 1;
        SetMainMenu(window, MenuResource::KRV740CONTROLLER);
        std::snprintf(WindowTitle, sizeof WindowTitle, "Simulated Controller");
        SetWindowText(window, WindowTitle);
        AdjustMainWindowSize(window);
        SetTimer(window, TIMER_STATE_POLL, kStatePollMs, TimerProc);
    }
}

void OnConnected(WindowHandle window) {
    std::snprintf(LastConnectedPort, sizeof LastConnectedPort, "%s", ThreadParams.PortName);
    SerialPortErrors = 0;
    if (TryingToRecoverFromSerialError || InstrumentWatchActive()) {
        NoteReconnection();
    }
    TryingToRecoverFromSerialError = 0;
    if (InstrumentWatchActive()) {
        // Taken back while nobody had chosen anything: the port dialog's question is answered.
        EndInstrumentWatch();
        ClosePortDialog();
    }
    ConnectedOnce = 1;
    PostMessage(window, MSG_INFO_TICK, 0, 0);
    QueueCommand(CMD_SET_NEWLINE_CRLF);
    QueueRead(CMD_GET_VERSION, MSG_VERSION_REPLY, FMT_TEXT, DeviceVersionStr);
    QueueRead(CMD_GET_DISPLAY_NAME, MSG_DISPLAY_NAME_REPLY, FMT_TEXT, CommentField);
    QueueRead(CMD_GET_PRODUCT_CONFIG, MSG_PRODUCT_CONFIG_REPLY, FMT_HEX, &ProductConfig);
    SetTimer(window, TIMER_STATE_POLL, kStatePollMs, TimerProc);
    if (GraphWin1 != nullptr) {
        SetTimer(window, TIMER_FLOW_POLL, kFlowPollMs, TimerProc);
    }
}

void OnProductConfig(WindowHandle window) {
    ThisIsController = static_cast<int>(ProductConfig & 1u);
    if (ThisIsController) {
        SetMainMenu(window, DeviceID == 3 ? MenuResource::LEGACYCONTROLLER
                                          : MenuResource::KRV740CONTROLLER);
        UserWinHeight = ControllerWinHeight;
    } else {
        SetMainMenu(window, MenuResource::KRV740METER);
        UserWinHeight = MeterWinHeight;
    }
    AdjustMainWindowSize(window);
    if (GraphWin1 == nullptr && GraphWinX != kNoSavedPosition) {
        PostMessage(window, WM_COMMAND, IDM_GRAPH, 0);
    }
    if (CmdWin == nullptr && CmdWinX != kNoSavedPosition) {
        PostMessage(window, WM_COMMAND, IDM_COMMAND_WINDOW, 0);
    }
    if (WindowTitle[0] == '\0') {
        std::snprintf(WindowTitle, sizeof WindowTitle,
                      ThisIsController ? "Controller On %s" : "Meter On %s", ThreadParams.PortName);
    }
    SetWindowText(window, WindowTitle);
    // The kind of instrument is known now: its first readings need not wait a poll period.
    TimerProc(window, 0, TIMER_STATE_POLL, 0);
}

void OnBoardState() {
    SystemState.MeasurementWord = TempSystemState.MeasurementWord;
    SystemState.Flow = TempSystemState.Flow;
    SystemState.SetPoint = TempSystemState.SetPoint;
    SystemState.Value3 = TempSystemState.Value3;
    SystemState.Value4 = TempSystemState.Value4;
    SystemState.Value5 = TempSystemState.Value5;
    SystemState.Value6 = TempSystemState.Value6;
    SystemState.TotalizedFlow = TempSystemState.TotalizedFlow;
    SystemState.ValveStatus = TempSystemState.ValveStatus;
    SystemState.StateWord = TempSystemState.StateWord;
    SystemState.AlarmBits = TempSystemState.AlarmBits;
    SystemState.ActiveGas = TempSystemState.ActiveGas;
    ThreadParams.SimSetPoint = SystemState.SetPoint;
    if (SystemState.SetPoint == TempSetpoint) {
        SetpointAwaitingReport = 0;
    }

    FlowAlarmsEnabled = (MFM_Config & 0x8000u) != 0;
    if (ThisIsController) {
        const bool setPointWindowWasOpen = SetPointDlgActive != 0;
        if (DeviceID == 3) {
            SetpointMode = (MFC_Config & 0xC0u) == 0x80u ? 1 : 2;
        } else {
            MFC_Mode = TempSystemState.ValveMode;
            SetpointMode = TempSystemState.SetpointMode;
        }
        // The setpoint can be entered only while its source is digital: the window closes
        // (keeping its place) when the source turns analog and comes back when it turns digital.
        if (SetPointDlgActive && SetpointMode != 2) {
            GetSetPointDlgPosition(&SetPointWinX, &SetPointWinY);
            CloseSetPointDlg();
            SetPointDlgActive = 0;
        }
        AutoZeroEnabled = (MFM_Config & 0x2000u) != 0;
        TrackingAlarmEnabled = (MFM_Config & 0x0800u) != 0;
        if (!setPointWindowWasOpen && SetPointWinX != kNoSavedPosition && SetpointMode == 2) {
            SetSetPointDlgPosition(SetPointWinX, SetPointWinY);
            PostMessage(MainWindowHandle, WM_COMMAND, IDM_SETPOINT, 0);
        }
    }
    UpdateDisplay(MainWinDC());

    const int gas = SystemState.ActiveGas;
    const int userGas = DeviceID == 3 ? 9 : 0;
    if (gas == userGas) {
        // The user gas's record can be rewritten while it is active: reload it every 4 s.
        Gas0UpdateTimer += static_cast<int>(kStatePollMs);
        if (Gas0UpdateTimer >= kGas0ReloadMs) {
            Gas0UpdateTimer = 0;
            CurrentActiveGas = -1;
            UpdateActiveGasInfo(gas);
        }
    }
    if (gas != CurrentActiveGas) {
        UpdateActiveGasInfo(gas);
    }
}

void OnActiveGasInfo(WindowHandle window) {
    RemoveLeadingSpacesAndTerminationChars(GasUnits);
    RemoveLeadingSpacesAndTerminationChars(GasSymbol);
    if (GasUnits[0] == '\0') {
        std::snprintf(GasUnits, sizeof GasUnits, "G7 Not Set");
    }
    if (GasSymbol[0] == '\0') {
        std::snprintf(GasSymbol, sizeof GasSymbol, "G4 Not Set");
    }
    const bool fullScaleChanged = FullScaleFlow != LastFullScaleFlow;
    if (fullScaleChanged) {
        GetFormatInfo(FullScaleFlow, 1, FlowFormatBuff, &NumFlowDecimalPlaces);
        GetFormatInfo(FullScaleFlow, 4, TotalizerFormatBuff, &NumTotalizerDecimalPlaces);
        AdjustLabelAndDigitWindows(window);
        AdjustMainWindowWidth(window);
        LastFullScaleFlow = FullScaleFlow;
    }
    // The setpoint window labels its buttons in the full scale and shows the units beside them.
    const bool unitsChanged = std::strcmp(GasUnits, LastGasUnits) != 0;
    if (SetPointDlgActive && (fullScaleChanged || unitsChanged)) {
        ConfigSetPointDialog();
    }
    std::snprintf(LastGasUnits, sizeof LastGasUnits, "%s", GasUnits);
    // Formatted with this full scale's decimal places, as the digits are.
    std::snprintf(GasInfo, sizeof GasInfo, "%1.*f %s of %s", NumFlowDecimalPlaces,
                  static_cast<double>(FullScaleFlow), GasUnits, GasSymbol);
    if (TotalizerWin == nullptr && TotalizerWinX != kNoSavedPosition) {
        PostMessage(window, WM_COMMAND, IDM_TOTALIZER, 0);
    }
}

void OnSerialError(WindowHandle window, intptr_t errors) {
    // Every pass of a failing worker posts this with its link's error flags; the first stops the
    // run, and what it posted after is no longer delivered.
    SerialPortErrors = static_cast<uint32_t>(errors);
    SaveMainWindowRect(window);
    StopProcessing();
    if (!TryingToRecoverFromSerialError) {
        SerialErrorStartTickCount = PerformanceCounter();
        TryingToRecoverFromSerialError = 1;
        PostMessage(window, MSG_INFO_TICK, 0, 0);
    }
    PostMessage(window, MSG_START_WORKER, kRecoveryStart, 0);
}

// The person's own choice ends the watch: what it was trying is stopped, and a connection it
// made and did not keep gives the instrument back its rate.
void StopWatching(WindowHandle window) {
    EndInstrumentWatch();
    ++WorkerStartGeneration;
    StopProcessing();
    PostMessage(window, MSG_INFO_TICK, 0, 0);
}

// The reconnection's time is up. The window disconnects and asks for a port; either way the
// lost port is watched for its instrument meanwhile.
void FallBackToWatch(WindowHandle window) {
    TryingToRecoverFromSerialError = 0;
    BeginInstrumentWatch(ThreadParams.PortName);
    PostMessage(window, MSG_INFO_TICK, 0, 0);
    if (!HeadlessMode()) {
        PostMessage(window, WM_COMMAND, IDM_DISCONNECT, kDisconnectKeepsWatch);
        PostMessage(window, WM_COMMAND, IDM_CONNECT, 0);
    }
    PostMessage(window, MSG_START_WORKER, kWatchStart, 0);
}

void OnConnectFailed(WindowHandle window) {
    // The failed run is ending by itself: join it now, so the next start is never refused.
    StopWorkerThread();
    if (!TryingToRecoverFromSerialError && !InstrumentWatchActive()) {
        if (HeadlessMode()) {
            EndHeadless(DeliveredConnectFailure().Text, kExitNoInstrument);
            return;
        }
        if (!ConnectedOnce && DeliveredConnectFailure().Reason == ConnectReason::InUse) {
            StepAsideFromHolder(window);
        }
        return;
    }
    const double secondsLost = SecondsSince(SerialErrorStartTickCount);
    if (HeadlessGivesUp(secondsLost)) {
        TryingToRecoverFromSerialError = 0;
        EndInstrumentWatch();
        EndHeadless(
            "the instrument was lost and did not come back: " + DeliveredConnectFailure().Text,
            kExitNoInstrument);
        return;
    }
    if (InstrumentWatchActive()) {
        StartWorkerLater(window, kWatchStart, std::chrono::milliseconds(kWatchAttemptSpacingMs));
    } else if (secondsLost < kRecoveryLimitSeconds) {
        PostMessage(window, MSG_START_WORKER, kRecoveryStart, 0);
    } else {
        FallBackToWatch(window);
    }
}

void OnPortChosen(WindowHandle window, const PortChoice& choice) {
    if (InstrumentWatchActive()) {
        StopWatching(window);
    }
    if (!choice.Result || !choice.PortsAvailable) {
        return;
    }
    // The user's choice replaces whatever is still trying to connect (the search of a start-up
    // or a recovery): the port name becomes the chosen one as the connection to it starts.
    ++WorkerStartGeneration;
    StopProcessing();
    TryingToRecoverFromSerialError = 0;
    std::snprintf(ThreadParams.PortName, sizeof ThreadParams.PortName, "%s",
                  choice.PortName.c_str());
    StartWorker(window, kAskedStart);
}

// Another port selected in the dialog is the person choosing: the lost port is left alone.
void OnPortSelected(WindowHandle window, const std::string& port) {
    if (InstrumentWatchActive() && port != WatchedPort()) {
        StopWatching(window);
    }
}

void OnConnectCommand(WindowHandle window) {
    // The last connection's port and the one the program was started on may be paths the system
    // does not list (a pseudo-terminal, a by-id name): offer them, so the user can get back. The
    // port just lost is the likely choice, then the one the program was given.
    PortDialogRequest request;
    request.KnownPorts = {ThreadParams.PortName, LastConnectedPort, ComPortName};
    request.Preselect = LastConnectedPort[0] != '\0' ? LastConnectedPort : ComPortName;
    if (ThreadParams.ConnectFailed != 0 && !ThreadParams.Connected) {
        request.Reason = DeliveredConnectFailure().Text;
    }
    // The dialog stays open while the program goes on (a watch may take the instrument back
    // meanwhile); the choice is acted on when it is made.
    GetSerialPortConfig(
        window, sizeof ThreadParams.PortName, request,
        [window](const PortChoice& choice) { OnPortChosen(window, choice); },
        [window](const std::string& port) { OnPortSelected(window, port); });
}

void OnDisconnectCommand(WindowHandle window, intptr_t how) {
    if (how != kDisconnectKeepsWatch) {
        EndInstrumentWatch();
    }
    ++WorkerStartGeneration;
    TryingToRecoverFromSerialError = 0;
    CloseWindowsAndStopThread(window);
    SetMainMenu(window, MenuResource::KRV740MENU);
    if (ThisIsController) {
        ControllerWinHeight = UserWinHeight;
    } else {
        MeterWinHeight = UserWinHeight;
    }
    ThisIsController = 0;
    // The next connection names its own instrument and port.
    WindowTitle[0] = '\0';
    SetWindowText(window, kNotConnectedTitle);
    SetInitialWindowLocationAndSize(window);
    InvalidateWindow(window);
}

void OnClose(WindowHandle window) {
    EndInstrumentWatch();
    ClosePortDialog();
    ++WorkerStartGeneration;
    CloseWindowsAndStopThread(window);
    StopFlowLog();
    DestroyMainWindow(window);
}

void ToggleCommandWindow(WindowHandle window) {
    if (CmdWin != nullptr) {
        DestroyWindow(CmdWin);
        CmdWin = nullptr;
        CmdWinX = CmdWinY = CmdWinWidth = CmdWinHeight = kNoSavedPosition;
        return;
    }
    if (CmdWinX == kNoSavedPosition) {
        WindowRect main;
        GetWindowRect(window, &main);
        CmdWin = CreateCmdWin(window, 0, WindowTitle, main.Left, main.Top, ScreenWidth / 3,
                              ScreenHeight / 4);
        PlaceNewWindow(CmdWin, window);
    } else {
        CmdWin = CreateCmdWin(window, 0, WindowTitle, CmdWinX, CmdWinY, CmdWinWidth, CmdWinHeight);
        KeepClearOfDigits(CmdWin, window);
    }
}

// A value from the PID window is stored now and sent once it has stopped changing.
void StorePidValue(WindowHandle window, uint32_t message, intptr_t lParam) {
    switch (message) {
        case MSG_PID_PROPORTIONAL:
            Proportional = LParamToFloat(lParam);
            SetTimer(window, TIMER_SEND_PROPORTIONAL, kOneShotMs, TimerProc);
            break;
        case MSG_PID_INTEGRAL:
            Integral = LParamToFloat(lParam);
            SetTimer(window, TIMER_SEND_INTEGRAL, kOneShotMs, TimerProc);
            break;
        case MSG_PID_DERIVATIVE:
            Derivative = LParamToFloat(lParam);
            SetTimer(window, TIMER_SEND_DERIVATIVE, kOneShotMs, TimerProc);
            break;
        case MSG_PID_CRACKING:
            ValveCracking = static_cast<uint32_t>(lParam);
            SetTimer(window, TIMER_SEND_CRACKING, kOneShotMs, TimerProc);
            break;
        default:
            break;
    }
}

void OnCommand(WindowHandle window, uint32_t id, intptr_t lParam) {
    switch (id) {
        case IDM_EXIT:
            OnClose(window);
            break;
        case IDM_CONNECT:
            OnConnectCommand(window);
            break;
        case IDM_DISCONNECT:
            OnDisconnectCommand(window, lParam);
            break;
        case IDM_STOP_LOG:
            StopFlowLog();
            break;
        case IDM_SAVE_CONFIG:
            SaveConfig(window);
            break;
        case IDM_SAVE_CONFIG_AS:
            SaveConfigAs(window);
            break;
        case IDM_OPEN_LOG:
            OpenLogChart(window);
            break;
        case IDM_START_LOG:
            OnStartLogCommand(window);
            break;
        case IDM_GRAPH:
            OnGraphCommand(window, TimerProc);
            ThreadParams.SimGraphOpen = GraphWin1 != nullptr;
            break;
        case IDM_TOTALIZER:
            OnTotalizerCommand(window);
            break;
        case IDM_LINK_HEALTH:
            ToggleLinkHealthWindow(window);
            break;
        case IDM_GAS_SELECTION:
            OnGasSelectionCommand(window);
            break;
        case IDM_COMMAND_WINDOW:
            ToggleCommandWindow(window);
            break;
        case IDM_PID_ADJUST:
            OnPidAdjustCommand();
            break;
        default:
            HandleInstrumentCommand(window, id);
            break;
    }
}

}  // namespace

intptr_t WindowProc(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
        case WM_CREATE:
            SetInitialWindowLocationAndSize(window);
            SetTimer(window, TIMER_INFO_AREA, kInfoAreaSlowMs, TimerProc);
            break;
        case WM_SIZE:
            AdjustLabelAndDigitWindows(window);
            AdjustMainWindowWidth(window);
            break;
        case WM_PAINT:
            if (!IsWindowMinimized(window)) {
                // The whole client area in the background colour, then the information strip;
                // the digits come back with the next board state.
                DeviceContext dc = MainWinDC();
                if (dc.Canvas != nullptr) {
                    dc.Canvas->fill(QColor(kMainWinBackgroundColour));
                }
                UpdateInformationWindow(dc);
            }
            break;
        case WM_CLOSE:
        case MSG_CLOSE_REQUEST:
            OnClose(window);
            break;
        case WM_DESTROY:
            KillTimer(window, TIMER_INFO_AREA);
            QApplication::quit();
            break;
        case WM_COMMAND:
            OnCommand(window, static_cast<uint32_t>(wParam), lParam);
            break;
        case WM_INITMENUPOPUP:
            ApplyMenuPopupRules(wParam, static_cast<int>(lParam));
            break;
        case MSG_START_WORKER:
            if (StartStillWanted(wParam)) {
                StartWorker(window, wParam);
            }
            break;
        case MSG_CONNECTED:
            OnConnected(window);
            break;
        case MSG_CONNECT_FAILED:
            OnConnectFailed(window);
            break;
        case MSG_SERIAL_ERROR:
            OnSerialError(window, lParam);
            break;
        case MSG_INVALID_REQUEST:
            MessageBox(nullptr, "Received Invalid Command ID", "THREAD ERROR", MB_OK);
            break;
        case MSG_INVALID_REQUEST_SIMULATED:
            MessageBox(nullptr, "Received Invalid Command ID", "FAKE THREAD ERROR", MB_OK);
            break;
        case MSG_VERSION_REPLY:
            DeviceID = DeviceIdFromVersionText(DeviceVersionStr);
            break;
        case MSG_DISPLAY_NAME_REPLY:
            if (CommentField[0] != '\r') {
                // The reply ends with the instrument's line end, which no title should carry.
                std::snprintf(WindowTitle, sizeof WindowTitle, "%s", CommentField);
                WindowTitle[std::strcspn(WindowTitle, "\r\n")] = '\0';
                SetWindowText(window, WindowTitle);
            }
            break;
        case MSG_PRODUCT_CONFIG_REPLY:
            OnProductConfig(window);
            break;
        case MSG_BOARD_STATE_REPLY:
            OnBoardState();
            break;
        case MSG_FULL_SCALE_REPLY:
            OnActiveGasInfo(window);
            break;
        case MSG_FLOW_VALUES_REPLY:
            UpdateGraphData(&NewFlowReadings);
            break;
        case MSG_INFO_TICK:
            UpdateInformationWindow(MainWinDC());
            break;
        case MSG_SOFT_START_RATE_REPLY:
            OnSoftStartRateRead(window);
            break;
        case MSG_LOW_FLOW_ALARM_REPLY:
            OnLowFlowAlarmRead(window);
            break;
        case MSG_TRACKING_LIMIT_REPLY:
            OnTrackingLimitRead(window);
            break;
        case MSG_FLOW_AVG_REPLY:
            ShowFlowAvgDlg(window, FlowAvg, WindowTitle);
            break;
        case MSG_FLOW_AVG_CHANGED:
            FlowAvg = static_cast<int>(lParam);
            SetTimer(window, TIMER_SEND_FLOW_AVG, kOneShotMs, TimerProc);
            break;
        case MSG_SETPOINT_WIN_CLOSED:
            SetPointWinX = SetPointWinY = kNoSavedPosition;
            SetSetPointDlgPosition(kNoSavedPosition, kNoSavedPosition);
            SetPointDlgActive = 0;
            break;
        case MSG_GRAPH_CLOSED:
            OnGraphClosed(window);
            ThreadParams.SimGraphOpen = 0;
            break;
        case MSG_TOTALIZER_CLOSED:
            OnTotalizerClosed();
            break;
        case MSG_TOTALIZER_RESET:
            OnTotalizerReset();
            break;
        case MSG_LOG_INTERVAL_SET:
            StartFlowLog(window, static_cast<int>(lParam));
            break;
        case MSG_LOG_INTERVAL_CANCELLED:
            OnLogIntervalCancelled();
            break;
        case MSG_GAS_RECORD_REPLY:
            OnGasRecordReply(window);
            break;
        case MSG_GAS_ACTIVITY_REPLY:
            OnGasActivityReply(window);
            break;
        case MSG_SELECT_GAS:
            QueueFormattedCommand(CMD_SET_ACTIVE_GAS, static_cast<int>(lParam));
            break;
        case MSG_CUSTOM_GAS_ACTIVATED:
            SetTimer(window, TIMER_SEND_GAS_ZERO, kGasZeroDelayMs, TimerProc);
            break;
        case MSG_USER_COMMAND:
            // The command window's text is reused for its next line: it is queued (copied) now.
            EnqueueThreadMsg(REQ_TEXT_COMMAND, reinterpret_cast<const char*>(lParam),
                             MSG_USER_CMD_REPLY, FMT_TEXT, UserCmdResult, sizeof UserCmdResult);
            break;
        case MSG_USER_CMD_REPLY:
            AppendTextToOutputWindow(UserCmdResult);
            break;
        case MSG_CONTROL_CMD_REPLY:
            ControlCommandReplied(static_cast<uint32_t>(lParam), DeliveredReplyAnswered(),
                                  DeliveredReplyText());
            break;
        case MSG_CMD_WIN_CLOSED:
            CmdWinX = CmdWinY = CmdWinWidth = CmdWinHeight = kNoSavedPosition;
            CmdWin = nullptr;
            break;
        case MSG_VALVE_CRACKING_REPLY:
            OnPidValuesRead(window);
            break;
        case MSG_PID_PROPORTIONAL:
        case MSG_PID_INTEGRAL:
        case MSG_PID_DERIVATIVE:
        case MSG_PID_CRACKING:
            StorePidValue(window, message, lParam);
            break;
        case MSG_PID_SAVE_TO_FLASH:
            QueuePidSaveToFlash();
            break;
        case MSG_PID_CLOSED:
            PidAdjDlgActive = 0;
            break;
        case MSG_D2A_CLOSED:
            D2ADlgActive = 0;
            break;
        case MSG_SETPOINT_CHANGED: {
            const float value = LParamToFloat(lParam);
            // Every path checks before it posts; this is the last door before the wire.
            if (!CheckSetpoint(static_cast<double>(value), true, ActiveSetpointRange()).Accepted) {
                break;
            }
            // Equal to the instrument's last report is no change, unless a setpoint is on its
            // way: until the instrument reports it, that report is stale (and a setpoint lost
            // with a line fault is not reported at all).
            if (value != SystemState.SetPoint || SetpointAwaitingReport != 0) {
                TempSetpoint = value;
                SetpointAwaitingReport = 1;
                if (ThreadParams.SimulatedMode) {
                    SystemState.SetPoint = value;
                    ThreadParams.SimSetPoint = value;
                }
                SetTimer(window, TIMER_SEND_SETPOINT, kSetpointDelayMs, TimerProc);
            }
            break;
        }
        default:
            break;
    }
    return 0;
}
