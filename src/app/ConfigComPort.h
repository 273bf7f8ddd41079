#pragma once
// The serial port selection dialog: lists the ports the system knows and lets the user pick
// the one the instrument is on.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/Window.h"

constexpr const char* kNoPortsFound = "<No Ports Found>";
constexpr int kPortListId = 1010;
// Above the list when the last connection failed: why it did.
constexpr int kPortReasonId = 1011;

// What the dialog offers: ports that worked or were asked for, which the system may not list
// (such as a pseudo-terminal), join the system's list, each name once; `Preselect` is selected
// when the list holds it, else the first entry; a non-empty `Reason` (why the last connection
// failed) is shown above the list.
struct PortDialogRequest {
    std::vector<std::string> KnownPorts;
    std::string Preselect;
    std::string Reason;
};

// How the user closed the dialog: OK gives Result 1, the chosen entry's name and, in
// PortsAvailable, 1 when the list held ports or 0 when it showed "<No Ports Found>" (the name is
// then empty: that entry is never a port, nor offered as one). Cancel gives Result 0.
struct PortChoice {
    int Result = 0;
    int PortsAvailable = 0;
    std::string PortName;
};

// The modal "Select Serial Port" dialog over `parent`, shown without a loop of its own: it
// returns at once and `chosen` is called when the user closes the dialog. Names that would not
// fit portNameSize bytes are not offered: a cut name would open another device. `selected` is
// told of each entry the user selects while it is open. One dialog at a time: while one is open
// another is not opened (false).
bool GetSerialPortConfig(WindowHandle parent, size_t portNameSize, const PortDialogRequest& request,
                         std::function<void(const PortChoice&)> chosen,
                         std::function<void(const std::string& port)> selected = {});
bool PortDialogOpen();
// Closes the open dialog, if any, as if nobody had been asked: `chosen` is not called.
void ClosePortDialog();
