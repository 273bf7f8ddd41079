#pragma once
// Window rectangles in the Win32 sense: the outer (frame) rectangle in screen coordinates.

#include <QFont>
#include <QRect>

#include "platform/Window.h"

struct WindowRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
};

// False (rect untouched) when the handle names no widget.
bool GetWindowRect(WindowHandle window, WindowRect* rect);
// Moves and sizes the window by its outer rectangle.
void MoveWindow(WindowHandle window, int x, int y, int width, int height);
void SetWindowText(WindowHandle window, const char* text);
bool IsWindowMinimized(WindowHandle window);
// Closes and deletes a secondary window (the deletion is deferred to the event loop).
void DestroyWindow(WindowHandle window);

// A dialog template's rectangle, in dialog units (a quarter of the font's average character
// width across, an eighth of its character height down), converted to pixels for the font.
QRect DialogUnitsToPixels(const QFont& font, const QRect& dialogUnits);

// The rectangle moved (its size kept) to lie inside the area; one larger than the area keeps its
// top-left corner, title bar and all, inside it.
QRect FitInside(const QRect& frame, const QRect& area);
// Where a window of frame size `size` stands beside `anchor`: level with its top, right of it,
// or left of it when the area has no room on the right (whichever side has more room when
// neither has enough), and moved inside the area.
QRect PlaceBeside(const QRect& anchor, QSize size, const QRect& area);
// The part of the screen a window may use: the available area of the screen that holds the
// point, or of the primary screen when none does.
QRect ScreenAreaAt(QPoint point);

// Moves a top-level window whose place would put it partly off the screen inside the screen.
void KeepOnScreen(WindowHandle window);
// Moves a window that is about to be shown beside `anchor` (a shown top-level window).
void PlaceBesideWindow(WindowHandle window, WindowHandle anchor);

// Primary screen size and the thickness of a sizing frame.
int ScreenWidthPixels();
int ScreenHeightPixels();
int FrameBorderWidth();
int FrameBorderHeight();
