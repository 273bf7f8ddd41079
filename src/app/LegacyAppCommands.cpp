/*
 * Turns the main window's instrument menu commands into queued instrument requests, and marks and
 * enables the menus from the same state. HandleInstrumentCommand tries a valve mode first, then an
 * edit to the valve configuration word MFC_Config (sent whole), then the remaining items. Settings
 * edited through a dialog are first read from the instrument; the On...Read functions then open
 * the dialog and, on OK, write the values back along with the status word MFM_Config.
 * ApplyMenuPopupRules reads the same globals, so menu marks follow each edit.
 */
#include "app/LegacyAppCommands.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "app/AppState.h"
#include "app/ChangeName.h"
#include "app/FlowAlarms.h"
#include "app/LegacyAppDisplay.h"
#include "app/MainWindow.h"
#include "app/QueueCommand.h"
#include "app/SetPointEntry.h"
#include "app/SoftStart.h"
#include "app/TrackingAlarm.h"
#include "link/Commands.h"
#include "platform/Dialogs.h"
#include "platform/Messages.h"
#include "platform/WindowGeometry.h"
#include "resources/Menus.h"
#include "windows/LinkHealthWin.h"
#include "worker/SerialCmdQ.h"
#include "worker/WorkerThread.h"

namespace {

// Valve configuration word bits.
constexpr uint32_t kSetpointSourceMask = 0xC0;
// These are the values of the two-bit field under kSetpointSourceMask. Both setpoint cases in
// EditValveConfig clear the field first, so they always leave exactly one of these in it.
constexpr uint32_t kSetpointSourceAnalog = 0x80;
constexpr uint32_t kSetpointSourceDigital = 0x40;
constexpr uint32_t kDefaultValveOpen = 0x02;
// Override is a two-bit field: enabling writes 0x04, and disabling clears both bits.
constexpr uint32_t kOverrideMask = 0x0C;
constexpr uint32_t kOverrideEnabled = 0x04;
// Flow control is the field with both bits clear; external control writes 0x10.
constexpr uint32_t kControlledVariableMask = 0x30;
constexpr uint32_t kControlledExternal = 0x10;
// Shutdown is a single bit above the low byte.
constexpr uint32_t kShutDownEnabled = 0x100;

// Status word bits.
constexpr uint32_t kAutoZeroBit = 0x2000;
// These bits live in MFM_Config and reach the instrument through QueueStatusWord.
constexpr uint32_t kFlowAlarmsBit = 0x8000;
constexpr uint32_t kTrackingAlarmBit = 0x0800;

// Flows within this many percent of full scale of zero are zeroed without asking.
constexpr float kNormalZeroingLimit = 15.0f;

void QueueStatusWord() {
    // Only the low 16 bits are sent. For example, 0x1A800 is sent as 0xA800.
    QueueFormattedCommand(CMD_SET_STATUS_CONFIG, static_cast<unsigned>(MFM_Config & 0xFFFFu));
}

void SetBit(uint32_t* word, uint32_t bit, bool on) {
    *word = on ? (*word | bit) : (*word & ~bit);
}

// Returns nullptr for any id that is not a valve mode, which lets HandleInstrumentCommand go on to
// the configuration items.
const char* ValveModeCommand(uint32_t id) {
    switch (id) {
        case IDM_VALVE_DEFAULT:
            return CMD_VALVE_MODE_DEFAULT;
        case IDM_VALVE_AUTO:
            return CMD_VALVE_MODE_AUTO;
        case IDM_VALVE_HOLD:
            return CMD_VALVE_MODE_HOLD;
        case IDM_VALVE_CLOSE:
            return CMD_VALVE_MODE_CLOSE;
        case IDM_VALVE_PURGE:
            return CMD_VALVE_MODE_PURGE;
        case IDM_VALVE_MANUAL:
            return CMD_VALVE_MODE_MANUAL;
        default:
            return nullptr;
    }
}

void RetitleWindows(WindowHandle window) {
    SetWindowText(window, WindowTitle);
    SetWindowText(SetPointWin, WindowTitle);
    // The 32 extra characters leave room for the suffixes below; a longer title is truncated by
    // snprintf.
    char title[kWindowTitleSize + 32];
    std::snprintf(title, sizeof title, "%s (500 msec/div)", WindowTitle);
    SetWindowText(GraphWin1, title);
    SetWindowText(CmdWin, WindowTitle);
    std::snprintf(title, sizeof title, "%s Total Flow", WindowTitle);
    SetWindowText(TotalizerWin, title);
    SetWindowText(FlowAvgWin, WindowTitle);
}

void DisplayName(WindowHandle window) {
    // MB_DEFBUTTON2 makes No the default. The headless box handler answers IDNO to a yes/no
    // question, so a headless front end never renames.
    if (MessageBox(nullptr,
                   "WARNING, This operation may cause the Controller/Meter to stall.\r"
                   "Communication may be temporarily interrupted.\rDo you want continue?",
                   "POSSIBLE SYSTEM STALL",
                   MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2) != IDYES) {
        return;
    }
    // The dialog edits the instrument's own name, never a title made up from the port, which
    // OK would write into the instrument.
    char name[sizeof CommentField];
    // The dialog edits a local copy, so a cancelled dialog leaves CommentField untouched.
    std::snprintf(name, sizeof name, "%s", CommentField);
    if (!ChangeDisplayName(window, name, sizeof name)) {
        return;
    }
    // After the command is queued, the name becomes both CommentField and the window title of
    // every window.
    QueueFormattedCommand(CMD_SET_DISPLAY_NAME, name);
    std::snprintf(CommentField, sizeof CommentField, "%s", name);
    std::snprintf(WindowTitle, sizeof WindowTitle, "%s", name);
    RetitleWindows(window);
}

void SetFlowZero() {
    const float flow = SystemState.Flow;
    // With no reading (NaN) or a flow within ±15, the plain zero command is queued without asking.
    // For example, 12.3 zeroes at once, while 20.0 asks first.
    if (std::isnan(flow) || (flow >= -kNormalZeroingLimit && flow <= kNormalZeroingLimit)) {
        QueueCommand(CMD_ZERO);
        return;
    }
    if (MessageBox(nullptr,
                   "The current flow is out of range for normal zeroing.\r Do you want to zero "
                   "anyway?",
                   "HIGH FLOW WARNING", MB_YESNO | MB_ICONSTOP | MB_DEFBUTTON2) == IDYES) {
        // Zeroing anyway queues unlock, zero and lock in this order.
        QueueCommand(CMD_UNLOCK);
        QueueCommand(CMD_ZERO);
        QueueCommand(CMD_LOCK);
    }
}

// Mode 0 shows percent and mode 1 shows units. The labels are resized before the main window's
// width is adjusted, and an open set point dialog is reconfigured to match.
void SetFlowDisplayMode(WindowHandle window, int inUnits) {
    ShowFlowDisplayInUnits = inUnits;
    AdjustLabelAndDigitWindows(window);
    AdjustMainWindowWidth(window);
    if (SetPointDlgActive) {
        ConfigSetPointDialog();
    }
}

void ToggleSetPointWindow(WindowHandle window) {
    if (!SetPointDlgActive) {
        // The dialog opens on the instrument's current set point, with 100 as its top value.
        ShowSetPointDlg(window, SystemState.SetPoint, 100.0f, WindowTitle);
        SetPointDlgActive = 1;
    } else {
        CloseSetPointDlg();
        SetPointDlgActive = 0;
        // Closing forgets the remembered position, both in these globals and in the dialog module.
        SetPointWinX = SetPointWinY = kNoSavedPosition;
        SetSetPointDlgPosition(kNoSavedPosition, kNoSavedPosition);
    }
}

}  // namespace

// Handles ten ids, each editing *config in place and returning true; any other id returns false
// and leaves *config unchanged. For example, 0x4E with IDM_SETPOINT_ANALOG gives (0x4E & ~0xC0) |
// 0x80 = 0x8E.
bool EditValveConfig(uint32_t id, uint32_t* config) {
    switch (id) {
        case IDM_SETPOINT_ANALOG:
            *config = (*config & ~kSetpointSourceMask) | kSetpointSourceAnalog;
            return true;
        case IDM_SETPOINT_DIGITAL:
            *config = (*config & ~kSetpointSourceMask) | kSetpointSourceDigital;
            return true;
        case IDM_DEFAULT_VALVE_OPEN:
            *config |= kDefaultValveOpen;
            return true;
        case IDM_DEFAULT_VALVE_CLOSED:
            *config &= ~kDefaultValveOpen;
            return true;
        case IDM_OVERRIDE_ENABLED:
            *config = (*config & ~kOverrideMask) | kOverrideEnabled;
            return true;
        case IDM_OVERRIDE_DISABLED:
            *config &= ~kOverrideMask;
            return true;
        case IDM_CONTROL_FLOW:
            *config &= ~kControlledVariableMask;
            return true;
        case IDM_CONTROL_EXTERNAL:
            *config = (*config & ~kControlledVariableMask) | kControlledExternal;
            return true;
        case IDM_SHUTDOWN_ENABLED:
            *config |= kShutDownEnabled;
            return true;
        case IDM_SHUTDOWN_DISABLED:
            *config &= ~kShutDownEnabled;
            return true;
        default:
            return false;
    }
}

// Returns false for ids it does not handle, so the caller can route them elsewhere.
bool HandleInstrumentCommand(WindowHandle window, uint32_t id) {
    if (const char* command = ValveModeCommand(id)) {
        QueueCommand(command);  // the poll brings the new mode back
        return true;
    }
    // MFC_Config is changed before the instrument answers, so the menu marks show the new setting
    // at once.
    if (EditValveConfig(id, &MFC_Config)) {
        QueueFormattedCommand(CMD_SET_VALVE_CONFIG, static_cast<unsigned>(MFC_Config));
        return true;
    }
    switch (id) {
        case IDM_DISPLAY_NAME:
            DisplayName(window);
            return true;
        case IDM_SET_FLOW_ZERO:
            SetFlowZero();
            return true;
        case IDM_SOFT_START:
            // The soft-start enable read names MSG_IGNORED_REPLY; only the rate read names a reply
            // message, MSG_SOFT_START_RATE_REPLY.
            EnqueueThreadMsg(REQ_TEXT_COMMAND, CMD_GET_SOFT_START, MSG_IGNORED_REPLY, FMT_DECIMAL,
                             &SoftStartEnabled);
            EnqueueThreadMsg(REQ_TEXT_COMMAND, CMD_GET_SOFT_START_RATE, MSG_SOFT_START_RATE_REPLY,
                             FMT_FLOAT, &SoftStartRate);
            return true;
        case IDM_FLOW_ALARMS:
            // The alarm limits are read the same way: high first with no reply message, then low
            // with MSG_LOW_FLOW_ALARM_REPLY.
            EnqueueThreadMsg(REQ_TEXT_COMMAND, CMD_GET_HIGH_FLOW_ALARM, MSG_IGNORED_REPLY,
                             FMT_FLOAT, &HighFlowAlarm);
            EnqueueThreadMsg(REQ_TEXT_COMMAND, CMD_GET_LOW_FLOW_ALARM, MSG_LOW_FLOW_ALARM_REPLY,
                             FMT_FLOAT, &LowFlowAlarm);
            return true;
        case IDM_TRACKING_ALARM:
            EnqueueThreadMsg(REQ_TEXT_COMMAND, CMD_GET_TRACKING_LIMIT, MSG_TRACKING_LIMIT_REPLY,
                             FMT_FLOAT, &TrackingAlarmLimit);
            return true;
        case IDM_FLOW_AVERAGING:
            EnqueueThreadMsg(REQ_TEXT_COMMAND, CMD_GET_FLOW_AVG, MSG_FLOW_AVG_REPLY, FMT_DECIMAL,
                             &FlowAvg);
            return true;
        case IDM_AUTO_ZERO_ENABLED:
        case IDM_AUTO_ZERO_DISABLED:
            // Both auto-zero items share this code: the flag, its bit in MFM_Config and the status
            // word sent all follow the chosen id.
            AutoZeroEnabled = id == IDM_AUTO_ZERO_ENABLED;
            SetBit(&MFM_Config, kAutoZeroBit, AutoZeroEnabled);
            QueueStatusWord();
            return true;
        case IDM_SETPOINT:
            ToggleSetPointWindow(window);
            return true;
        case IDM_FLOW_IN_PERCENT:
            SetFlowDisplayMode(window, 0);
            return true;
        case IDM_FLOW_IN_UNITS:
            SetFlowDisplayMode(window, 1);
            return true;
        case IDM_HELP:
            MessageBox(window, kHelpText, AppName, MB_OK | MB_ICONINFORMATION);
            return true;
        case IDM_ABOUT: {
            // A user asked to send a trace finds where it is written here.
            const std::string about =
                ThreadParams.Trace != nullptr
                    ? std::string(kAboutText) + "\r\rWire trace: " + ThreadParams.Trace->Path()
                    : std::string(kAboutText);
            // The about box lists the wire trace's path only when a trace is open.
            MessageBox(window, about.c_str(), AppName, MB_OK | MB_ICONINFORMATION);
            return true;
        }
        default:
            return false;
    }
}

void OnSoftStartRateRead(WindowHandle window) {
    // The dialog edits the values read earlier. On OK both are written back, the enable flag
    // before the rate.
    if (ConfigSoftStart(window, &SoftStartRate, &SoftStartEnabled)) {
        QueueFormattedCommand(CMD_SET_SOFT_START, SoftStartEnabled);
        QueueFormattedCommand(CMD_SET_SOFT_START_RATE, static_cast<double>(SoftStartRate));
    }
}

void OnLowFlowAlarmRead(WindowHandle window) {
    // On OK the alarm bit in MFM_Config follows the dialog, and the status word goes out after
    // both limits.
    if (ConfigFlowAlarms(window, &HighFlowAlarm, &LowFlowAlarm, &FlowAlarmsEnabled)) {
        SetBit(&MFM_Config, kFlowAlarmsBit, FlowAlarmsEnabled != 0);
        QueueFormattedCommand(CMD_SET_HIGH_FLOW_ALARM, static_cast<double>(HighFlowAlarm));
        QueueFormattedCommand(CMD_SET_LOW_FLOW_ALARM, static_cast<double>(LowFlowAlarm));
        QueueStatusWord();
    }
}

void OnTrackingLimitRead(WindowHandle window) {
    // The tracking limit is written before the status word that carries its enable bit.
    if (ConfigTrackingAlarm(window, &TrackingAlarmLimit, &TrackingAlarmEnabled)) {
        SetBit(&MFM_Config, kTrackingAlarmBit, TrackingAlarmEnabled != 0);
        QueueFormattedCommand(CMD_SET_TRACKING_LIMIT, static_cast<double>(TrackingAlarmLimit));
        QueueStatusWord();
    }
}

// position selects the popup being opened; a popup matching none of the branches is left as it is.
void ApplyMenuPopupRules(uintptr_t popup, int position) {
    auto enable = [popup](uint32_t id, bool on) { SetMenuItemEnabled(popup, id, on); };
    auto mark = [popup](uint32_t id, bool on) { SetMenuItemChecked(popup, id, on); };
    auto markPair = [&](uint32_t whenTrue, uint32_t whenFalse, bool condition) {
        mark(whenTrue, condition);
        mark(whenFalse, !condition);
    };

    if (position == kFilePopupPosition) {
        const bool running = ThreadParams.Running != 0;
        // Save needs a running worker and a configuration file name; Save As needs only the
        // running worker.
        enable(IDM_SAVE_CONFIG, running && ConfigFileName[0] != '\0');
        enable(IDM_SAVE_CONFIG_AS, running);
        return;
    }
    if (position == kOperationPopupPosition) {
        // Connect is enabled only when neither connected nor simulating, and Disconnect exactly
        // when Connect is not.
        const bool connectAllowed = !ThreadParams.Connected && !ThreadParams.SimulatedMode;
        enable(IDM_CONNECT, connectAllowed);
        enable(IDM_DISCONNECT, !connectAllowed);
        enable(IDM_START_LOG, !LoggingActive);
        enable(IDM_STOP_LOG, LoggingActive != 0);
        if (!ThisIsController) {
            return;
        }
        const uint32_t valveItems[] = {IDM_VALVE_DEFAULT, IDM_VALVE_AUTO,  IDM_VALVE_HOLD,
                                       IDM_VALVE_CLOSE,   IDM_VALVE_PURGE, IDM_VALVE_MANUAL};
        // Mode 0 to 5 checks the item at that index in valveItems; any other MFC_Mode leaves every
        // valve item unchecked.
        for (int mode = 0; mode < 6; ++mode) {
            mark(valveItems[mode], MFC_Mode == mode);
        }
        // With DeviceID 3 the setpoint source items keep whatever marks they had.
        if (DeviceID != 3) {
            markPair(IDM_SETPOINT_ANALOG, IDM_SETPOINT_DIGITAL,
                     (MFC_Config & kSetpointSourceMask) == kSetpointSourceAnalog);
        }
        markPair(IDM_DEFAULT_VALVE_OPEN, IDM_DEFAULT_VALVE_CLOSED,
                 (MFC_Config & kDefaultValveOpen) != 0);
        markPair(IDM_OVERRIDE_ENABLED, IDM_OVERRIDE_DISABLED,
                 (MFC_Config & kOverrideMask) == kOverrideEnabled);
        markPair(IDM_CONTROL_EXTERNAL, IDM_CONTROL_FLOW,
                 (MFC_Config & kControlledVariableMask) == kControlledExternal);
        markPair(IDM_SHUTDOWN_ENABLED, IDM_SHUTDOWN_DISABLED, (MFC_Config & kShutDownEnabled) != 0);
        markPair(IDM_AUTO_ZERO_ENABLED, IDM_AUTO_ZERO_DISABLED, AutoZeroEnabled != 0);
        return;
    }
    // The view popup is updated only while connected; otherwise its items keep their earlier
    // state.
    if (position == kViewPopupPosition && ThreadParams.Connected) {
        if (ThisIsController) {
            // The Setpoint item is enabled only when SetpointMode is 2, and checked only then if
            // its dialog is open.
            const bool digital = SetpointMode == 2;
            enable(IDM_SETPOINT, digital);
            mark(IDM_SETPOINT, digital && SetPointDlgActive);
            mark(IDM_PID_ADJUST, PidAdjDlgActive != 0);
        }
        mark(IDM_GRAPH, GraphWin1 != nullptr);
        mark(IDM_COMMAND_WINDOW, CmdWin != nullptr);
        mark(IDM_TOTALIZER, TotalizerWin != nullptr);
        mark(IDM_LINK_HEALTH, LinkHealthWindowIsOpen());
        // Exactly one of the two flow display items is enabled: the one that switches away from
        // the current mode.
        enable(IDM_FLOW_IN_PERCENT, ShowFlowDisplayInUnits != 0);
        enable(IDM_FLOW_IN_UNITS, ShowFlowDisplayInUnits == 0);
    }
}
