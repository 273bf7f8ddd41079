#pragma once
// The D/A control dialog, for factory use: a 23-bit digital-to-analogue value set with a coarse
// slider over the whole range and a fine slider that nudges it up or down by the distance it is
// moved. Every change is posted to the parent (MSG_D2A_CHANGED, the value in lParam); closing it
// posts MSG_D2A_CLOSED. No menu opens it.

#include <cstdint>

#include "platform/Window.h"

constexpr int kD2ACoarseTextId = 1020;
constexpr int kD2AFineTextId = 1021;
constexpr int kD2ACoarseSliderId = 1022;
constexpr int kD2AFineSliderId = 1023;

constexpr uint32_t kD2AMaxValue = 0x7FFFFF;  // 8388607: the value is held at this at most
constexpr uint32_t kD2AFineSteps = 65535;
constexpr int kD2AUpperShift = 7;  // the value is the upper part shifted left, or the lower part

// Opens the dialog over parent with the value (upper << 7) | lower, the fine slider at the
// bottom. If it is open already, only the stored value and fine baseline change.
void ShowD2ADlg(WindowHandle parent, uint32_t upper, uint32_t lower);
// Destroys the dialog if it is open; posts nothing.
void CloseD2ADlg();
// The open dialog, or none.
WindowHandle GetD2ADlg();
