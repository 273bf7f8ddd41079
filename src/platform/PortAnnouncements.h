#pragma once
// Ports that no system list shows, announced by the programs that serve them: simulated
// instruments announce their ports in a directory private to the user, one file per
// port (named <pid>-<n>, holding the port path and a newline), so that port lists can offer them:
// pseudo-terminals are not among the system's serial ports. The directory is
// $XDG_RUNTIME_DIR/k740-sim-ports, or /tmp/k740-sim-ports-<uid> without a runtime directory;
// it is used only while it belongs to the user and no one else may write it.

#include <string>
#include <vector>

// The ports announced by the user's running processes, sorted; files left by dead processes are
// deleted. Anything but a regular file of the user's own, or one larger than a path, is passed
// over.
std::vector<std::string> AnnouncedPorts();

// Announces `port`; returns the file written, empty on failure (no private directory, or a name
// longer than a path).
std::string AnnouncePort(const std::string& port);
// Removes a file returned by AnnouncePort (nothing for an empty name).
void RemovePortAnnouncement(const std::string& file);
