#pragma once
// Simulated instruments announce their ports in a per-user directory, one file per port
// (named <pid>-<n>, holding the port path and a newline), so that port lists can offer them:
// pseudo-terminals are not among the system's serial ports.

#include <string>
#include <vector>

namespace sim {

// The ports announced by running processes, sorted; files left by dead processes are deleted.
std::vector<std::string> AnnouncedPorts();

// Announces `port`; returns the file written, empty on failure.
std::string Announce(const std::string& port);
// Removes a file returned by Announce (nothing for an empty name).
void RemoveAnnouncement(const std::string& file);

}  // namespace sim
