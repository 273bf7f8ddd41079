#include "platform/PortAnnouncements.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/RuntimeFolder.h"
#include "platform/WriteAll.h"

namespace {

constexpr const char* kDirectoryName = "k740-sim-ports";
constexpr mode_t kFileMode = 0600;
// One port path and its line end.
constexpr size_t kMaxAnnouncementBytes = PATH_MAX;

std::atomic<int> NextAnnouncement{0};

std::string AnnounceDirectory() {
    return RuntimeFolderPath(kDirectoryName);
}

// The pid at the start of an announcement file's name ("1234-0"), or 0.
pid_t OwnerOf(std::string_view name) {
    pid_t pid = 0;
    auto result = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (result.ec != std::errc() || result.ptr == name.data() + name.size() || *result.ptr != '-' ||
        pid <= 0) {
        return 0;
    }
    return pid;
}

// The port an announcement names. Only a regular file of the user's own, not reached through a
// link and not larger than one path, is read; the open does not wait (a FIFO would).
std::optional<std::string> ReadAnnouncement(int directory, const char* name) {
    const Descriptor file(
        openat(directory, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat status {};
    if (!file.Valid() || fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != geteuid() || static_cast<size_t>(status.st_size) > kMaxAnnouncementBytes) {
        return std::nullopt;
    }
    char text[kMaxAnnouncementBytes];
    const ssize_t length = read(file.Get(), text, sizeof text);
    if (length <= 0) {
        return std::nullopt;
    }
    const std::string_view content(text, static_cast<size_t>(length));
    const std::string port(content.substr(0, content.find('\n')));
    if (port.empty()) {
        return std::nullopt;
    }
    return port;
}

}  // namespace

std::vector<std::string> AnnouncedPorts() {
    std::vector<std::string> ports;
    const Descriptor directory = OpenPrivateRuntimeFolder(kDirectoryName, false);
    if (!directory.Valid()) {
        return ports;
    }
    // The listing gets its own descriptor: closedir closes it.
    DIR* listing = fdopendir(dup(directory.Get()));
    if (listing == nullptr) {
        return ports;
    }
    rewinddir(listing);
    while (const dirent* entry = readdir(listing)) {
        const pid_t pid = OwnerOf(entry->d_name);
        if (pid == 0) {
            continue;  // not an announcement (a temporary file being written, for instance)
        }
        if (!ProcessAlive(pid)) {
            unlinkat(directory.Get(), entry->d_name, 0);
            continue;
        }
        if (std::optional<std::string> port = ReadAnnouncement(directory.Get(), entry->d_name)) {
            ports.push_back(std::move(*port));
        }
    }
    closedir(listing);
    std::sort(ports.begin(), ports.end());
    return ports;
}

std::string AnnouncePort(const std::string& port) {
    const std::string text = port + '\n';
    if (text.size() > kMaxAnnouncementBytes) {
        return "";
    }
    const Descriptor directory = OpenPrivateRuntimeFolder(kDirectoryName, true);
    if (!directory.Valid()) {
        return "";
    }
    const std::string name =
        std::to_string(getpid()) + "-" + std::to_string(NextAnnouncement.fetch_add(1));
    // Written under a temporary name and renamed, so a reader never sees half a line.
    const std::string temporary = "." + name;
    bool written = false;
    {
        const Descriptor file(openat(directory.Get(), temporary.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                                     kFileMode));
        written = file.Valid() && WriteAll(file.Get(), text);
    }
    if (!written ||
        renameat(directory.Get(), temporary.c_str(), directory.Get(), name.c_str()) != 0) {
        unlinkat(directory.Get(), temporary.c_str(), 0);
        return "";
    }
    return AnnounceDirectory() + "/" + name;
}

void RemovePortAnnouncement(const std::string& file) {
    if (!file.empty()) {
        unlink(file.c_str());
    }
}
