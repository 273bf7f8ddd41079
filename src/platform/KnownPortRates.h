#pragma once
// The rate each port's instrument last answered at, kept in the user's configuration folder
// ($XDG_CONFIG_HOME/k740/known-rates, else ~/.config/k740/known-rates), so that the next
// connection tries it first instead of searching every rate. Ports are kept by a name that stays
// the same when the adapter is plugged in again (its /dev/serial/by-id link).

#include <cstdint>
#include <string>

constexpr const char* kSerialByIdFolder = "/dev/serial/by-id";

// The port's link in byIdFolder that leads to the same device, else the port's name when it is a
// link (an alias someone made), else the device's own path (links resolved). Empty when the port
// has no name that lasts: it does not exist, or it is a pseudo-terminal, whose number the system
// hands to the next program that asks. Such ports are searched every time.
std::string StablePortName(const std::string& portName,
                           const std::string& byIdFolder = kSerialByIdFolder);

// The file that keeps the rates; empty when neither XDG_CONFIG_HOME nor HOME is set.
std::string KnownRatesPath();

// The rate last remembered for the port, 0 when none.
uint32_t KnownPortRate(const std::string& portName);
// Remembers the rate for the port (the most recent ports first, at most kKnownPortsKept: the
// oldest goes). Programs connecting at once take turns under a lock on "known-rates.lock" beside
// the file, each adding to what the others wrote, and the file is replaced whole, so a reader or a
// crash sees the old list or the new one. False when it could not be written (or the lock was
// not had within a few seconds); connecting works as before then.
constexpr size_t kKnownPortsKept = 64;
bool RememberPortRate(const std::string& portName, uint32_t rate);
