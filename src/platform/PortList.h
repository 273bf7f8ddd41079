#pragma once
// The serial ports offered to the user: those the system knows and those that running simulated
// instruments announce, sorted by name. A port the system knows is named by its stable name
// under /dev/serial/by-id when it has one (the same adapter keeps it in any USB socket), and
// carries the system's description of it.

#include <functional>
#include <string>
#include <vector>

struct PortEntry {
    std::string Name;  // what is opened and saved
    std::string Description;
    std::string Manufacturer;
    std::string SerialNumber;

    // "Description (Manufacturer, serial SerialNumber)" of what is known; empty when nothing.
    std::string Details() const;
};

constexpr const char* kSerialByIdFolder = "/dev/serial/by-id";

// Sorted by name, each name once (an entry with details kept over a bare one); `extra` names
// join the system's.
std::vector<PortEntry> ListSerialPortEntries(const std::vector<std::string>& extra = {});
std::vector<std::string> ListSerialPorts(const std::vector<std::string>& extra = {});

// The link in `byIdFolder` that leads to the device, empty when none does. When several do,
// the first by name.
std::string StableNameFor(const std::string& device, const std::string& byIdFolder);

// Replaces the enumeration (tests); an empty source restores the real one. Returns the previous.
using PortSource = std::function<std::vector<PortEntry>()>;
PortSource SetPortSource(PortSource source);
