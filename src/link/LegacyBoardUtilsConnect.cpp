// Connecting: find the instrument at whatever rate it is set to, move it to the working rate,
// and on disconnection give it back the rate and line end it had before.

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "link/Commands.h"
#include "link/LegacyBoardUtils.h"

namespace {

constexpr uint32_t kSearchRates[] = {19200, 9600, 115200, 38400, 57600, 230400};
constexpr uint32_t kWorkingRate = 115200;
constexpr char kParityNone = 'N';
constexpr uint8_t kDataBits = 8;
constexpr float kOneStopBit = 1.0f;
constexpr auto kRateChangeWait = std::chrono::milliseconds(100);
constexpr int kReopenAttempts = 3;

// What the instrument had before the first connection; 0 = not recorded.
uint32_t InitialBaudRate = 0;
uint32_t InitialNewLine = 0;
// The port they were found on: values kept through a faulty disconnection belong to the
// instrument on that port, not to one found on another.
std::string InitialPortName;
// Why the last ConnectToK740 failed; read by whoever ran it, on its thread.
ConnectFailure LastConnectFailure;

PortHandle OpenAt(const char* portName, uint32_t rate) {
    uint32_t error = 0;
    const PortHandle port =
        OpenComPort(portName, rate, kParityNone, kDataBits, kOneStopBit, &error);
    if (port == 0) {
        LastConnectFailure = OpenFailure(portName, static_cast<int>(error));
    }
    return port;
}

enum class ProbeAnswer { Silent, Other, Instrument };

// The instrument answers the unknown command "2" with "Invalid Command"; anything else that
// arrives is another device's answer (or one at another rate).
ProbeAnswer Probe(PortHandle port) {
    char* reply = nullptr;
    const int answered = CommandExchange(port, &reply, "%s", CMD_PROBE);
    if (answered == 1 && IsProbeReply(reply)) {
        return ProbeAnswer::Instrument;
    }
    return reply != nullptr && reply[0] != '\0' ? ProbeAnswer::Other : ProbeAnswer::Silent;
}

}  // namespace

bool IsProbeReply(const char* text) {
    return text != nullptr &&
           std::strncmp(text, kInvalidCommandText, std::strlen(kInvalidCommandText)) == 0;
}

int DisableVerboseResponses(PortHandle port) {
    char* reply = nullptr;
    return CommandExchange(port, &reply, "%s", CMD_VERBOSE_OFF);
}

uint32_t GetNewLine(PortHandle port) {
    char* reply = nullptr;
    uint32_t newLine = 0;
    if (CommandExchange(port, &reply, "%s", CMD_GET_NEWLINE) == 1) {
        ParseHexReply(reply, &newLine);
    }
    return newLine;
}

uint32_t GetInitialBaudRate() {
    return InitialBaudRate;
}

uint32_t GetInitialNewLine() {
    return InitialNewLine;
}

ConnectFailure GetLastConnectFailure() {
    return LastConnectFailure;
}

int ConnectToK740(const char* portName, PortHandle* port) {
    CloseComPort(*port);
    *port = 0;
    if (InitialPortName != portName) {
        InitialBaudRate = 0;
        InitialNewLine = 0;
        InitialPortName = portName;
    }

    LastConnectFailure = {};
    PortHandle handle = 0;
    uint32_t foundRate = 0;
    bool somethingAnswered = false;
    for (uint32_t rate : kSearchRates) {
        ClearSerialPortErrors();
        handle = OpenAt(portName, rate);
        if (handle == 0) {
            return 0;  // missing, in use or unusable: other rates would fare no better
        }
        const ProbeAnswer answer = Probe(handle);
        if (answer == ProbeAnswer::Instrument) {
            foundRate = rate;
            break;
        }
        somethingAnswered = somethingAnswered || answer == ProbeAnswer::Other;
        CloseComPort(handle);
        handle = 0;
    }
    ClearSerialPortErrors();
    if (foundRate == 0) {
        LastConnectFailure.Reason =
            somethingAnswered ? ConnectReason::NotInstrument : ConnectReason::NoInstrument;
        return 0;
    }
    if (InitialBaudRate == 0) {
        InitialBaudRate = foundRate;
    }
    DisableVerboseResponses(handle);
    if (InitialNewLine == 0) {
        InitialNewLine = GetNewLine(handle);
    }
    WriteComCommand(handle, CMD_SET_BAUD, static_cast<long>(kWorkingRate));
    std::this_thread::sleep_for(kRateChangeWait);
    CloseComPort(handle);

    for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
        handle = OpenAt(portName, kWorkingRate);
        if (handle != 0) {
            ClearSerialPortErrors();
            LastConnectFailure = {};
            *port = handle;
            return 1;
        }
    }
    ClearSerialPortErrors();
    return 0;
}

void DisconnectFromK740(PortHandle port) {
    // Without a port nothing can be restored; keep the recorded values for the next connection.
    if (port == 0) {
        return;
    }
    // After a line error the instrument may not hear the restore (silent, or the line gone) and
    // stay at the working rate. The values are then kept, so that the next connection, which may
    // find it there, still gives it back the rate and line end it had at first.
    const bool lineHealthy = GetSerialPortErrors() == 0;
    // A value never recorded is not sent: "~BAUD=0" or "~SNLC=0" would break the instrument's line.
    if (InitialNewLine != 0 && WriteComCommand(port, CMD_SET_NEWLINE, InitialNewLine) == 0 &&
        lineHealthy) {
        InitialNewLine = 0;
    }
    if (InitialBaudRate != 0 &&
        WriteComCommand(port, CMD_SET_BAUD, static_cast<long>(InitialBaudRate)) == 0 &&
        lineHealthy) {
        InitialBaudRate = 0;
    }
    CloseComPort(port);
}
