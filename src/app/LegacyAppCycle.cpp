// The periodic cycle: every timer of the main window lands here, and each does one small thing.

#include <algorithm>
#include <cstdio>

#include "app/AppState.h"
#include "app/FlowLog.h"
#include "app/LegacyApp.h"
#include "app/QueueCommand.h"
#include "link/Commands.h"
#include "platform/Messages.h"
#include "platform/WindowGeometry.h"
#include "windows/Graph.h"
#include "worker/SerialCmdQ.h"
#include "worker/WorkerThread.h"

namespace {

// Counts state-poll ticks while a controller's graph is open, so the valve mode and
// configuration are read on every second tick and the line keeps room for the flow poll.
int ModeAndConfigSampleCount = 4;

// Queues two reads in this order: the status configuration, stored as hex in MFM_Config with its
// reply ignored, then the board state into TempSystemState, whose reply arrives as
// MSG_BOARD_STATE_REPLY.
void QueueStatusAndBoardState() {
    EnqueueThreadMsg(REQ_TEXT_COMMAND, CMD_GET_STATUS_CONFIG, MSG_IGNORED_REPLY, FMT_HEX,
                     &MFM_Config);
    EnqueueThreadMsg(REQ_BOARD_STATE, nullptr, MSG_BOARD_STATE_REPLY, FMT_TEXT, &TempSystemState);
}

// On a controller with a graph open, the counter alternates between 1 and 0, so the mode and
// configuration are read only every second tick. The start value of 4 makes the first tick read
// them. With no graph, the counter resets each tick and they are read every time. A non-controller
// only ever gets the status and board-state reads.
void PollModeAndBoardState() {
    if (ThisIsController) {
        if (GraphWin1 != nullptr) {
            ++ModeAndConfigSampleCount;
            if (ModeAndConfigSampleCount <= 1) {
                QueueStatusAndBoardState();
                return;
            }
        }
        ModeAndConfigSampleCount = 0;
        // The valve mode is read only for this device id; the configuration is read for every
        // controller.
        if (DeviceID == 3) {
            EnqueueThreadMsg(REQ_TEXT_COMMAND, CMD_GET_VALVE_MODE, MSG_IGNORED_REPLY, FMT_DECIMAL,
                             &MFC_Mode);
        }
        EnqueueThreadMsg(REQ_TEXT_COMMAND, CMD_GET_VALVE_CONFIG, MSG_IGNORED_REPLY, FMT_HEX,
                         &MFC_Config);
    }
    QueueStatusAndBoardState();
}

// A one-shot: stop the timer, then send the value the main window stored.
void SendDelayedCommand(WindowHandle window, uintptr_t id) {
    KillTimer(window, id);
    bool formatted = false;
    // The switch handles only the timers TimerProc routes here; any other id returns without
    // queuing anything.
    switch (id) {
        case TIMER_SEND_SETPOINT:
            formatted = FormatWireCommand(OutString, sizeof OutString, CMD_SET_SETPOINT,
                                          WithoutFloatNoise(TempSetpoint));
            break;
        case TIMER_SEND_PROPORTIONAL:
            formatted = FormatWireCommand(OutString, sizeof OutString, CMD_SET_PROPORTIONAL_RAM,
                                          static_cast<double>(Proportional));
            break;
        case TIMER_SEND_INTEGRAL:
            formatted = FormatWireCommand(OutString, sizeof OutString, CMD_SET_INTEGRAL_RAM,
                                          static_cast<double>(Integral));
            break;
        case TIMER_SEND_DERIVATIVE:
            formatted = FormatWireCommand(OutString, sizeof OutString, CMD_SET_DERIVATIVE_RAM,
                                          static_cast<double>(Derivative));
            break;
        case TIMER_SEND_CRACKING:
            formatted = FormatWireCommand(OutString, sizeof OutString, CMD_SET_CONTROL_BIAS_RAM,
                                          static_cast<unsigned long>(ValveCracking));
            break;
        case TIMER_SEND_GAS_ZERO:
            // This command carries no value, so it goes through "%s" and is copied as text.
            formatted = FormatWireCommand(OutString, sizeof OutString, "%s", CMD_SET_ACTIVE_GAS_0);
            break;
        case TIMER_SEND_FLOW_AVG:
            formatted = FormatWireCommand(OutString, sizeof OutString, CMD_SET_FLOW_AVG, FlowAvg);
            break;
        default:
            return;
    }
    // A value that is not a number never reaches the instrument.
    if (formatted) {
        QueueCommand(OutString);
    }
}

}  // namespace

// Dispatches on the timer id alone; ids not listed are ignored.
void TimerProc(WindowHandle window, uint32_t /*message*/, uintptr_t id, uint32_t /*time*/) {
    switch (id) {
        case TIMER_FLOW_POLL:
            EnqueueThreadMsg(REQ_FLOW_VALUES, nullptr, MSG_FLOW_VALUES_REPLY, FMT_TEXT,
                             &NewFlowReadings);
            break;
        case TIMER_STATE_POLL:
            PollModeAndBoardState();
            break;
        case TIMER_LOG_ROW:
            WriteFlowLogRow();
            break;
        case TIMER_INFO_AREA:
            // The strip is not drawn here. A message is posted so the window handles the redraw.
            PostMessage(window, MSG_INFO_TICK, 0, 0);
            break;
        case TIMER_SEND_SETPOINT:
        case TIMER_SEND_PROPORTIONAL:
        case TIMER_SEND_INTEGRAL:
        case TIMER_SEND_DERIVATIVE:
        case TIMER_SEND_CRACKING:
        case TIMER_SEND_GAS_ZERO:
        case TIMER_SEND_FLOW_AVG:
            SendDelayedCommand(window, id);
            break;
        default:
            break;
    }
}

// Returns 0 in three cases: CheckSetpoint rejects the value against the active range, formatting
// fails, or the queue refuses the request. Otherwise it returns the queued request's id. The
// reply, up to kUserCmdResultSize, is carried to replyMessage.
uint32_t QueueSetpointNow(WindowHandle window, float percent, uint32_t replyMessage) {
    char command[kQueueCommandSize];
    if (!CheckSetpoint(static_cast<double>(percent), true, ActiveSetpointRange()).Accepted ||
        !FormatWireCommand(command, sizeof command, CMD_SET_SETPOINT, WithoutFloatNoise(percent))) {
        return 0;
    }
    const uint32_t id = EnqueueThreadMsg(REQ_TEXT_COMMAND, command, replyMessage, FMT_CARRIED,
                                         nullptr, kUserCmdResultSize);
    if (id == 0) {
        return 0;
    }
    // The pending delayed setpoint is cancelled only after a successful enqueue, so an older
    // stored value cannot follow and overwrite this one. A failed enqueue leaves that pending send
    // in place.
    KillTimer(window, TIMER_SEND_SETPOINT);
    TempSetpoint = percent;
    // In simulated mode, the shown setpoint and the simulator's setpoint take the value at once.
    if (ThreadParams.SimulatedMode) {
        SystemState.SetPoint = percent;
        ThreadParams.SimSetPoint = percent;
    }
    return id;
}

// ActiveGasInRecord9 picks one of two command sets, and four reads are queued in a fixed order.
// Only the full-scale reply posts a message. CurrentActiveGas changes immediately, before any
// reply arrives.
void UpdateActiveGasInfo(int gas) {
    const bool fromRecord9 = ActiveGasInRecord9(DeviceID, gas);
    EnqueueThreadMsg(REQ_TEXT_COMMAND, fromRecord9 ? CMD_GET_GAS9_SYMBOL : CMD_GET_GAS_SYMBOL,
                     MSG_IGNORED_REPLY, FMT_TEXT, GasSymbol, sizeof GasSymbol);
    EnqueueThreadMsg(REQ_TEXT_COMMAND, fromRecord9 ? CMD_GET_GAS9_UNITS : CMD_GET_GAS_UNITS,
                     MSG_IGNORED_REPLY, FMT_TEXT, GasUnits, sizeof GasUnits);
    EnqueueThreadMsg(REQ_TEXT_COMMAND, fromRecord9 ? CMD_GET_GAS9_TIME_FACTOR : CMD_GET_TIME_FACTOR,
                     MSG_IGNORED_REPLY, FMT_FLOAT, &GasTimeFactor);
    EnqueueThreadMsg(REQ_TEXT_COMMAND, fromRecord9 ? CMD_GET_GAS9_FULL_SCALE : CMD_GET_FULL_SCALE,
                     MSG_FULL_SCALE_REPLY, FMT_FLOAT, &FullScaleFlow);
    CurrentActiveGas = gas;
}

// Works in place and returns the same pointer. Every CR and LF is dropped wherever it appears.
// Spaces are dropped only before the first other character, so " \r 12 \n" becomes "12 " and the
// trailing space stays. The output never grows past the input.
char* RemoveLeadingSpacesAndTerminationChars(char* text) {
    char* out = text;
    bool leading = true;
    for (const char* in = text; *in != '\0'; ++in) {
        if (*in == '\r' || *in == '\n') {
            continue;
        }
        if (leading && *in == ' ') {
            continue;
        }
        leading = false;
        *out++ = *in;
    }
    *out = '\0';
    return text;
}

void UpdateGraphData(FlowValues* readings) {
    if (GraphWin1 != nullptr) {
        // The count came from the instrument: never trust it past the record's room.
        const uint32_t count = std::min<uint32_t>(readings->Count, kMaxFlowValues);
        for (uint32_t i = 0; i < count; ++i) {
            float lines[MAX_GRAPH_LINES] = {};
            lines[AvgFlowGraphLine] = readings->Values[i];
            if (ThisIsController) {
                lines[0] = SystemState.SetPoint;
            }
            StoreGraphLineVals(GraphWin1, lines);
        }
    }
    // The count is cleared even with no graph open, so readings never pile up between calls.
    readings->Count = 0;
    // Redrawing is skipped while the main window is minimized, but the rows stored above are kept.
    if (GraphWin1 != nullptr && !IsWindowMinimized(MainWindowHandle)) {
        UpdateGraph(GraphWin1);
    }
}
