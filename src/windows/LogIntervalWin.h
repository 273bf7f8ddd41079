#pragma once
// The log interval window: minutes, seconds and milliseconds, each in a read-only field with
// up/down arrows, and how long a full log file lasts at that interval. OK hands the interval to
// the main window (WM_APP+0x1C, milliseconds in lParam); CANCEL, or closing the window, posts
// WM_APP+0x1D. The main window closes it.

#include <cstddef>
#include <cstdint>

#include "platform/Window.h"

// Child ids (also the controls' object names).
constexpr int IDC_MSEC_UPDOWN = 1020;
constexpr int IDC_MSEC_DISPLAY = 1021;
constexpr int IDC_SEC_UPDOWN = 1022;
constexpr int IDC_SEC_DISPLAY = 1023;
constexpr int IDC_MINUTE_UPDOWN = 1024;
constexpr int IDC_MINUTE_DISPLAY = 1025;
constexpr int IDC_LOG_INTERVAL_OK = 1036;
constexpr int IDC_LOG_INTERVAL_CANCEL = 1047;

// An arrow click reaches the window procedure as WM_NOTIFY with the arrows' id in wParam and
// the step asked for (+1 up, -1 down) in lParam.
constexpr intptr_t kArrowUp = 1;
constexpr intptr_t kArrowDown = -1;

// Creates the window; it places and sizes itself beside parent whatever position and size are
// asked for. A child with a dialog frame when child is non-zero, else a top-level window.
WindowHandle CreateLogIntervalWin(WindowHandle parent, int child, const char* title, int x, int y,
                                  int width, int height);

// The window procedure the window's widget hands its events to.
intptr_t LogIntervalWndProc(WindowHandle window, uint32_t message, uintptr_t wParam,
                            intptr_t lParam);

// "%d Hours, %d Minutes, %d Sec      ": how long a log file of the most rows lasts.
void FormatLogDuration(char* out, size_t size, int intervalMs);

// The main window's side: Operation > Logging > Start Log (WM_COMMAND 40420) opens the window
// into LogIntervalWin (or brings an open one to the front).
void OnStartLogCommand(WindowHandle mainWindow);
