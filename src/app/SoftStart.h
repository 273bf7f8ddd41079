#pragma once
// The "Config Soft Start" dialog: the soft start rate (percent per second) and its on/off.

#include "platform/Window.h"

constexpr int IDC_SOFT_START_ENABLE = 1072;
constexpr int IDC_SOFT_START_RATE = 1073;

// Runs the modal dialog over the parent on working copies of the values. OK, or Enter in the
// rate, writes them back and returns 1; Cancel, Escape, the close box or an IDCANCEL posted to
// SoftStartDlg return 0 and change nothing. SoftStartDlg names the dialog while it is open; a
// second call while it is open returns 0 at once.
int ConfigSoftStart(WindowHandle parent, float* rate, int* enabled);
