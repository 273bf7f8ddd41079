#pragma once
// The flow-averaging window: one vertical slider by which the user sets how many of the
// instrument's 10 ms flow samples are averaged, from 1 to 100. Each change is posted to the
// parent as MSG_FLOW_AVG_CHANGED with the count; the parent sends it to the instrument after a
// pause, so a drag becomes one command. Closing the window posts MSG_FLOW_AVG_CLOSED and sends
// nothing. The window's handle is the global FlowAvgWin, null while it is closed.

#include "platform/Window.h"

// Control ids.
constexpr int IDC_FLOW_AVG_CAPTION = 1011;  // both caption lines
constexpr int IDC_FLOW_AVG_TEXT = 1083;     // "%d = %d msec"
constexpr int IDC_FLOW_AVG_SLIDER = 1084;

// Slider positions 1 (top) to 100 (bottom); the count is 101 - position.
constexpr int kFlowAvgMin = 1;
constexpr int kFlowAvgMax = 100;
constexpr int kMsecPerFlowSample = 10;

// Stores the count; creates and shows the window (titled `title`) unless it exists. While it
// is open a new count is only stored: the shown one changes with the next slider move.
void ShowFlowAvgDlg(WindowHandle parent, int count, const char* title);
// Shows the count and moves the slider to it.
void UpdateFlowAvgDlg(int count);
// Destroys the window, if any, without telling the parent.
void CloseFlowAvgDlg();
