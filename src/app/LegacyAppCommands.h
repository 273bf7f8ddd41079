#pragma once
// The main window's menu commands that talk to the instrument or open its settings, and the
// enabling and marking of the menus when a pop-up opens.

#include <cstdint>

#include "platform/Window.h"

// Bit edits of the valve configuration word for the Setpoint Source, Default Valve Position,
// Valve Override, Controlled Variable and 1% Shut-Down items; false for any other id.
bool EditValveConfig(uint32_t id, uint32_t* config);

// Carries out a menu command of this group; false when the id is not one of them.
bool HandleInstrumentCommand(WindowHandle window, uint32_t id);

// Replies that open a settings dialog, then send what it returns.
void OnSoftStartRateRead(WindowHandle window);
void OnLowFlowAlarmRead(WindowHandle window);
void OnTrackingLimitRead(WindowHandle window);

// Enables, grays, marks and unmarks the items of the pop-up at the position.
void ApplyMenuPopupRules(uintptr_t popup, int position);

// The file-type steps are the desktop's the program runs on (it is built for Linux only): steps
// for another system's desktop would only send the reader looking for menus that are not there.
constexpr const char* kHelpText =
    "To change the size of the main window, drag the top, bottom or corner of the window.\r\r"
    "When connected to a Korvane 740, you may save the current connection and screen layout of "
    "all open windows (except for the PID adjust window) using the \"File->Save Config\" or "
    "\"File->Save Config As\" menu selections.  \"Save Config\" will over-write the current "
    "config file, \"Save Config As\" creates a new config file.  Once saved, you can re-connect "
    "and return to the same screen layout by double-clicking the .qsx_k740 file after "
    "associating the .qsx_k740 file type with this application using the following "
    "procedure:\r\r"
    "On a Linux desktop\r"
    "Installing the program (cmake --install) registers the .qsx_k740 file type with it, so "
    "double-clicking a saved configuration opens it. Otherwise right-click the file, choose "
    "\"Open With Other Application\", pick k740 and set it as the default for this file type.";

// The maker's name and web address are placeholders until the product has its own.
constexpr const char* kAboutText =
    "Example Instruments\rKorvane 740 Interface\rVersion 1.03\rhttps://www.example.com/k740";
