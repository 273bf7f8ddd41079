#pragma once
// Window message numbers posted between the worker, the main window and the auxiliary windows.
// Each number is named once here.

#include <cstdint>

constexpr uint32_t WM_APP = 0x8000;

// Posted by the worker thread.
constexpr uint32_t MSG_SERIAL_ERROR = WM_APP + 0x03;
constexpr uint32_t MSG_INVALID_REQUEST = WM_APP + 0x16;
constexpr uint32_t MSG_INVALID_REQUEST_SIMULATED = WM_APP + 0x19;
constexpr uint32_t MSG_CONNECTED = WM_APP + 0x27;
constexpr uint32_t MSG_CONNECT_FAILED = WM_APP + 0x28;

// Reply messages chosen by the requesters and passed through by the worker.
constexpr uint32_t MSG_USER_CMD_REPLY = WM_APP + 0x15;
constexpr uint32_t MSG_FLOW_VALUES_REPLY = WM_APP + 0x17;
constexpr uint32_t MSG_PRODUCT_CONFIG_REPLY = WM_APP + 0x18;
constexpr uint32_t MSG_IGNORED_REPLY = WM_APP + 0x1A;
constexpr uint32_t MSG_BOARD_STATE_REPLY = WM_APP + 0x1B;
constexpr uint32_t MSG_FULL_SCALE_REPLY = WM_APP + 0x26;
constexpr uint32_t MSG_DISPLAY_NAME_REPLY = WM_APP + 0x29;
constexpr uint32_t MSG_VALVE_CRACKING_REPLY = WM_APP + 0x2A;
constexpr uint32_t MSG_GAS_RECORD_REPLY = WM_APP + 0x2B;
constexpr uint32_t MSG_VERSION_REPLY = WM_APP + 0x2D;
constexpr uint32_t MSG_GAS_ACTIVITY_REPLY = WM_APP + 0x2E;
constexpr uint32_t MSG_SOFT_START_RATE_REPLY = WM_APP + 0x31;
constexpr uint32_t MSG_LOW_FLOW_ALARM_REPLY = WM_APP + 0x32;
constexpr uint32_t MSG_TRACKING_LIMIT_REPLY = WM_APP + 0x33;
constexpr uint32_t MSG_FLOW_AVG_REPLY = WM_APP + 0x36;

// Posted to the main window by itself and by the other windows.
constexpr uint32_t MSG_CLOSE_REQUEST = WM_APP + 0x01;
constexpr uint32_t MSG_TOTALIZER_VALUE = WM_APP + 0x02;  // to the totalizer window
constexpr uint32_t MSG_SETPOINT_CHANGED = WM_APP + 0x04;
constexpr uint32_t MSG_SETPOINT_WIN_CLOSED = WM_APP + 0x05;
constexpr uint32_t MSG_GRAPH_CLOSED = WM_APP + 0x06;
constexpr uint32_t MSG_D2A_CLOSED = WM_APP + 0x09;
constexpr uint32_t MSG_D2A_CHANGED = WM_APP + 0x0A;
constexpr uint32_t MSG_PID_CLOSED = WM_APP + 0x0D;
constexpr uint32_t MSG_PID_PROPORTIONAL = WM_APP + 0x0E;
constexpr uint32_t MSG_PID_CRACKING = WM_APP + 0x0F;
constexpr uint32_t MSG_PID_INTEGRAL = WM_APP + 0x10;
constexpr uint32_t MSG_PID_DERIVATIVE = WM_APP + 0x11;
constexpr uint32_t MSG_PID_SAVE_TO_FLASH = WM_APP + 0x12;
constexpr uint32_t MSG_START_WORKER = WM_APP + 0x13;
constexpr uint32_t MSG_USER_COMMAND = WM_APP + 0x14;
constexpr uint32_t MSG_LOG_INTERVAL_SET = WM_APP + 0x1C;
constexpr uint32_t MSG_LOG_INTERVAL_CANCELLED = WM_APP + 0x1D;
constexpr uint32_t MSG_TOTALIZER_CLOSED = WM_APP + 0x22;
constexpr uint32_t MSG_TOTALIZER_RESET = WM_APP + 0x23;
constexpr uint32_t MSG_INFO_TICK = WM_APP + 0x24;
constexpr uint32_t MSG_SELECT_GAS = WM_APP + 0x2C;
constexpr uint32_t MSG_CUSTOM_GAS_ACTIVATED = WM_APP + 0x2F;
constexpr uint32_t MSG_CMD_WIN_CLOSED = WM_APP + 0x30;
constexpr uint32_t MSG_FLOW_AVG_CHANGED = WM_APP + 0x34;
constexpr uint32_t MSG_FLOW_AVG_CLOSED = WM_APP + 0x35;

// The answer to a command a local control client sent; lParam is its destination.
constexpr uint32_t MSG_CONTROL_CMD_REPLY = WM_APP + 0x40;

// Ordinary window messages handed to the window procedures by the widget shells.
constexpr uint32_t WM_CREATE = 0x0001;
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_SIZE = 0x0005;
constexpr uint32_t WM_PAINT = 0x000F;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_NOTIFY = 0x004E;
constexpr uint32_t WM_COMMAND = 0x0111;
constexpr uint32_t WM_INITMENUPOPUP = 0x0117;
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
