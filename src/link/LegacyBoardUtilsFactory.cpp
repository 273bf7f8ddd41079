// Factory operations: identity, factory unlock, flow-state collection, calibration mode, the
// controller's tuning values in RAM, fast readings, the settle wait and the valve-drive bump.
// Progress and error lines go to standard output.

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
constexpr size_t kFactoryCodeDigits = 4;
constexpr const char* kHiddenCode = "****";

constexpr size_t kStateRecordSize = 12;  // state readings: the flow first in each record
constexpr int kShortWaitMs = 20;
constexpr int kLongWaitMs = 200;
constexpr int kLongWaitThresholdMs = 199;
constexpr int kAccrueSlackMs = 20;
// Readings that have not accrued this long after they were due are not coming.
constexpr auto kReadingsSlack = std::chrono::seconds(5);
constexpr auto kRetryPause = std::chrono::milliseconds(20);

constexpr float kSettleBand = 2.0f;
constexpr int kBumpSettleDurationMs = 2000;
constexpr float kBumpProportional = 500.0f;

// Saved on entering calibration mode, restored on leaving it.
uint32_t OriginalV1 = 0;
uint32_t OriginalV12 = 0;
uint32_t OriginalV2 = 0;

float FlowVals[kFlowReadingsCapacity];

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
    LinkLog(format, reply);
}

// The reply to the unlock may echo it; the code must not reach the output.
std::string WithoutCode(const char* reply, const std::string& code) {
    std::string text = reply;
    for (size_t at = text.find(code); at != std::string::npos; at = text.find(code, at)) {
        text.replace(at, code.size(), kHiddenCode);
    }
    return text;
}

// Sends a command and reads its reply; prints the diagnostic when no reply arrived. A value that
// is not finite is never sent: the exchange fails as one without a reply.
template <typename... Args>
int Exchange(PortHandle port, const char* diagnostic, const char* format, Args... args) {
    if (!AllFinite(args...)) {
        return 0;
    }
    char* reply = nullptr;
    int result = CommandExchange(port, &reply, format, args...);
    if (result != 1) {
        Diagnose(diagnostic, reply);
    }
    return result;
}

// Reads a register: the diagnostic also shows a reply that does not parse.
template <typename Parse>
void ReadRegister(PortHandle port, const char* command, const char* diagnostic, Parse parse,
                  uint32_t* value) {
    char* reply = nullptr;
    if (CommandExchange(port, &reply, "%s", command) != 1 || !parse(reply, value)) {
        Diagnose(diagnostic, reply);
    }
}

const char* ReadingsCommand(int source) {
    if (source == kReadingsFiltered) {
        return CMD_GET_FILTERED_FLOW;
    }
    return source == kReadingsRaw ? CMD_GET_RAW_FLOW : CMD_GET_STATE_VALUES;
}

// Appends the batch's readings; returns the new count.
int AppendReadings(std::span<const uint8_t> payload, int source, int held, int wanted) {
    if (source != kReadingsStateRecords) {
        std::span<float> room(FlowVals + held, static_cast<size_t>(kFlowReadingsCapacity - held));
        return held + static_cast<int>(DecodeFlowValues(payload, room));
    }
    for (size_t at = 0; at + kStateRecordSize <= payload.size() && held < wanted;
         at += kStateRecordSize) {
        DecodeFlowValues(payload.subspan(at, sizeof(float)), std::span<float>(FlowVals + held, 1));
        ++held;
    }
    return held;
}

// Time for the missing readings to accrue.
std::chrono::milliseconds AccrueWait(int missing) {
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
    for (const VersionMatch& match : kVersionMatches) {
        if (std::strstr(versionText, match.Text) != nullptr) {
            return match.Id;
        }
    }
    return kDeviceIdUnknown;
}

int GetDeviceID(PortHandle port) {
    char* reply = nullptr;
    if (CommandExchange(port, &reply, "%s", CMD_GET_VERSION) != 1) {
        return kDeviceIdUnknown;
    }
    return DeviceIdFromVersionText(reply);
}

int EnableFactoryMode(PortHandle port) {
    std::string code;
    if (!GetFactoryCode(&code)) {
        LinkLog("\nError, %s is not a four-digit code\n", kFactoryCodeVariable);
        return 0;
    }
    char* reply = nullptr;
    int result = CommandExchange(port, &reply, CMD_FACTORY_UNLOCK, code.c_str());
    if (result != 1) {
        Diagnose("\nError, FLOK Resp: %s\n", WithoutCode(reply, code).c_str());
    }
    return result;
}

int DisableFactoryMode(PortHandle port) {
    return Exchange(port, "\nError, FLOK Resp: %s\n", "%s", CMD_FACTORY_LOCK);
}

int EnableFlowStateCollection(PortHandle port) {
    return Exchange(port, "\nError, EFSC Resp: %s\n", "%s", CMD_ENABLE_FLOW_STATE);
}

int DisableFlowStateCollection(PortHandle port) {
    return Exchange(port, "\nError, ~DFSC Resp: %s\n", "%s", CMD_DISABLE_FLOW_STATE);
}

void EnterK740CalMode(PortHandle port) {
    EnableFactoryMode(port);
    DisableVerboseResponses(port);
    ReadRegister(port, CMD_GET_VALVE_MODE, "\nError, Get V1 Resp: %s\n", ParseUnsignedReply,
                 &OriginalV1);
    ReadRegister(port, CMD_GET_SOFT_START, "\nError, Get V12 Resp: %s\n", ParseUnsignedReply,
                 &OriginalV12);
    ReadRegister(port, CMD_GET_VALVE_CONFIG, "\nError, Get V2 Resp: %s\n", ParseHexReply,
                 &OriginalV2);
    Exchange(port, "\nError, V2 Resp: %s\n", "%s", CMD_VALVE_CONFIG_CAL);
    Exchange(port, "\nError, V12 Resp: %s\n", "%s", CMD_SOFT_START_OFF);
    EnableFlowStateCollection(port);
}

void ExitK740CalMode(PortHandle port) {
    DisableFlowStateCollection(port);
    Exchange(port, "\nError, V12 Resp: %s\n", CMD_SET_SOFT_START_U, OriginalV12);
    Exchange(port, "\nError, V1 Resp: %s\n", CMD_SET_VALVE_MODE, OriginalV1);
    Exchange(port, "\nError, V2 Resp: %s\n", CMD_SET_VALVE_CONFIG, OriginalV2);
    DisableFactoryMode(port);
}

void SetProportionalRam(PortHandle port, float value) {
    Exchange(port, "\nError, ~PR Resp: %s\n", CMD_SET_PROPORTIONAL_RAM, static_cast<double>(value));
}

void SetIntegralRam(PortHandle port, float value) {
    Exchange(port, "\nError, ~IR Resp: %s\n", CMD_SET_INTEGRAL_RAM, static_cast<double>(value));
}

void SetDerivativeRam(PortHandle port, float value) {
    Exchange(port, "\nError, ~DR Resp: %s\n", CMD_SET_DERIVATIVE_RAM, static_cast<double>(value));
}

void SetControlBiasRam(PortHandle port, uint32_t value) {
    Exchange(port, "\nError, ~CBR Resp: %s\n", CMD_SET_CONTROL_BIAS_RAM,
             static_cast<unsigned long>(value));
}

void SendSetPoint(PortHandle port, float setPoint) {
    Exchange(port, "\nError, V5 Resp: %s\n", CMD_SET_SETPOINT, static_cast<double>(setPoint));
}

uint32_t GetValveDrive(PortHandle port) {
    char* reply = nullptr;
    uint32_t drive = 0;
    if (CommandExchange(port, &reply, "%s", CMD_GET_VALVE_DRIVE) != 1) {
        Diagnose("\nError, V27 Resp: %s\n", reply);
        return 0;
    }
    ParseUnsignedReply(reply, &drive);
    return drive;
}

int GetFlowReadings(PortHandle port, int32_t durationMs, int source, float** readings, int* count) {
    const int wanted = durationMs / kReadingPeriodMs;
    if (wanted > kFlowReadingsCapacity) {
        return 0;
    }
    const auto giveUpAt = Clock::now() + std::chrono::milliseconds(durationMs) + kReadingsSlack;
    int held = 0;
    for (;;) {
        WriteComStr(port, ReadingsCommand(source));
        unsigned char* payload = nullptr;
        int length = 0;
        if (GetBinaryResponse(port, &payload, &length) != 1) {
            return 0;
        }
        if (length > 0) {
            held = AppendReadings(std::span<const uint8_t>(payload, static_cast<size_t>(length)),
                                  source, held, wanted);
        }
        if (held >= wanted) {
            *readings = FlowVals;
            *count = held;
            return 1;
        }
        if (Clock::now() >= giveUpAt) {
            LinkLog("\nError, only %d of %d readings arrived\n", held, wanted);
            return 0;
        }
        std::this_thread::sleep_for(AccrueWait(wanted - held));
    }
}

int WaitForFlowToSettleBetween(PortHandle port, int source, float low, float high, int durationMs,
                               int maxWaitMs) {
    const int required = durationMs / kReadingPeriodMs;
    if (required > kFlowReadingsCapacity) {
        LinkLog("\nError, a settle time of %d ms is more than the readings can hold\n", durationMs);
        return 0;
    }
    const auto giveUpAt = Clock::now() + std::chrono::milliseconds(maxWaitMs);
    int run = 0;  // readings in a row within the limits, across batches
    for (;;) {
        if (Clock::now() >= giveUpAt) {
            LinkLog("\nFlow did not settle between %f and %f within %d ms\n",
                    static_cast<double>(low), static_cast<double>(high), maxWaitMs);
            return 0;
        }
        float* readings = nullptr;
        int count = 0;
        if (GetFlowReadings(port, durationMs, source, &readings, &count) != 1) {
            LinkLog("\nError from GetFlowReadings");
            std::this_thread::sleep_for(kRetryPause);
            continue;
        }
        for (int i = 0; i < count; ++i) {
            // Written so that a reading that is not a number also breaks the run.
            run = (readings[i] >= low && readings[i] <= high) ? run + 1 : 0;
        }
        if (run >= required) {
            return 1;
        }
    }
}

int WaitForRawFlowToSettleBetween(PortHandle port, float low, float high, int durationMs,
                                  int maxWaitMs) {
    return WaitForFlowToSettleBetween(port, kReadingsRaw, low, high, durationMs, maxWaitMs);
}

int WaitForFilteredFlowToSettleBetween(PortHandle port, float low, float high, int durationMs,
                                       int maxWaitMs) {
    return WaitForFlowToSettleBetween(port, kReadingsFiltered, low, high, durationMs, maxWaitMs);
}

void BumpValveDrive(PortHandle port, int source, float finalSetPoint, float firstSetPoint,
                    uint32_t* driveAtFinal, uint32_t* driveAtFirst) {
    Exchange(port, "\nError, V1 Resp: %s\n", "%s", CMD_VALVE_MODE_AUTO);
    SetProportionalRam(port, kBumpProportional);

    SendSetPoint(port, firstSetPoint);
    LinkLog("Waiting for the flow to settle at %f\n", static_cast<double>(firstSetPoint));
    WaitForFlowToSettleBetween(port, source, firstSetPoint - kSettleBand,
                               firstSetPoint + kSettleBand, kBumpSettleDurationMs);
    LinkLog("Get the Current Valve Drive\n");
    *driveAtFirst = GetValveDrive(port);

    SendSetPoint(port, finalSetPoint);
    LinkLog("Waiting for the flow to settle at %f\n", static_cast<double>(finalSetPoint));
    WaitForFlowToSettleBetween(port, source, finalSetPoint - kSettleBand,
                               finalSetPoint + kSettleBand, kBumpSettleDurationMs);

    Exchange(port, "\nBumpValveDrive Error: V1 Resp: %s\n", "%s", CMD_VALVE_MODE_MANUAL);
    LinkLog("Get the Current Valve Drive\n");
    *driveAtFinal = GetValveDrive(port);
    LinkLog("Send the BumpValveDrive command\n");
    Exchange(port, "\nBumpValveDrive Error: BVD Resp: %s\n", CMD_BUMP_VALVE_DRIVE,
             static_cast<unsigned long>(*driveAtFirst));
}
