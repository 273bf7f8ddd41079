/*
 * Lists ports from a replaceable global source or, by default, the system's serial ports with the
 * announced simulated ones, then adds the caller's names, sorts them and drops repeats.
 */
#include "link/PortList.h"

#include <QSerialPortInfo>
#include <algorithm>
#include <utility>

#include "sim/Announce.h"

namespace {

PortSource Source;

std::vector<std::string> SystemAndAnnouncedPorts() {
    std::vector<std::string> ports = sim::AnnouncedPorts();
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        ports.push_back(info.systemLocation().toStdString());
    }
    return ports;
}

}  // namespace

std::vector<std::string> ListSerialPorts(const std::vector<std::string>& extra) {
    std::vector<std::string> ports = Source ? Source() : SystemAndAnnouncedPorts();
    ports.insert(ports.end(), extra.begin(), extra.end());
    std::sort(ports.begin(), ports.end());
    // unique drops only adjacent repeats, so the sort must come first: {b, a, b} becomes {a, b}.
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    return ports;
}

PortSource SetPortSource(PortSource source) {
    return std::exchange(Source, std::move(source));
}
