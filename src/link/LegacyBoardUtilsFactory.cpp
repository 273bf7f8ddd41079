// Factory operations: identity, factory unlock, flow-state collection, calibration mode, the
// controller's tuning values in RAM, fast readings, the settle wait and the valve-drive bump.
// Progress and error lines go to the link's log.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "link/Commands.h"
#include "link/LegacyBoardUtils.h"
#include "link/LinkLog.h"
#include "link/SetpointRule.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kFactoryCodeVariable = "K740_FACTORY_CODE";
constexpr const char* kDefaultFactoryCode = "7391";
// GetFactoryCode accepts only exactly this many characters, each '0' to '9': "123" and "12a4" are
// both refused.
constexpr size_t kFactoryCodeDigits = 4;
constexpr const char* kHiddenCode = "****";

// Only the first four bytes of each record (the flow) are kept, so a 36-byte state payload yields
// 3 readings.
constexpr size_t kStateRecordSize = 12;  // state readings: the flow first in each record
// Bounds for AccrueWait: waits are never shorter than the short one, and any need of 200 ms or
// more is capped at the long one.
constexpr int kShortWaitMs = 20;
constexpr int kLongWaitMs = 200;
constexpr int kLongWaitThresholdMs = 199;
constexpr int kAccrueSlackMs = 20;
// Readings that have not accrued this long after they were due are not coming.
constexpr auto kReadingsSlack = std::chrono::seconds(5);
// Pause in the settle wait after a failed collection, before it tries again.
constexpr auto kRetryPause = std::chrono::milliseconds(20);

// Half-width of the window each setpoint must settle in during BumpValveDrive: a setpoint of 50
// settles within [48, 52].
constexpr float kSettleBand = 2.0f;
// At 5 ms per reading this asks for 400 readings in a row inside the band.
constexpr int kBumpSettleDurationMs = 2000;
constexpr float kBumpProportional = 500.0f;

// Pairs a substring of the version reply with its identity code.
struct VersionMatch {
    const char* Text;
    int Id;
};
// Searched in this order: the V1.01 text also contains the plain 740B text.
constexpr VersionMatch kVersionMatches[] = {
    {"KORVANE 740B V1.01", kDeviceId740BV101},
    {"KORVANE 740B", kDeviceId740B},
    {"KORVANE 740 V3", kDeviceId740V3},
};

// A diagnostic line with whatever part of the reply arrived.
void Diagnose(const char* format, const char* reply) {
    // The format's one %s takes the reply, which may be a partial text cut off where the exchange
    // failed.
    LinkLog(format, reply);
}

// The reply to the unlock may echo it; the code must not reach the output.
std::string WithoutCode(const char* reply, const std::string& code) {
    std::string text = reply;
    // The search resumes at the replaced spot; the mask holds no digits, so it cannot match the
    // four-digit code again and the loop moves on to later copies.
    for (size_t at = text.find(code); at != std::string::npos; at = text.find(code, at)) {
        text.replace(at, code.size(), kHiddenCode);
    }
    return text;
}

// Sends a command and reads its reply; prints the diagnostic when no reply arrived. A value that
// is not finite is never sent: the exchange fails as one without a reply.
template <typename... Args>
LinkResult Exchange(LinkContext& link, const char* diagnostic, const char* format, Args... args) {
    // Such a value ends the exchange before anything is written, and unlike a missing reply it
    // logs no diagnostic.
    if (!AllFinite(args...)) {
        return LinkResult::Failure();
    }
    char* reply = nullptr;
    const LinkResult result = CommandExchange(link, &reply, format, args...);
    if (!result) {
        Diagnose(diagnostic, reply);
    }
    return result;
}

// Reads a register: the diagnostic also shows a reply that does not parse.
template <typename Parse>
void ReadRegister(LinkContext& link, const char* command, const char* diagnostic, Parse parse,
                  uint32_t* value) {
    char* reply = nullptr;
    // A failed exchange skips the parse; either way *value keeps what it held, so a failed read
    // leaves the earlier register value in place.
    if (!CommandExchange(link, &reply, "%s", command) || !parse(reply, value)) {
        Diagnose(diagnostic, reply);
    }
}

// Every source other than 0 and 1 asks for state values; AppendReadings then decodes only source 2
// as records and any other source as plain floats.
const char* ReadingsCommand(int source) {
    if (source == kReadingsFiltered) {
        return CMD_GET_FILTERED_FLOW;
    }
    return source == kReadingsRaw ? CMD_GET_RAW_FLOW : CMD_GET_STATE_VALUES;
}

// Appends the batch's readings; returns the new count.
int AppendReadings(float* readings, std::span<const uint8_t> payload, int source, int held,
                   int wanted) {
    // Plain values fill the room left up to the capacity, so one batch may leave more than wanted
    // readings.
    if (source != kReadingsStateRecords) {
        std::span<float> room(readings + held, static_cast<size_t>(kFlowReadingsCapacity - held));
        return held + static_cast<int>(DecodeFlowValues(payload, room));
    }
    // Stops at a record cut short at the payload's end or once wanted readings are held.
    for (size_t at = 0; at + kStateRecordSize <= payload.size() && held < wanted;
         at += kStateRecordSize) {
        DecodeFlowValues(payload.subspan(at, sizeof(float)), std::span<float>(readings + held, 1));
        ++held;
    }
    return held;
}

// Time for the missing readings to accrue.
std::chrono::milliseconds AccrueWait(int missing) {
    // For example, 10 missing readings wait 50 + 20 = 70 ms, 2 wait the 20 ms floor, and 50 (250
    // ms) are capped at 200 ms.
    int ms = missing * kReadingPeriodMs;
    if (ms < kShortWaitMs) {
        return std::chrono::milliseconds(kShortWaitMs);
    }
    if (ms > kLongWaitThresholdMs) {
        return std::chrono::milliseconds(kLongWaitMs);
    }
    return std::chrono::milliseconds(ms + kAccrueSlackMs);
}

}  // namespace

// An empty setting fails the length check; on failure *code still holds the rejected text.
bool GetFactoryCode(std::string* code) {
    const char* setting = std::getenv(kFactoryCodeVariable);
    *code = (setting != nullptr) ? setting : kDefaultFactoryCode;
    if (code->size() != kFactoryCodeDigits) {
        return false;
    }
    for (char c : *code) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

int DeviceIdFromVersionText(const char* versionText) {
    if (versionText == nullptr) {
        return kDeviceIdUnknown;
    }
    // The first entry whose text appears anywhere in the reply wins, so a V1.01 reply is never
    // taken for the plain 740B.
    for (const VersionMatch& match : kVersionMatches) {
        if (std::strstr(versionText, match.Text) != nullptr) {
            return match.Id;
        }
    }
    return kDeviceIdUnknown;
}

int GetDeviceID(LinkContext& link) {
    char* reply = nullptr;
    // A failed exchange gives the unknown code even when part of the version text arrived.
    if (!CommandExchange(link, &reply, "%s", CMD_GET_VERSION)) {
        return kDeviceIdUnknown;
    }
    return DeviceIdFromVersionText(reply);
}

LinkResult EnableFactoryMode(LinkContext& link) {
    std::string code;
    // Nothing is sent when the code is refused.
    if (!GetFactoryCode(&code)) {
        LinkLog("\nError, %s is not a four-digit code\n", kFactoryCodeVariable);
        return LinkResult::Failure();
    }
    char* reply = nullptr;
    // Formatted here rather than through Exchange so that the diagnostic can have the code masked
    // out of the reply first.
    const LinkResult result = CommandExchange(link, &reply, CMD_FACTORY_UNLOCK, code.c_str());
    if (!result) {
        Diagnose("\nError, FLOK Resp: %s\n", WithoutCode(reply, code).c_str());
    }
    return result;
}

LinkResult DisableFactoryMode(LinkContext& link) {
    return Exchange(link, "\nError, FLOK Resp: %s\n", "%s", CMD_FACTORY_LOCK);
}

LinkResult EnableFlowStateCollection(LinkContext& link) {
    return Exchange(link, "\nError, EFSC Resp: %s\n", "%s", CMD_ENABLE_FLOW_STATE);
}

LinkResult DisableFlowStateCollection(LinkContext& link) {
    return Exchange(link, "\nError, ~DFSC Resp: %s\n", "%s", CMD_DISABLE_FLOW_STATE);
}

// Each step's failure is ignored. The three registers are read before the valve configuration and
// soft start are changed, and ExitK740CalMode writes these saved values back.
void EnterK740CalMode(LinkContext& link) {
    (void)EnableFactoryMode(link);
    (void)DisableVerboseResponses(link);
    ReadRegister(link, CMD_GET_VALVE_MODE, "\nError, Get V1 Resp: %s\n", ParseUnsignedReply,
                 &link.OriginalV1);
    ReadRegister(link, CMD_GET_SOFT_START, "\nError, Get V12 Resp: %s\n", ParseUnsignedReply,
                 &link.OriginalV12);
    ReadRegister(link, CMD_GET_VALVE_CONFIG, "\nError, Get V2 Resp: %s\n", ParseHexReply,
                 &link.OriginalV2);
    (void)Exchange(link, "\nError, V2 Resp: %s\n", "%s", CMD_VALVE_CONFIG_CAL);
    (void)Exchange(link, "\nError, V12 Resp: %s\n", "%s", CMD_SOFT_START_OFF);
    (void)EnableFlowStateCollection(link);
}

// Collection is stopped first and factory mode is locked last; the restores in between use
// whatever EnterK740CalMode saved, including values left from before when its reads failed.
void ExitK740CalMode(LinkContext& link) {
    (void)DisableFlowStateCollection(link);
    (void)Exchange(link, "\nError, V12 Resp: %s\n", CMD_SET_SOFT_START_U, link.OriginalV12);
    (void)Exchange(link, "\nError, V1 Resp: %s\n", CMD_SET_VALVE_MODE, link.OriginalV1);
    (void)Exchange(link, "\nError, V2 Resp: %s\n", CMD_SET_VALVE_CONFIG, link.OriginalV2);
    (void)DisableFactoryMode(link);
}

// The float is widened to double, the type a printf-style format reads for a floating value.
void SetProportionalRam(LinkContext& link, float value) {
    (void)Exchange(link, "\nError, ~PR Resp: %s\n", CMD_SET_PROPORTIONAL_RAM,
                   static_cast<double>(value));
}

void SetIntegralRam(LinkContext& link, float value) {
    (void)Exchange(link, "\nError, ~IR Resp: %s\n", CMD_SET_INTEGRAL_RAM,
                   static_cast<double>(value));
}

void SetDerivativeRam(LinkContext& link, float value) {
    (void)Exchange(link, "\nError, ~DR Resp: %s\n", CMD_SET_DERIVATIVE_RAM,
                   static_cast<double>(value));
}

void SetControlBiasRam(LinkContext& link, uint32_t value) {
    (void)Exchange(link, "\nError, ~CBR Resp: %s\n", CMD_SET_CONTROL_BIAS_RAM,
                   static_cast<unsigned long>(value));
}

void SendSetPoint(LinkContext& link, float setPoint) {
    (void)Exchange(link, "\nError, V5 Resp: %s\n", CMD_SET_SETPOINT, static_cast<double>(setPoint));
}

uint32_t GetValveDrive(LinkContext& link) {
    char* reply = nullptr;
    uint32_t drive = 0;
    // Returns 0 both when no reply came and, without a diagnostic, when the reply does not parse
    // as an unsigned number.
    if (!CommandExchange(link, &reply, "%s", CMD_GET_VALVE_DRIVE)) {
        Diagnose("\nError, V27 Resp: %s\n", reply);
        return 0;
    }
    ParseUnsignedReply(reply, &drive);
    return drive;
}

LinkResult GetFlowReadings(LinkContext& link, int32_t durationMs, int source, float** readings,
                           int* count) {
    // A 2000 ms collection wants 400 readings; more than the link's buffer holds is refused before
    // anything is sent.
    const int wanted = durationMs / kReadingPeriodMs;
    if (wanted > kFlowReadingsCapacity) {
        return LinkResult::Failure();
    }
    // The deadline is the collection's own duration plus the slack, fixed at the start.
    const auto giveUpAt = Clock::now() + std::chrono::milliseconds(durationMs) + kReadingsSlack;
    int held = 0;
    for (;;) {
        (void)WriteComStr(link, ReadingsCommand(source));
        unsigned char* payload = nullptr;
        int length = 0;
        // One lost or bad frame ends the whole collection, and the readings held so far are
        // dropped.
        if (!GetBinaryResponse(link, &payload, &length)) {
            return LinkResult::Failure();
        }
        if (length > 0) {
            held = AppendReadings(link.FlowVals,
                                  std::span<const uint8_t>(payload, static_cast<size_t>(length)),
                                  source, held, wanted);
        }
        // With a duration under 5 ms, wanted is 0 and one exchange ends the call; the count
        // returned may exceed wanted.
        if (held >= wanted) {
            *readings = link.FlowVals;
            *count = held;
            return LinkResult::Success();
        }
        if (Clock::now() >= giveUpAt) {
            LinkLog("\nError, only %d of %d readings arrived\n", held, wanted);
            return LinkResult::Failure();
        }
        // Sleeps while the instrument accrues the readings still missing before asking for the
        // next batch.
        std::this_thread::sleep_for(AccrueWait(wanted - held));
    }
}

LinkResult WaitForFlowToSettleBetween(LinkContext& link, int source, float low, float high,
                                      int durationMs, int maxWaitMs) {
    // A duration of 2000 ms requires 400 readings in a row.
    const int required = durationMs / kReadingPeriodMs;
    if (required > kFlowReadingsCapacity) {
        LinkLog("\nError, a settle time of %d ms is more than the readings can hold\n", durationMs);
        return LinkResult::Failure();
    }
    // Checked only at the top of each pass, so one collection, which may take its duration plus 5
    // s, can run past maxWaitMs.
    const auto giveUpAt = Clock::now() + std::chrono::milliseconds(maxWaitMs);
    // A run still open at the end of one batch carries into the next, so a settled stretch may
    // span two batches.
    int run = 0;  // readings in a row within the limits, across batches
    for (;;) {
        if (Clock::now() >= giveUpAt) {
            LinkLog("\nFlow did not settle between %f and %f within %d ms\n",
                    static_cast<double>(low), static_cast<double>(high), maxWaitMs);
            return LinkResult::Failure();
        }
        float* readings = nullptr;
        int count = 0;
        // Failed collections are retried after a short pause until the deadline.
        if (!GetFlowReadings(link, durationMs, source, &readings, &count)) {
            LinkLog("\nError from GetFlowReadings");
            std::this_thread::sleep_for(kRetryPause);
            continue;
        }
        for (int i = 0; i < count; ++i) {
            // Written so that a reading that is not a number also breaks the run.
            run = (readings[i] >= low && readings[i] <= high) ? run + 1 : 0;
        }
        // Judged after the whole batch: a run reached mid-batch but broken later does not count.
        if (run >= required) {
            return LinkResult::Success();
        }
    }
}

LinkResult WaitForRawFlowToSettleBetween(LinkContext& link, float low, float high, int durationMs,
                                         int maxWaitMs) {
    return WaitForFlowToSettleBetween(link, kReadingsRaw, low, high, durationMs, maxWaitMs);
}

LinkResult WaitForFilteredFlowToSettleBetween(LinkContext& link, float low, float high,
                                              int durationMs, int maxWaitMs) {
    return WaitForFlowToSettleBetween(link, kReadingsFiltered, low, high, durationMs, maxWaitMs);
}

void BumpValveDrive(LinkContext& link, int source, float finalSetPoint, float firstSetPoint,
                    uint32_t* driveAtFinal, uint32_t* driveAtFirst) {
    (void)Exchange(link, "\nError, V1 Resp: %s\n", "%s", CMD_VALVE_MODE_AUTO);
    // The settle waits below run under this proportional value; failures to settle are ignored and
    // the sequence goes on.
    SetProportionalRam(link, kBumpProportional);

    SendSetPoint(link, firstSetPoint);
    LinkLog("Waiting for the flow to settle at %f\n", static_cast<double>(firstSetPoint));
    (void)WaitForFlowToSettleBetween(link, source, firstSetPoint - kSettleBand,
                                     firstSetPoint + kSettleBand, kBumpSettleDurationMs);
    LinkLog("Get the Current Valve Drive\n");
    *driveAtFirst = GetValveDrive(link);

    SendSetPoint(link, finalSetPoint);
    LinkLog("Waiting for the flow to settle at %f\n", static_cast<double>(finalSetPoint));
    (void)WaitForFlowToSettleBetween(link, source, finalSetPoint - kSettleBand,
                                     finalSetPoint + kSettleBand, kBumpSettleDurationMs);

    (void)Exchange(link, "\nBumpValveDrive Error: V1 Resp: %s\n", "%s", CMD_VALVE_MODE_MANUAL);
    // Read after the manual-mode command, so this is the drive held at the final setpoint.
    LinkLog("Get the Current Valve Drive\n");
    *driveAtFinal = GetValveDrive(link);
    LinkLog("Send the BumpValveDrive command\n");
    (void)Exchange(link, "\nBumpValveDrive Error: BVD Resp: %s\n", CMD_BUMP_VALVE_DRIVE,
                   static_cast<unsigned long>(*driveAtFirst));
}
