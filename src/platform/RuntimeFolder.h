#pragma once
// Folders private to the user, for what only the user's own programs may see or reach: the
// sockets of running front ends, the ports of running simulated instruments.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "platform/Descriptor.h"

// Where the private folder of this name lives: $XDG_RUNTIME_DIR/NAME, or /tmp/NAME-<uid>
// without a runtime folder.
std::string RuntimeFolderPath(const std::string& name);

// A folder the user owns and no one else may write in: nobody else can put a file there or
// take a name first.
bool IsUsersOwnClosedFolder(const struct stat& status);

// The folder, created with mode 0700 when missing. An existing one that passes
// IsUsersOwnClosedFolder but that others may read or enter (0755) is made 0700. Empty when it is
// not such a folder (a link, another user's, or writable by others, who may have put something
// there already): nothing private may be put there.
std::string PrivateRuntimeFolder(const std::string& name);

// The private folder of this name, opened (made first when create is set), only while it is the
// user's own and no one else may write in it; checked on the open descriptor, since the folder
// may have been swapped since it was made. Not valid otherwise.
Descriptor OpenPrivateRuntimeFolder(const std::string& name, bool create);

// Whether the process that left an announcement in such a folder is still running.
bool ProcessAlive(pid_t pid);
