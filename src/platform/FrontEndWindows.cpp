#include "platform/FrontEndWindows.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/RuntimeFolder.h"
#include "platform/WriteAll.h"

namespace {

constexpr const char* kFolderName = "k740-windows";
constexpr mode_t kFileMode = 0600;
// Two rectangles of four numbers each, with their words: far less than this.
constexpr size_t kMaxAnnouncementBytes = 256;
constexpr const char* kFormat = "frame %d %d %d %d digits %d %d %d %d\n";

// The process id a file's whole name gives, or 0 (a temporary file being written, say).
pid_t PidOf(std::string_view name) {
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    return error == std::errc() && end == name.data() + name.size() && pid > 0 ? pid : 0;
}

std::string OwnFileName() {
    return std::to_string(getpid());
}

// One announcement: a regular file of the user's own, not reached through a link, read without
// waiting (a FIFO would make the open wait).
std::optional<FrontEndWindow> ReadAnnouncement(int folder, const char* name, pid_t pid) {
    const Descriptor file(
        openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat status {};
    if (!file.Valid() || fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != geteuid() || static_cast<size_t>(status.st_size) > kMaxAnnouncementBytes) {
        return std::nullopt;
    }
    char text[kMaxAnnouncementBytes + 1];
    const ssize_t length = read(file.Get(), text, kMaxAnnouncementBytes);
    if (length <= 0) {
        return std::nullopt;
    }
    text[length] = '\0';
    int frame[4];
    int digits[4];
    if (std::sscanf(text, kFormat, &frame[0], &frame[1], &frame[2], &frame[3], &digits[0],
                    &digits[1], &digits[2], &digits[3]) != 8 ||
        frame[2] <= 0 || frame[3] <= 0) {
        return std::nullopt;
    }
    return FrontEndWindow{pid, QRect(frame[0], frame[1], frame[2], frame[3]),
                          QRect(digits[0], digits[1], digits[2], digits[3])};
}

}  // namespace

bool AnnounceFrontEndWindow(const QRect& frame, const QRect& digits) {
    const Descriptor folder = OpenPrivateRuntimeFolder(kFolderName, true);
    if (!folder.Valid()) {
        return false;
    }
    char text[kMaxAnnouncementBytes];
    std::snprintf(text, sizeof text, kFormat, frame.x(), frame.y(), frame.width(), frame.height(),
                  digits.x(), digits.y(), digits.width(), digits.height());
    // Written under a temporary name and renamed, so that a reader never sees half of it.
    const std::string name = OwnFileName();
    const std::string temporary = "." + name;
    bool written = false;
    {
        const Descriptor file(openat(folder.Get(), temporary.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                                     kFileMode));
        written = file.Valid() && WriteAll(file.Get(), text);
    }
    if (!written || renameat(folder.Get(), temporary.c_str(), folder.Get(), name.c_str()) != 0) {
        unlinkat(folder.Get(), temporary.c_str(), 0);
        return false;
    }
    return true;
}

void WithdrawFrontEndWindow() {
    const Descriptor folder = OpenPrivateRuntimeFolder(kFolderName, false);
    if (folder.Valid()) {
        unlinkat(folder.Get(), OwnFileName().c_str(), 0);
    }
}

std::vector<FrontEndWindow> OtherFrontEndWindows() {
    std::vector<FrontEndWindow> windows;
    const Descriptor folder = OpenPrivateRuntimeFolder(kFolderName, false);
    if (!folder.Valid()) {
        return windows;
    }
    // The listing gets its own descriptor: closedir closes it.
    DIR* listing = fdopendir(dup(folder.Get()));
    if (listing == nullptr) {
        return windows;
    }
    while (const dirent* entry = readdir(listing)) {
        const pid_t pid = PidOf(entry->d_name);
        if (pid == 0 || pid == getpid()) {
            continue;
        }
        if (!ProcessAlive(pid)) {
            unlinkat(folder.Get(), entry->d_name, 0);
            continue;
        }
        if (std::optional<FrontEndWindow> window =
                ReadAnnouncement(folder.Get(), entry->d_name, pid)) {
            windows.push_back(*window);
        }
    }
    closedir(listing);
    return windows;
}
