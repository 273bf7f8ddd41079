/*
 * Turns a failed port open into a ConnectFailure and any failure into a message. OpenFailure maps
 * the errno value to a ConnectReason. For EBUSY it searches /proc for a process holding the
 * device: FindPortHolder walks the numeric entries, HasOpen compares each fd link's target with
 * the device path, and CommandName reads that process's comm name. ConnectFailureText builds one
 * line per reason, and IsPortFailure tells faults of the port from faults of what answered on it.
 */
#include "link/ConnectFailure.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <fstream>
#include <system_error>

#include "link/SerialPort.h"

namespace {

constexpr const char* kProcFolder = "/proc";

// The pid a /proc entry names, or 0 for any other entry.
pid_t PidOf(const char* entry) {
    pid_t pid = 0;
    const char* end = entry + std::strlen(entry);
    // The whole entry must parse: "self" or "12ab" give 0 and are skipped.
    const auto result = std::from_chars(entry, end, pid);
    return result.ec == std::errc() && result.ptr == end ? pid : 0;
}

bool HasOpen(pid_t pid, const std::string& devicePath) {
    const std::string fdFolder = std::string(kProcFolder) + "/" + std::to_string(pid) + "/fd";
    DIR* folder = ::opendir(fdFolder.c_str());  // another user's: not permitted, passed over
    if (folder == nullptr) {
        return false;
    }
    bool found = false;
    while (const dirent* entry = ::readdir(folder)) {
        char target[PATH_MAX];
        const std::string link = fdFolder + "/" + entry->d_name;
        // readlink adds no terminator, so only the returned length is compared; "." and ".." are
        // not links and give -1.
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
        if (length > 0 &&
            devicePath.compare(0, std::string::npos, target, static_cast<size_t>(length)) == 0) {
            found = true;
            break;
        }
    }
    ::closedir(folder);
    return found;
}

// Empty when the comm file cannot be read.
std::string CommandName(pid_t pid) {
    std::ifstream comm(std::string(kProcFolder) + "/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// "115200", "115200 or 19200", "115200, 19200 or 9600".
std::string RatesText(const std::vector<uint32_t>& rates) {
    std::string text;
    for (size_t i = 0; i < rates.size(); ++i) {
        if (i > 0) {
            // Only the last gap gets " or ": for 115200, 19200, 9600, i = 1 adds ", " and i = 2
            // adds " or ".
            text += i + 1 == rates.size() ? " or " : ", ";
        }
        text += std::to_string(rates[i]);
    }
    return text;
}

}  // namespace

bool FindPortHolder(const std::string& devicePath, pid_t* pid, std::string* name) {
    // An empty path returns false without scanning.
    DIR* processes = devicePath.empty() ? nullptr : ::opendir(kProcFolder);
    if (processes == nullptr) {
        return false;
    }
    bool found = false;
    // The first matching process wins; *pid and *name are written only then.
    while (const dirent* entry = ::readdir(processes)) {
        const pid_t candidate = PidOf(entry->d_name);
        if (candidate != 0 && HasOpen(candidate, devicePath)) {
            *pid = candidate;
            *name = CommandName(candidate);
            found = true;
            break;
        }
    }
    ::closedir(processes);
    return found;
}

ConnectFailure OpenFailure(const char* portName, int error) {
    ConnectFailure failure;
    failure.SystemError = error;
    switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            failure.Reason = ConnectReason::NoSuchPort;
            break;
        case EACCES:
        case EPERM:
            failure.Reason = ConnectReason::NotPermitted;
            break;
        case EBUSY:
            failure.Reason = ConnectReason::InUse;
            // The message names the holder only when HolderPid ends up nonzero.
            FindPortHolder(ComPortDevicePath(portName), &failure.HolderPid, &failure.HolderName);
            break;
        // No error code (0) and ENOTTY both mean the device opened as something other than a
        // serial line.
        case 0:
        case ENOTTY:
            failure.Reason = ConnectReason::NotSerialPort;
            break;
        default:
            failure.Reason = ConnectReason::CannotOpen;
            break;
    }
    return failure;
}

std::string ConnectFailureText(const ConnectFailure& failure, const std::string& portName) {
    switch (failure.Reason) {
        case ConnectReason::None:
            return {};
        case ConnectReason::NoSuchPort:
            return "no such port: " + portName;
        case ConnectReason::NotPermitted:
            return "not permitted to open " + portName + " (add your user to the 'dialout' group)";
        case ConnectReason::InUse:
            if (failure.HolderPid != 0) {
                return "port " + portName + " is in use by " + failure.HolderName + " (process " +
                       std::to_string(failure.HolderPid) + ")";
            }
            return "port " + portName + " is in use by another program";
        case ConnectReason::NotSerialPort:
            return portName + " is not a serial port";
        case ConnectReason::CannotOpen:
            return "cannot open " + portName + ": " +
                   std::generic_category().message(failure.SystemError);
        case ConnectReason::NoInstrument:
            if (!failure.QuickRates.empty()) {
                return "no instrument answered on " + portName + " at " +
                       RatesText(failure.QuickRates) + " baud";
            }
            return "no instrument answered on " + portName +
                   " at any of the six rates (19200 to 230400 baud)";
        case ConnectReason::NotInstrument:
            return "something answered on " + portName + ", but not as a Korvane 740";
    }
    return {};
}

// False for None and for the two reasons where the port opened but no answer, or the wrong one,
// came back.
bool IsPortFailure(ConnectReason reason) {
    return reason != ConnectReason::None && reason != ConnectReason::NoInstrument &&
           reason != ConnectReason::NotInstrument;
}
