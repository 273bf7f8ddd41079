/*
 * Lets a simulator announce its ports as files named <pid>-<counter> in a runtime directory. Each
 * file holds one port path followed by a newline. Announce writes a hidden temporary file and
 * renames it into place. AnnouncedPorts reads the first line of each file whose owning process is
 * alive, and deletes the files of dead owners. RemoveAnnouncement deletes a path that Announce
 * returned.
 */
#include "sim/Announce.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace sim {

namespace {

constexpr const char* kDirectoryName = "k740-sim-ports";
constexpr const char* kFallbackRuntimeDir = "/tmp";
constexpr mode_t kDirectoryMode = 0700;

// The atomic counter keeps names unique within a process, even across threads: the first call
// gives "1234-0", the next "1234-1".
std::atomic<int> NextAnnouncement{0};

std::filesystem::path AnnounceDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An empty variable also falls back to /tmp.
    if (runtime == nullptr || *runtime == '\0') {
        runtime = kFallbackRuntimeDir;
    }
    return std::filesystem::path(runtime) / kDirectoryName;
}

bool ProcessAlive(pid_t pid) {
    return kill(pid, 0) == 0 || errno == EPERM;
}

// The pid at the start of an announcement file's name ("1234-0"), or 0.
pid_t OwnerOf(const std::string& name) {
    pid_t pid = 0;
    auto result = std::from_chars(name.data(), name.data() + name.size(), pid);
    // This rejects names that do not start with digits (such as temporary ".1234-0" files), digits
    // with no '-' after them, and pids of 0 or less, which kill would treat as process groups.
    if (result.ec != std::errc() || result.ptr == name.data() + name.size() || *result.ptr != '-' ||
        pid <= 0) {
        return 0;
    }
    return pid;
}

}  // namespace

std::vector<std::string> AnnouncedPorts() {
    std::vector<std::string> ports;
    std::error_code error;
    // The error_code overload makes a missing directory yield no entries instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(AnnounceDirectory(), error)) {
        const std::string name = entry.path().filename().string();
        const pid_t pid = OwnerOf(name);
        if (pid == 0) {
            continue;  // not ours (a temporary file being written, for instance)
        }
        // The owner is gone, so its file is removed here; otherwise such files would pile up.
        if (!ProcessAlive(pid)) {
            std::filesystem::remove(entry.path(), error);
            continue;
        }
        std::ifstream file(entry.path());
        std::string port;
        // Only the first line is read, and an empty one is skipped.
        if (std::getline(file, port) && !port.empty()) {
            ports.push_back(port);
        }
    }
    // Directory order is unspecified, hence the sort.
    std::sort(ports.begin(), ports.end());
    return ports;
}

std::string Announce(const std::string& port) {
    const std::filesystem::path directory = AnnounceDirectory();
    std::error_code error;
    // An existing directory is not an error here.
    std::filesystem::create_directories(directory, error);
    if (error) {
        return "";
    }
    // The mode is set explicitly because create_directories applies the umask.
    chmod(directory.c_str(), kDirectoryMode);
    const std::string name =
        std::to_string(getpid()) + "-" + std::to_string(NextAnnouncement.fetch_add(1));
    // Written under a temporary name and renamed, so a reader never sees half a line.
    const std::filesystem::path temporary = directory / ("." + name);
    const std::filesystem::path target = directory / name;
    {
        // trunc overwrites any leftover temporary file with the same name.
        std::ofstream file(temporary, std::ios::trunc);
        file << port << '\n';
        if (!file.flush()) {
            std::filesystem::remove(temporary, error);
            return "";
        }
    }
    // On failure the temporary file is removed and an empty name is returned.
    std::filesystem::rename(temporary, target, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        return "";
    }
    return target.string();
}

void RemoveAnnouncement(const std::string& file) {
    // An empty name is what a failed Announce returns.
    if (file.empty()) {
        return;
    }
    std::error_code error;
    // The error_code overload makes an already missing file a no-op.
    std::filesystem::remove(file, error);
}

}  // namespace sim
