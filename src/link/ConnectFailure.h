#pragma once
// Why a connection could not be made, and the one text for each reason that every front end
// shows (the window's information strip and port dialog, k740ctl).

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

enum class ConnectReason : uint8_t {
    None = 0,       // connected, or never tried
    NoSuchPort,     // the port does not exist
    NotPermitted,   // the user may not open it
    InUse,          // another program holds it
    NotSerialPort,  // it opened, but it is no serial line (or refused the line settings)
    CannotOpen,     // any other failed open; the system's error says why
    NoInstrument,   // the port opened, but nothing answered at the rates probed
    NotInstrument,  // something answered, but not as this instrument does
};

struct ConnectFailure {
    ConnectReason Reason = ConnectReason::None;
    int SystemError = 0;     // errno of the failed open, 0 when none
    pid_t HolderPid = 0;     // the process holding the port, when the system tells
    std::string HolderName;  // its command name
    // The rates a reconnection's quick probe tried, in order; empty after a search of every rate.
    std::vector<uint32_t> QuickRates;
};

// The reason for a failed open of `portName` (an errno; 0 for a port that refused its line
// settings). For a port in use, names the process that holds it where /proc tells.
ConnectFailure OpenFailure(const char* portName, int error);

// The text for the failure on the port, without a trailing full stop or newline, e.g.
// "no such port: /dev/ttyUSB0". Empty for ConnectReason::None.
std::string ConnectFailureText(const ConnectFailure& failure, const std::string& portName);

// True for the reasons that concern the port rather than the instrument on it.
bool IsPortFailure(ConnectReason reason);

// The process (other than none) that has the device open, found by the links in /proc/*/fd;
// false when no process the user may look at has it.
bool FindPortHolder(const std::string& devicePath, pid_t* pid, std::string* name);
