/*
 * Builds the list of serial ports offered to the user. The list comes from the test source when
 * one is set, or else from announced ports followed by Qt's system ports. A system port is renamed
 * to its stable by-id link when that link fits the port field. Names passed in as `extra` are
 * appended, then the whole list is sorted by name and reduced to one entry per name, keeping the
 * most detailed one. SetPortSource swaps the shared `Source`, so tests can swap it in and restore
 * it later.
 */
#include "platform/PortList.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>

#include <QSerialPortInfo>
#include <algorithm>
#include <utility>

#include "platform/PortAnnouncements.h"
#include "platform/PortName.h"

namespace {

// Empty means the real enumeration. SetPortSource is the only place that changes it.
PortSource Source;

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    // realpath follows every link in the path. A path that cannot be resolved gives an empty
    // string, which StableNameFor treats as no match.
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

// A stable name is used only when it fits the port field; a cut name would open nothing.
std::string NameToUse(const std::string& device) {
    const std::string stable = StableNameFor(device, kSerialByIdFolder);
    // The size must be strictly below kPortNameSize, because the NUL terminator counts: a
    // 99-character link fits, while a 100-character one falls back to the device path.
    return !stable.empty() && stable.size() < static_cast<size_t>(kPortNameSize) ? stable : device;
}

std::vector<PortEntry> SystemAndAnnouncedPorts() {
    std::vector<PortEntry> ports;
    for (const std::string& announced : AnnouncedPorts()) {
        // Announced ports carry no details, so a system entry with the same name outranks them
        // when duplicates are removed.
        ports.push_back({announced, {}, {}, {}});
    }
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        ports.push_back({NameToUse(info.systemLocation().toStdString()),
                         info.description().toStdString(), info.manufacturer().toStdString(),
                         info.serialNumber().toStdString()});
    }
    return ports;
}

}  // namespace

std::string PortEntry::Details() const {
    std::string more = Manufacturer;
    if (!SerialNumber.empty()) {
        more += (more.empty() ? "serial " : ", serial ") + SerialNumber;
    }
    if (Description.empty()) {
        return more;
    }
    // For example, Description "D", Manufacturer "M" and SerialNumber "42" give "D (M, serial
    // 42)". Without a description the result is "M, serial 42".
    return more.empty() ? Description : Description + " (" + more + ")";
}

std::vector<PortEntry> ListSerialPortEntries(const std::vector<std::string>& extra) {
    std::vector<PortEntry> ports = Source ? Source() : SystemAndAnnouncedPorts();
    for (const std::string& name : extra) {
        ports.push_back({name, {}, {}, {}});
    }
    // By name, and of one name the entry that says most first: that one is kept.
    std::stable_sort(ports.begin(), ports.end(), [](const PortEntry& a, const PortEntry& b) {
        // On equal names the entry with the longer Details string goes first. Because the sort is
        // stable, entries that tie on both keep their input order: announced, then system, then
        // extra.
        return a.Name != b.Name ? a.Name < b.Name : a.Details().size() > b.Details().size();
    });
    // std::unique keeps the first entry of each run of equal names, which the sort has made the
    // most detailed one.
    ports.erase(
        std::unique(ports.begin(), ports.end(),
                    [](const PortEntry& a, const PortEntry& b) { return a.Name == b.Name; }),
        ports.end());
    return ports;
}

std::vector<std::string> ListSerialPorts(const std::vector<std::string>& extra) {
    std::vector<std::string> names;
    for (const PortEntry& entry : ListSerialPortEntries(extra)) {
        names.push_back(entry.Name);
    }
    return names;
}

std::string StableNameFor(const std::string& device, const std::string& byIdFolder) {
    const std::string target = RealPath(device);
    // The folder is opened only when the device resolves; otherwise there would be nothing to
    // compare the links against.
    DIR* folder = target.empty() ? nullptr : ::opendir(byIdFolder.c_str());
    if (folder == nullptr) {
        return {};
    }
    std::vector<std::string> matches;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string link = byIdFolder + "/" + entry->d_name;
        // Skips ".", ".." and hidden entries. A link matches when it resolves to the same real
        // path as the device.
        if (entry->d_name[0] != '.' && RealPath(link) == target) {
            matches.push_back(link);
        }
    }
    ::closedir(folder);
    // Sorting makes the choice among several matching links independent of readdir order.
    std::sort(matches.begin(), matches.end());
    return matches.empty() ? std::string() : matches.front();
}

PortSource SetPortSource(PortSource source) {
    // Returns the previous source, so a test can put it back afterwards.
    return std::exchange(Source, std::move(source));
}
