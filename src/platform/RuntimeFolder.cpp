/*
 * Locates, creates and checks per-user runtime folders. It also tells whether a process is still
 * alive. PrivateRuntimeFolder creates the folder with mode 0700 and checks it, and
 * OpenPrivateRuntimeFolder then opens it. Both judge the folder through an open descriptor: it
 * must be a directory owned by the effective user that neither group nor others may write.
 */
#include "platform/RuntimeFolder.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

constexpr mode_t kPrivateFolderMode = 0700;
constexpr const char* kSharedTemporaryFolder = "/tmp";

}  // namespace

std::string RuntimeFolderPath(const std::string& name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Only an absolute runtime path is taken. An unset, empty or relative one falls back to
    // /tmp/NAME-<euid>, for example /tmp/NAME-1000.
    if (runtime != nullptr && runtime[0] == '/') {
        return std::string(runtime) + "/" + name;
    }
    return std::string(kSharedTemporaryFolder) + "/" + name + "-" + std::to_string(::geteuid());
}

bool IsUsersOwnClosedFolder(const struct stat& status) {
    return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
           (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string PrivateRuntimeFolder(const std::string& name) {
    const std::string folder = RuntimeFolderPath(name);
    // EEXIST is accepted because an existing folder is judged by the checks below.
    if (::mkdir(folder.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
        return {};
    }
    // Judged on the folder itself, never through a link, and closed to others on the same
    // descriptor, so that nothing swapped in meanwhile is changed.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    struct stat status {};
    // Masking with 07777 includes the setuid, setgid and sticky bits. fchmod runs only when the
    // mode differs, for example 0755 becomes 0700, and a failed fchmod makes the folder unusable.
    const bool usable =
        ::fstat(fd, &status) == 0 && IsUsersOwnClosedFolder(status) &&
        ((status.st_mode & 07777) == kPrivateFolderMode || ::fchmod(fd, kPrivateFolderMode) == 0);
    ::close(fd);
    return usable ? folder : std::string();
}

Descriptor OpenPrivateRuntimeFolder(const std::string& name, bool create) {
    // Without create, the path is not checked here; the descriptor checks below apply either way.
    const std::string path = create ? PrivateRuntimeFolder(name) : RuntimeFolderPath(name);
    if (path.empty()) {
        return Descriptor(-1);
    }
    Descriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    // The check is repeated on this descriptor because the path may have been replaced since
    // PrivateRuntimeFolder looked at it.
    if (!folder.Valid() || ::fstat(folder.Get(), &status) != 0 || !IsUsersOwnClosedFolder(status)) {
        return Descriptor(-1);
    }
    return folder;
}

bool ProcessAlive(pid_t pid) {
    // Signal 0 delivers nothing and only probes. EPERM means the process exists but belongs to
    // someone else; any other failure counts as gone.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}
