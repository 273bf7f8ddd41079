#pragma once
// Window rectangles in the Win32 sense: the outer (frame) rectangle in screen coordinates.

#include <QFont>
#include <QRect>
#include <vector>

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
// Where a window of frame size `size` opens by `anchor` (the main window, whose digits it must
// not hide) among the windows already open (`taken`): the first place on the area that covers
// none of them, beside the anchor (right of it, then left of it: level with its top, then below
// each window in that column) and then below it (level with its left edge, then right of each
// window in that row). Where every such place covers something, the one that, moved inside the
// area, covers least of `keepClear` (the anchor's digits), then of the anchor and then of the
// other windows.
QRect PlaceBeside(const QRect& anchor, QSize size, const QRect& area,
                  const std::vector<QRect>& taken = {}, const QRect& keepClear = QRect());
// The part of the screen a window may use: the available area of the screen that holds the
// point, or of the primary screen when none does.
QRect ScreenAreaAt(QPoint point);

// Moves a top-level window whose place would put it partly off the screen inside the screen.
void KeepOnScreen(WindowHandle window);

// Primary screen size and the thickness of a sizing frame.
int ScreenWidthPixels();
int ScreenHeightPixels();
int FrameBorderWidth();
int FrameBorderHeight();
