// Connecting: find the instrument at whatever rate it is set to, move it to the working rate,
// and on disconnection give it back the rate and line end it had before.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "link/Commands.h"
#include "link/LegacyBoardUtils.h"

namespace {

constexpr uint32_t kSearchRates[] = {19200, 9600, 115200, 38400, 57600, 230400};
constexpr uint32_t kWorkingRate = 115200;
constexpr char kParityNone = 'N';
constexpr uint8_t kDataBits = 8;
constexpr float kOneStopBit = 1.0f;
// The instrument's own time to move its line to the new rate before the port reopens at it.
constexpr auto kRateChangeWait = std::chrono::milliseconds(100);
// How long each rate searched waits for the probe's answer to begin. Its first character is on
// the wire about 3 ms after the command at 9600 baud (the slowest rate; the whole answer takes
// 19 ms), and a USB serial adapter may hold it for its latency timer (often 16 ms): about 20 ms
// in all. 100 ms is five times that, leaving 80 ms for the instrument's own turnaround; once the
// answer has begun, its characters are waited for as in every exchange.
constexpr int kProbeAnswerWaitMs = 100;
constexpr int kReopenAttempts = 3;

LinkResult OpenAt(LinkContext& link, const char* portName, uint32_t rate) {
    const LinkResult opened =
        OpenComPort(link, portName, rate, kParityNone, kDataBits, kOneStopBit);
    if (!opened) {
        link.LastConnectFailure = OpenFailure(portName, link.SystemError);
    }
    return opened;
}

// The quick probe after a connection that ended in a line fault: the instrument is then at one
// of two rates, the working rate it was left at or its own if it was restarted meanwhile, and
// probing only those brings a reconnection back soon after the line does. Empty when no such
// probe is due: there was no fault, or the quick probes have all found nothing.
std::vector<uint32_t> QuickRates(const OriginalLineSettings& original) {
    if (original.BaudRate == 0 || original.QuickProbesFailed >= kQuickProbes) {
        return {};
    }
    return original.BaudRate == kWorkingRate
               ? std::vector<uint32_t>{kWorkingRate}
               : std::vector<uint32_t>{kWorkingRate, original.BaudRate};
}

// The whole search: the rate the port last answered at, then the six.
std::vector<uint32_t> SearchOrder(const LinkContext& link) {
    std::vector<uint32_t> order;
    const auto add = [&](uint32_t rate) {
        if (rate != 0 && std::find(order.begin(), order.end(), rate) == order.end()) {
            order.push_back(rate);
        }
    };
    add(link.FirstRate);
    for (uint32_t rate : kSearchRates) {
        add(rate);
    }
    return order;
}

enum class ProbeAnswer { Silent, Other, Instrument };

// The instrument answers the unknown command "2" with "Invalid Command"; anything else that
// arrives is another device's answer (or one at another rate).
ProbeAnswer Probe(LinkContext& link) {
    // As everywhere, a failed write shows up as a missing reply.
    (void)WriteComStr(link, CMD_PROBE);
    char* reply = nullptr;
    int count = 0;
    const LinkResult answered = GetAsciiResponseWithin(link, &reply, &count, kProbeAnswerWaitMs);
    if (answered && IsProbeReply(reply)) {
        return ProbeAnswer::Instrument;
    }
    return reply != nullptr && reply[0] != '\0' ? ProbeAnswer::Other : ProbeAnswer::Silent;
}

}  // namespace

bool IsProbeReply(const char* text) {
    return text != nullptr &&
           std::strncmp(text, kInvalidCommandText, std::strlen(kInvalidCommandText)) == 0;
}

LinkResult DisableVerboseResponses(LinkContext& link) {
    char* reply = nullptr;
    return CommandExchange(link, &reply, "%s", CMD_VERBOSE_OFF);
}

uint32_t GetNewLine(LinkContext& link) {
    char* reply = nullptr;
    uint32_t newLine = 0;
    if (CommandExchange(link, &reply, "%s", CMD_GET_NEWLINE)) {
        ParseHexReply(reply, &newLine);
    }
    return newLine;
}

uint32_t GetInitialBaudRate(const LinkContext& link) {
    return link.Original.BaudRate;
}

uint32_t GetInitialNewLine(const LinkContext& link) {
    return link.Original.NewLine;
}

ConnectFailure GetLastConnectFailure(const LinkContext& link) {
    return link.LastConnectFailure;
}

LinkResult ConnectToK740(LinkContext& link, const char* portName) {
    CloseComPort(link);
    // Values kept through a faulty disconnection belong to the instrument on that port, not to
    // one found on another.
    OriginalLineSettings& original = link.Original;
    if (original.PortName != portName) {
        original = {};
        original.PortName = portName;
    }

    link.LastConnectFailure = {};
    // The rates the instrument is not at are no faults of the line: the search is not counted.
    const LinkCounters counted = link.Counters;
    const std::vector<uint32_t> quick = QuickRates(original);
    const bool wholeSearchAfterFault = quick.empty() && original.BaudRate != 0;
    uint32_t foundRate = 0;
    bool somethingAnswered = false;
    for (uint32_t rate : quick.empty() ? SearchOrder(link) : quick) {
        ClearSerialPortErrors(link);
        if (!OpenAt(link, portName, rate)) {
            return LinkResult::Failure();  // missing, in use or unusable: other rates would fare no
                                           // better
        }
        const ProbeAnswer answer = Probe(link);
        if (answer == ProbeAnswer::Instrument) {
            foundRate = rate;
            break;
        }
        somethingAnswered = somethingAnswered || answer == ProbeAnswer::Other;
        CloseComPort(link);
    }
    ClearSerialPortErrors(link);
    link.Counters = counted;
    if (foundRate == 0) {
        link.LastConnectFailure.Reason =
            somethingAnswered ? ConnectReason::NotInstrument : ConnectReason::NoInstrument;
        link.LastConnectFailure.QuickRates = quick;
        original.QuickProbesFailed += quick.empty() ? 0 : 1;
        return LinkResult::Failure();
    }
    // Found by the whole search after a fault at a rate it was never left at: it was set to that
    // rate meanwhile, which is now the one to give it back.
    if (original.BaudRate == 0 || (wholeSearchAfterFault && foundRate != kWorkingRate)) {
        original.BaudRate = foundRate;
    }
    original.QuickProbesFailed = 0;
    (void)DisableVerboseResponses(link);
    if (original.NewLine == 0) {
        original.NewLine = GetNewLine(link);
    }
    // Not confirmed by the instrument: the reopen at the working rate is the check.
    (void)WriteComCommand(link, CMD_SET_BAUD, static_cast<long>(kWorkingRate));
    std::this_thread::sleep_for(kRateChangeWait);
    CloseComPort(link);

    for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
        if (OpenAt(link, portName, kWorkingRate)) {
            ClearSerialPortErrors(link);
            link.LastConnectFailure = {};
            return LinkResult::Success();
        }
    }
    ClearSerialPortErrors(link);
    return LinkResult::Failure();
}

void DisconnectFromK740(LinkContext& link) {
    // Without a port nothing can be restored; keep the recorded values for the next connection.
    if (link.Port == nullptr) {
        return;
    }
    OriginalLineSettings& original = link.Original;
    // After a line error the instrument may not hear the restore (silent, or the line gone) and
    // stay at the working rate. The values are then kept, so that the next connection, which may
    // find it there, still gives it back the rate and line end it had at first.
    const bool lineHealthy = GetSerialPortErrors(link) == 0;
    // A value never recorded is not sent: "~BAUD=0" or "~SNLC=0" would break the instrument's line.
    if (original.NewLine != 0 && WriteComCommand(link, CMD_SET_NEWLINE, original.NewLine) &&
        lineHealthy) {
        original.NewLine = 0;
    }
    if (original.BaudRate != 0 &&
        WriteComCommand(link, CMD_SET_BAUD, static_cast<long>(original.BaudRate)) && lineHealthy) {
        original.BaudRate = 0;
    }
    CloseComPort(link);
}
