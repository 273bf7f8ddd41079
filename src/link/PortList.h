#pragma once
// The serial ports offered to the user: those the system knows (by device path, such as
// /dev/ttyUSB0) and those that running simulated instruments announce, sorted as text.

#include <functional>
#include <string>
#include <vector>

// Sorted as text (so /dev/ttyS10 comes before /dev/ttyS2), each name once; `extra` names join
// the system's.
std::vector<std::string> ListSerialPorts(const std::vector<std::string>& extra = {});

// Replaces the enumeration (tests); an empty source restores the real one. Returns the previous.
using PortSource = std::function<std::vector<std::string>()>;
PortSource SetPortSource(PortSource source);
