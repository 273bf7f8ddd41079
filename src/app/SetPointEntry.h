#pragma once
// The setpoint window: a slider, eleven 10 % buttons and an edit box by which the user of a
// controller sets the setpoint while its source is digital, in the gas units when the main
// display shows them, else in percent of full scale. It never talks to the instrument: it
// posts each new setpoint (percent, as the bits of a float) to its parent as
// MSG_SETPOINT_CHANGED, and MSG_SETPOINT_WIN_CLOSED when the user closes it. The window's
// handle is the global SetPointWin, null while it is closed.

#include "platform/Window.h"

// Control ids.
constexpr int IDC_SETPOINT_EDIT = 1018;
constexpr int IDC_SETPOINT_UNITS = 1019;
constexpr int IDC_SETPOINT_SLIDER = 1016;
constexpr int IDC_SETPOINT_PERCENT_BASE = 2000;  // button 2000 + k sets k %, k = 0, 10, ... 100
constexpr int kSetPointPercentStep = 10;
constexpr int kSetPointPercentMax = 100;
// Slider positions: 0 at the top (100 %) to 1000 at the bottom (0 %).
constexpr int kSetPointSliderMax = 1000;

// Stores the values; creates, lays out and shows the window (titled `title`) unless it exists,
// at the position given by SetSetPointDlgPosition if any. The maximum is kept; every value the
// window takes (typed, a button, the slider) is held to the setpoint rule, and a refused typed
// value is explained in a message box owned by the window, with nothing sent.
void ShowSetPointDlg(WindowHandle parent, float setpoint, float maxSetPoint, const char* title);
// Destroys the window, if any, without telling the parent.
void CloseSetPointDlg();
// The window's top-left screen corner, or kNoSavedPosition twice when it does not exist.
void GetSetPointDlgPosition(int* x, int* y);
// Where the window appears when it is next created (kNoSavedPosition: where it falls).
void SetSetPointDlgPosition(int x, int y);
// Shows a setpoint reported by the instrument: the slider follows, the edit box too unless the
// user is typing in it.
void UpdateSetPointDlg(float setpoint);
// Lays out and labels the controls for the current display mode and full scale.
void ConfigSetPointDialog();
