#include "platform/KnownPortRates.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/WriteAll.h"

namespace {

constexpr const char* kFolderName = "k740";
constexpr const char* kFileName = "known-rates";
constexpr const char* kLockSuffix = ".lock";
// Others remember theirs in a few milliseconds; a holder stuck longer than this (stopped in a
// debugger) costs only this port's remembering, never the connection.
constexpr auto kLockWait = std::chrono::seconds(5);
constexpr auto kLockRetry = std::chrono::milliseconds(5);
constexpr std::string_view kPseudoTerminalFolder = "/dev/pts/";

struct KnownRate {
    uint32_t Rate;
    std::string Port;
};

std::string Resolved(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? resolved : std::string();
}

std::string DevicePath(const std::string& portName) {
    return portName.find('/') == std::string::npos ? "/dev/" + portName : portName;
}

std::string ConfigFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') {
        return std::string(config) + "/" + kFolderName;
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.config/" + kFolderName;
    }
    return {};
}

// One "RATE PORT" per line; lines that do not read so are skipped.
std::vector<KnownRate> ReadKnownRates(const std::string& path) {
    std::vector<KnownRate> known;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        char* end = nullptr;
        const unsigned long rate = std::strtoul(line.c_str(), &end, 10);
        if (end == line.c_str() || *end != ' ' || rate == 0 || rate > UINT32_MAX || end[1] == 0) {
            continue;
        }
        known.push_back({static_cast<uint32_t>(rate), std::string(end + 1)});
    }
    return known;
}

bool MakeFolders(const std::string& folder) {
    // ~/.config may be missing on a fresh account: make each level the user's own.
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string level = folder.substr(0, slash);
        if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos) {
            return true;
        }
    }
}

// Every change of the file is made under an exclusive lock on a file beside it, so that programs
// connecting at once each add their port to what the others wrote instead of replacing it.
class KnownRatesLock {
  public:
    explicit KnownRatesLock(const std::string& path)
        : fd_(::open((path + kLockSuffix).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                     0600)) {
        const auto deadline = std::chrono::steady_clock::now() + kLockWait;
        while (fd_ >= 0 && !held_) {
            held_ = ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
            if (!held_ && (errno != EWOULDBLOCK || std::chrono::steady_clock::now() > deadline)) {
                break;
            }
            if (!held_) {
                std::this_thread::sleep_for(kLockRetry);
            }
        }
    }
    ~KnownRatesLock() {
        if (fd_ >= 0) {
            ::close(fd_);  // lets the lock go
        }
    }
    KnownRatesLock(const KnownRatesLock&) = delete;
    KnownRatesLock& operator=(const KnownRatesLock&) = delete;
    bool Held() const { return held_; }

  private:
    int fd_;
    bool held_ = false;
};

// Writes the whole text to a new file and puts it in the old one's place at once: a reader sees
// the old list or the new one, never half of one.
bool ReplaceWhole(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".new-" + std::to_string(::getpid());
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return false;
    }
    const bool whole = WriteAll(fd, text) && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !whole || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::string StablePortName(const std::string& portName, const std::string& byIdFolder) {
    const std::string given = DevicePath(portName);
    const std::string device = Resolved(given);
    if (device.empty()) {
        return {};
    }
    if (DIR* folder = ::opendir(byIdFolder.c_str())) {
        std::string found;
        while (const dirent* entry = ::readdir(folder)) {
            const std::string link = byIdFolder + "/" + entry->d_name;
            if (entry->d_name[0] != '.' && Resolved(link) == device) {
                found = link;
                break;
            }
        }
        ::closedir(folder);
        if (!found.empty()) {
            return found;
        }
    }
    // A link someone made for the port (a udev rule's alias) names it as they chose.
    struct stat status {};
    if (given.front() == '/' && ::lstat(given.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
        return given;
    }
    // A pseudo-terminal's number is handed to whoever opens one next.
    return device.starts_with(kPseudoTerminalFolder) ? std::string() : device;
}

std::string KnownRatesPath() {
    const std::string folder = ConfigFolder();
    return folder.empty() ? std::string() : folder + "/" + kFileName;
}

uint32_t KnownPortRate(const std::string& portName) {
    const std::string path = KnownRatesPath();
    if (path.empty()) {
        return 0;
    }
    const std::string port = StablePortName(portName);
    if (port.empty()) {
        return 0;
    }
    for (const KnownRate& known : ReadKnownRates(path)) {
        if (known.Port == port) {
            return known.Rate;
        }
    }
    return 0;
}

bool RememberPortRate(const std::string& portName, uint32_t rate) {
    const std::string folder = ConfigFolder();
    const std::string port = StablePortName(portName);
    // A name with a line break cannot be kept one per line; such a port is just searched.
    if (folder.empty() || rate == 0 || port.empty() || port.find('\n') != std::string::npos) {
        return false;
    }
    const std::string path = folder + "/" + kFileName;
    if (!MakeFolders(folder)) {
        return false;
    }
    const KnownRatesLock lock(path);
    if (!lock.Held()) {
        return false;
    }
    std::vector<KnownRate> stored = ReadKnownRates(path);
    // Every reconnection remembers its port again: the file is written only when it changes.
    if (!stored.empty() && stored.front().Rate == rate && stored.front().Port == port) {
        return true;
    }
    std::vector<KnownRate> known{{rate, port}};
    for (KnownRate& other : stored) {
        if (other.Port != known.front().Port && known.size() < kKnownPortsKept) {
            known.push_back(std::move(other));
        }
    }
    std::ostringstream text;
    for (const KnownRate& entry : known) {
        text << entry.Rate << ' ' << entry.Port << '\n';
    }
    return ReplaceWhole(path, text.str());
}