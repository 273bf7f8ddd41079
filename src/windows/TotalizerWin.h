#pragma once
// The totalizer window: the instrument's total flow in large red digits on black, with a drawn
// RESET button under them. The user sets the height; the width follows the digits.

#include <cstdint>

#include "platform/Window.h"
#include "platform/WindowGeometry.h"

// The digits (0, 0, text width, text height) and the button text, centred under the digits.
// Client coordinates; right and bottom exclusive.
extern WindowRect TotalizerDigitRect;
extern WindowRect TotalizerResetRect;

// Creates the window: a child with a dialog frame when child is non-zero, otherwise a top-level
// window owned by parent. The parent receives WM_APP+0x22 when it closes and WM_APP+0x23 when the
// button is clicked. WM_APP+0x02 with the total as float bits in lParam shows the total.
WindowHandle CreateTotalizerWin(WindowHandle parent, int child, const char* title, int x, int y,
                                int width, int height);

// The window procedure the totalizer widget hands its events to.
intptr_t TotalizerWndProc(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// The main window's side.
// Opens TotalizerWin beside the main window, as wide as it and as high as its flow digits.
void CreateTheTotalizerWindowToMatchCurrentMainWinSize(WindowHandle mainWindow);
// View > Totalizer (WM_COMMAND 40514): opens or closes TotalizerWin.
void OnTotalizerCommand(WindowHandle mainWindow);
// WM_APP+0x22: the user closed the totalizer window.
void OnTotalizerClosed();
// WM_APP+0x23: the RESET button was clicked; the instrument clears its total.
void OnTotalizerReset();
