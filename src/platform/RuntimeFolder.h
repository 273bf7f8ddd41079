#pragma once
// Folders private to the user, for what only the user's own programs may see or reach: the
// sockets of running front ends, the ports of running simulated instruments.

#include <string>

// $XDG_RUNTIME_DIR/NAME when the runtime folder is the user's own and closed to others, else
// /tmp/NAME-<uid>; created with mode 0700 when missing. Empty when the folder is not a
// directory of the user's own that no one else may enter (a link, another user's, or open to
// the group or others): nothing private may be put there.
std::string PrivateRuntimeFolder(const std::string& name);
