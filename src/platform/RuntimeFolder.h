#pragma once
// Folders private to the user, for what only the user's own programs may see or reach: the
// sockets of running front ends, the ports of running simulated instruments.

#include <sys/stat.h>

#include <string>

// Where the private folder of this name lives: $XDG_RUNTIME_DIR/NAME, or /tmp/NAME-<uid>
// without a runtime folder.
std::string RuntimeFolderPath(const std::string& name);

// A folder the user owns and no one else may write in: nobody else can put a file there or
// take a name first.
bool IsUsersOwnClosedFolder(const struct stat& status);

// The folder, created with mode 0700 when missing; empty when it is not a directory that passes
// IsUsersOwnClosedFolder (a link, another user's, or writable by others): nothing private may
// be put there.
std::string PrivateRuntimeFolder(const std::string& name);
