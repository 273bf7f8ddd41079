#pragma once
// Where windows open and where they go when the main window changes size. The digits the user
// watches (the main window's flow and setpoint labels and digit rows) are never hidden by a
// window the program places: a window with no place of its own opens beside the main window,
// clear of the other open windows where the screen has room; one reopened at a remembered place
// keeps it while that place leaves the digits free; a main window that grows pushes the windows
// it would now lie under aside. A front end's main window opens clear of the digits of the other
// front ends running, which it learns of through their announcements.

#include <QPoint>
#include <QRect>
#include <optional>

#include "platform/Window.h"

// The main window's labels and digits in screen coordinates, as its last layout put them (empty
// before its first).
QRect DigitArea(WindowHandle mainWindow);

// Places a window that opens with no remembered place, before or just after it is shown.
// `preferred` is the top-left corner of the place it would take by itself: it is kept while the
// window lies there fully on the screen and clear of the digits and the other open windows.
void PlaceNewWindow(WindowHandle window, WindowHandle mainWindow,
                    std::optional<QPoint> preferred = std::nullopt);
// A window reopened at a remembered place keeps it unless it hides the digits: then it is
// placed as a new one.
void KeepClearOfDigits(WindowHandle window, WindowHandle mainWindow);
// Called whenever the main window may have changed size, with where its labels and digits now
// lie in its client area: once they stand elsewhere than before, each window of its own that now
// hides them is placed as a new one.
void KeepWindowsClearOfDigits(WindowHandle mainWindow, const QRect& digitLayout);

// For a front end's shown main window: moves it clear of the digits of the other front ends
// running, then tells them where it stands for as long as it lives.
void PlaceAmongFrontEnds(WindowHandle mainWindow);
// A front end whose port another program holds, when no other front end says where it stands,
// moves beside the place it opened at, where the holder, started alike, most likely stands.
void StepAsideFromHolder(WindowHandle mainWindow);
