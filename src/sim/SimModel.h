#pragma once
// The simulated instrument's inner state: registers, gas records, the flow that follows the
// setpoint and valve mode, the totalizer, alarms and the readings history. Not thread-aware:
// SimInstrument guards one SimModel with its mutex.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <string_view>

#include "sim/SimInstrument.h"

namespace sim {

using SimClock = std::chrono::steady_clock;

constexpr int kGasRecordCount = 10;

struct GasRecord {
    std::map<int, std::string> Fields;  // answer text by field number
    bool Active = false;
};

// One 5 ms reading, as kept for the readings blocks.
struct Sample {
    float Raw = 0.0F;
    float Filtered = 0.0F;
    float Setpoint = 0.0F;
    float Drive = 0.0F;
};

struct SimModel {
    std::string Identity;
    bool Controller = true;
    bool ShortBoardState = false;  // the legacy model's 40-byte board state
    uint32_t Baud = 0;
    uint32_t LineEnd = 0;
    std::map<std::string, std::string, std::less<>> Registers;  // answer text by name
    GasRecord Gases[kGasRecordCount];

    float Flow = 0.0F;            // true flow, percent of full scale
    float Filtered = 0.0F;        // averaged measured flow
    float RampedSetpoint = 0.0F;  // setpoint after soft start
    float ZeroOffset = 0.0F;      // removed from the readings by ZERO
    double Totalizer = 0.0;       // fractions of full scale x minutes
    bool ManualDriveSet = false;  // "~BVD=" given while in manual mode
    uint32_t ManualDrive = 0;
    bool StateCollection = false;  // "~EFSC" / "~DFSC"
    uint16_t ForcedAlarms = 0;     // OR'ed into the computed bits
    uint16_t ForcedValveStatus = 0;
    std::mt19937 Noise;

    SimClock::time_point LastTick;
    std::deque<Sample> History;  // newest at the back
    uint64_t HistoryEnd = 0;     // sequence number one past the newest sample
    uint64_t RawCursor = 0;
    uint64_t FilteredCursor = 0;
    uint64_t StateCursor = 0;
    uint64_t FlowValuesCursor = 0;
};

enum class ReplyKind { Text, Frame, None };

struct SimReply {
    ReplyKind Kind = ReplyKind::Text;
    std::string Body;      // answer text (without line end and prompt) or frame payload
    uint32_t NewBaud = 0;  // non-zero: the instrument moves to this rate after the command
};

void InitModel(SimModel& model, const SimOptions& options, SimClock::time_point now);
// Runs the flow model up to `now` in 5 ms steps.
void AdvanceModel(SimModel& model, SimClock::time_point now);
// Carries out one command (without its carriage return).
SimReply HandleCommand(SimModel& model, std::string_view command);

// The line end the instrument sends for its setting ("\r\n", "\r" or "\n").
std::string LineEndText(uint32_t lineEnd);
// True for the rates the instrument can be set to.
bool IsSupportedBaud(uint32_t baud);

}  // namespace sim
