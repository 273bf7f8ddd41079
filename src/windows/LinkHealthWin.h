#pragma once
// View > Link Health: how the link has fared (exchanges, failed reads, checksum errors,
// time-outs, reconnections, the last error), refreshed while the window is open.

#include "platform/Window.h"

// Opens the window beside the main window, or closes it when it is open.
void ToggleLinkHealthWindow(WindowHandle mainWindow);
bool LinkHealthWindowIsOpen();
