#pragma once
// The configuration file (".qsx_k740"): six text lines with the port and the window layout.

#include <string>

#include "platform/Window.h"

// Reads the file into the application state. Returns 0 when it cannot be opened (nothing is
// changed), 1 otherwise; fields that cannot be read keep their values.
int ReadConfigFile(const char* path);

// The six lines for the current connection and layout: the port of ThreadParams (copied into
// ComPortName), the main window's place and height, and the graph, setpoint, command and
// totalizer windows (8000 for a window that is not open), then the display mode.
std::string FormatConfigFile(WindowHandle mainWindow);

// Writes FormatConfigFile to path through a temporary file in the same directory that then
// replaces it with the old file's permissions, so a failed save leaves the old file as it was.
// A link is written through to the file it names. An existing file the user may not write (a
// read-only file, even for the superuser) is left alone, as is one when the port name cannot be
// held (empty or with blanks). Tells the user of any failure; returns 1 when saved, else 0.
int WriteConfigFile(const char* path, WindowHandle mainWindow);

// File > Save Config (WM_COMMAND 40020): writes ConfigFileName.
void SaveConfig(WindowHandle mainWindow);
// File > Save Config As (WM_COMMAND 40030): asks for the file (Save-As dialog); the chosen path
// becomes ConfigFileName and is written. A path longer than ConfigFileName holds is refused.
void SaveConfigAs(WindowHandle mainWindow);
