#pragma once
// The serial port selection dialog: lists the ports the system knows and lets the user pick
// the one the instrument is on.

#include <cstddef>
#include <string>
#include <vector>

#include "platform/Window.h"

constexpr const char* kNoPortsFound = "<No Ports Found>";
constexpr int kPortListId = 1010;
// Above the list when the last connection failed: why it did.
constexpr int kPortReasonId = 1011;

// Modal "Select Serial Port" dialog over `parent`, `preselect` selected when the list holds it,
// else the first entry. A non-empty `reason` (why the last connection failed) is shown above
// the list. OK returns 1 and
// stores the chosen entry in portName and, in *portsAvailable, 1 when the list held ports or 0
// when it showed "<No Ports Found>" (the name is then left alone: that entry is never a port, nor
// offered as one). Cancel returns 0 and touches neither. Names that would
// not fit portNameSize bytes are not offered: a cut name would open another device.
// knownPorts (ports that worked or were asked for, which the system may not list, such as a
// pseudo-terminal) join the list; each name is offered once.
int GetSerialPortConfig(WindowHandle parent, int* portsAvailable, char* portName,
                        size_t portNameSize, const std::vector<std::string>& knownPorts = {},
                        const std::string& preselect = {}, const std::string& reason = {});

template <size_t N>
int GetSerialPortConfig(WindowHandle parent, int* portsAvailable, char (&portName)[N],
                        const std::vector<std::string>& knownPorts = {},
                        const std::string& preselect = {}, const std::string& reason = {}) {
    return GetSerialPortConfig(parent, portsAvailable, portName, N, knownPorts, preselect, reason);
}
