/*
 * Models the instrument behind a text command set. HandleCommand splits "name" or "name=value" and
 * routes it to reading frames, baud and line-end settings, gas records or stored registers.
 * Registers hold their canonical answer text, and NumberOf turns that text back into numbers when
 * the model needs them. AdvanceModel integrates flow in 5 ms ticks and appends samples to a
 * bounded history, which the reading commands drain through their own cursors. InitModel must run
 * before anything else, because RegisterCommand expects every register in the spec table to exist
 * already.
 */
#include "sim/SimModel.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace sim {

namespace {

constexpr std::string_view kInvalidCommand = "Invalid Command";
// IsLegacy matches this text anywhere in the identity, so a longer identity that contains it also
// counts as legacy.
constexpr std::string_view kLegacyIdentity = "KORVANE 740 V3";

// Line-end settings and their text.
constexpr uint32_t kLineEndCrLf = 0x0D0A;
// 0x0D0A maps to CR LF. LineEndText gives any value other than these three an empty text, and both
// SetLineEnd and SimInstrument::Start reject an empty text.
constexpr uint32_t kLineEndCr = 0x0D;
constexpr uint32_t kLineEndLf = 0x0A;

// These are the only rates "~BAUD" accepts.
constexpr std::array<uint32_t, 6> kSupportedBauds = {9600, 19200, 38400, 57600, 115200, 230400};

// Flow model.
constexpr auto kTick = std::chrono::milliseconds(5);
// This must stay equal to kTick in seconds, because the ramp, the totalizer and the flow lag all
// scale by it.
constexpr double kTickSeconds = 0.005;
constexpr double kSecondsPerMinute = 60.0;
constexpr double kPercent = 100.0;
// Per tick the flow closes 1 - exp(-0.005 / 0.15), about 3.3 %, of its gap to the target.
constexpr double kFlowTimeConstantSeconds = 0.15;
constexpr float kPurgeFlow = 110.0F;
// Targets are clamped to 0..110 before the flow approaches them, so purge runs at the ceiling.
constexpr float kMaxFlow = 110.0F;
constexpr float kNoiseSigma = 0.03F;
// With the default "~CBR" of 12000, a flow of 50 % gives 12000 + 50 * 400 = 32000 drive counts.
constexpr float kDrivePerPercent = 400.0F;  // valve drive counts per percent of flow
constexpr float kShutdownSetpoint = 1.0F;   // below this the 1 % shut-down closes the valve
// 2000 ticks is 10 s. For a longer gap, only the excess is added to the totalizer at the present
// flow, and no samples are recorded for it.
constexpr int64_t kMaxCatchUpTicks = 2000;  // longer idle spans are integrated in one step
// 5000 samples is 25 s of 5 ms ticks. Older samples are dropped, and the readers' cursors skip
// past them.
constexpr size_t kHistorySize = 5000;
constexpr size_t kReadingsPerFrame = 1000;
// A reader keeps 8000 bytes of a frame after its length, the checksum included, so a frame of
// 12-byte state records carries at most 666 of them.
constexpr size_t kReaderBufferBytes = 8000;
constexpr size_t kChecksumBytes = 2;
constexpr size_t kStateRecordBytes = 12;
// (8000 - 2) / 12 = 666 records.
constexpr size_t kStateRecordsPerFrame = (kReaderBufferBytes - kChecksumBytes) / kStateRecordBytes;
// 1000 floats is 4000 bytes, plus 2 checksum bytes, which fits in 8000.
static_assert(kReadingsPerFrame * sizeof(float) + kChecksumBytes <= kReaderBufferBytes);
// 250 values two ticks apart cover at most 500 ticks, which is 2.5 s.
constexpr size_t kFlowValuesPerFrame = 250;
constexpr uint64_t kFlowValuesStep = 2;  // one flow value per 10 ms
constexpr float kSensorTemperature = 25.0F;

// Valve modes ("V1").
constexpr long kModeHold = 2;
constexpr long kModeClose = 3;
constexpr long kModePurge = 4;
constexpr long kModeManual = 5;

// Configuration words.
constexpr uint32_t kSetpointSourceMask = 0xC0;  // "V2"
constexpr uint32_t kSetpointSourceAnalog = 0x80;
constexpr uint32_t kShutdownEnabled = 0x100;
// Without this bit in "S2", the high and low flow alarms are never raised from the flow. Forced
// bits still pass through.
constexpr uint32_t kFlowAlarmsEnabled = 0x8000;  // "S2"
constexpr uint32_t kTrackingAlarmEnabled = 0x0800;
constexpr uint16_t kSetpointModeAnalog = 1;
constexpr uint16_t kSetpointModeDigital = 2;

// Board-state bits.
constexpr uint16_t kAlarmLowFlow = 0x0001;
constexpr uint16_t kAlarmHighFlow = 0x0002;
constexpr uint16_t kAlarmTracking = 0x0004;
// These are ORed onto the forced valve status by ValveStatus. Shutdown is reported only in modes
// other than 2..5.
constexpr uint16_t kValveShutdown = 0x0002;
constexpr uint16_t kValveClosed = 0x10;
constexpr uint16_t kValvePurge = 0x20;
constexpr uint16_t kValveHold = 0x30;
constexpr uint16_t kValveManual = 0x40;

// InitModel writes this as "S64" for a controller, and 0 otherwise.
constexpr uint32_t kProductController = 0x0001;
// Longer text writes are rejected. Empty text is accepted.
constexpr size_t kMaxTextValue = 64;
// On a non-legacy model, an "S6" of 0 reads and writes this record's fields, not record 0's.
constexpr int kWorkingGasRecord = 9;  // gas 0 takes its data from here (not on the legacy model)
// Only the "G31" form reaches the totalizer. "GI<g>31" has no field spec and answers Invalid
// Command.
constexpr int kTotalizerField = 31;
// GasCommand tests this prefix before "GI", because "GIA3" also starts with "GI".
constexpr std::string_view kActivityPrefix = "GIA";  // "GIA<g>"
constexpr std::string_view kRecordPrefix = "GI";     // "GI<g><field>"

// The kind decides how a written value is parsed and rewritten as answer text by Canonical.
enum class Kind { Text, Int, Hex, Float };

struct RegisterSpec {
    std::string_view Name;
    Kind Type;
    std::string_view Default;
};

// Every register with a stored value and its default ("S1", "S64" and "S65" come from options).
constexpr RegisterSpec kRegisterSpecs[] = {
    {"S1", Kind::Text, ""},      {"S2", Kind::Hex, "0"},       {"S6", Kind::Int, "1"},
    {"S30", Kind::Int, "10"},    {"S54", Kind::Text, ""},      {"S64", Kind::Hex, "0"},
    {"S112", Kind::Int, "1"},    {"V1", Kind::Int, "0"},       {"V2", Kind::Hex, "46"},
    {"V5", Kind::Float, "0"},    {"V12", Kind::Int, "0"},      {"V13", Kind::Float, "10"},
    {"V17", Kind::Float, "5"},   {"V24", Kind::Float, "1.5"},  {"V25", Kind::Float, "0.05"},
    {"V26", Kind::Float, "0.8"}, {"V29", Kind::Int, "12000"},  {"~PR", Kind::Float, "1.5"},
    {"~IR", Kind::Float, "0.8"}, {"~DR", Kind::Float, "0.05"}, {"~CBR", Kind::Int, "12000"},
};

// Gas record fields, by their numbers in "GI<g><field>" and "G<field>".
enum GasField : int {
    kFieldName = 4,
    kFieldUnits = 7,
    kFieldHighAlarm = 10,
    kFieldLowAlarm = 12,
    kFieldVolumetric = 15,
    kFieldGcf = 16,
    kFieldReserved = 17,
    kFieldFullScale = 18,
    kFieldTimeFactor = 19,
    kFieldVolumeFactor = 20,
    kFieldMassFactor = 21,
    kFieldRefTemp = 22,
    kFieldRefPress = 23,
};

// Only fields listed in kGasFieldSpecs can be read or written. Any other field number answers
// Invalid Command.
struct GasFieldSpec {
    int Field;
    Kind Type;
};

constexpr GasFieldSpec kGasFieldSpecs[] = {
    {kFieldName, Kind::Text},        {kFieldUnits, Kind::Text},
    {kFieldHighAlarm, Kind::Float},  {kFieldLowAlarm, Kind::Float},
    {kFieldVolumetric, Kind::Int},   {kFieldGcf, Kind::Float},
    {kFieldReserved, Kind::Float},   {kFieldFullScale, Kind::Float},
    {kFieldTimeFactor, Kind::Float}, {kFieldVolumeFactor, Kind::Float},
    {kFieldMassFactor, Kind::Float}, {kFieldRefTemp, Kind::Float},
    {kFieldRefPress, Kind::Float},
};

// A gas as stored at delivery: name, units, volumetric flag, correction factor, full scale,
// time factor, volume factor, reference temperature and pressure.
struct FactoryGas {
    std::string_view Name;
    std::string_view Units;
    std::string_view Volumetric;
    std::string_view Gcf;
    std::string_view FullScale;
    std::string_view TimeFactor;
    std::string_view VolumeFactor;
};

// MakeRecord stores name and units verbatim and canonicalises the numeric strings. Alarm limits,
// mass factor and reference conditions come from the shared defaults below.
constexpr FactoryGas kCalibrationGas = {"N2", "SLM", "1", "1", "10", "1", "1"};
constexpr FactoryGas kArgon = {"Ar", "sccm", "1", "1.4047", "500", "1", "1000"};
constexpr FactoryGas kHelium = {"He", "SLM", "1", "1.4005", "5", "1", "1"};
constexpr FactoryGas kCustomArgon = {"Argon", "sccm", "1", "1.4047", "14047", "1", "1000"};
constexpr std::string_view kDefaultHighAlarm = "110";
constexpr std::string_view kDefaultLowAlarm = "-10";
constexpr std::string_view kDefaultMassFactor = "1";
constexpr std::string_view kDefaultRefTemp = "0";
constexpr std::string_view kDefaultRefPress = "760";
constexpr std::string_view kUnusedFieldValue = "0";

// This gives fixed notation with six decimals, e.g. 1.5 becomes "1.500000" and -10 becomes
// "-10.000000".
std::string FormatFloat(double value) {
    std::array<char, 64> buffer{};
    constexpr int kDecimals = 6;  // as "%f" writes, independent of the locale
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                std::chars_format::fixed, kDecimals);
    return std::string(buffer.data(), result.ptr);
}

// This writes "x" and at least four uppercase hex digits, e.g. 0x46 becomes "x0046" and 0x0D0A
// becomes "x0D0A". Larger values get more digits.
std::string FormatHex(uint32_t value) {
    std::array<char, 16> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "x%04X", static_cast<unsigned>(value));
    return buffer.data();
}

// The whole text must be a base-10 integer. Empty text, trailing characters, a leading '+' and
// values out of long's range all fail.
bool ParseLong(std::string_view text, long& value) {
    auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// An optional "0x" or "0X" is stripped, so "0x46" and "46" both give 70. The "x" that FormatHex
// writes is not accepted here; NumberOf removes it first.
bool ParseHex(std::string_view text, uint32_t& value) {
    for (std::string_view prefix : {"0x", "0X"}) {
        if (text.starts_with(prefix)) {
            text.remove_prefix(prefix.size());
        }
    }
    constexpr int kHexBase = 16;
    auto result = std::from_chars(text.data(), text.data() + text.size(), value, kHexBase);
    return !text.empty() && result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// from_chars rejects '+', so one leading '+' is skipped here. Infinities and NaN are refused, so
// stored floats stay finite.
bool ParseFloat(std::string_view text, double& value) {
    if (!text.empty() && text[0] == '+') {
        text.remove_prefix(1);
    }
    auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && result.ec == std::errc() && result.ptr == text.data() + text.size() &&
           std::isfinite(value);
}

// The answer text for `value` written to a register of `type`; false when it does not parse.
bool Canonical(Kind type, std::string_view value, std::string& answer) {
    switch (type) {
        case Kind::Text:
            if (value.size() > kMaxTextValue) {
                return false;
            }
            answer = value;
            return true;
        case Kind::Int: {
            long number = 0;
            if (!ParseLong(value, number)) {
                return false;
            }
            answer = std::to_string(number);
            return true;
        }
        case Kind::Hex: {
            uint32_t word = 0;
            if (!ParseHex(value, word)) {
                return false;
            }
            answer = FormatHex(word);
            return true;
        }
        case Kind::Float: {
            double number = 0.0;
            if (!ParseFloat(value, number)) {
                return false;
            }
            answer = FormatFloat(number);
            return true;
        }
    }
    // This is reached only for a value outside the four enumerators.
    return false;
}

// The number an answer text stands for ("x0046" is hexadecimal); 0 when it is not a number.
double NumberOf(std::string_view answer) {
    if (!answer.empty() && answer[0] == 'x') {
        uint32_t word = 0;
        return ParseHex(answer.substr(1), word) ? word : 0.0;
    }
    double number = 0.0;
    return ParseFloat(answer, number) ? number : 0.0;
}

const RegisterSpec* FindRegister(std::string_view name) {
    for (const auto& spec : kRegisterSpecs) {
        if (spec.Name == name) {
            return &spec;
        }
    }
    return nullptr;
}

const GasFieldSpec* FindGasField(int field) {
    for (const auto& spec : kGasFieldSpecs) {
        if (spec.Field == field) {
            return &spec;
        }
    }
    return nullptr;
}

// A register missing from the map counts as 0.
double Number(const SimModel& model, std::string_view name) {
    auto it = model.Registers.find(name);
    return it == model.Registers.end() ? 0.0 : NumberOf(it->second);
}

// This truncates toward zero before narrowing, e.g. "x0846" gives 0x846.
uint32_t Word(const SimModel& model, std::string_view name) {
    return static_cast<uint32_t>(Number(model, name));
}

bool IsLegacy(const SimModel& model) {
    return model.Identity.find(kLegacyIdentity) != std::string::npos;
}

// For example, "S6" of 3 selects record 3. An "S6" of 0 selects record 9 on the current model and
// record 0 on the legacy one. Out-of-range values are clamped to the last record.
int ActiveRecord(const SimModel& model) {
    const auto gas = static_cast<int>(Number(model, "S6"));
    if (gas == 0 && !IsLegacy(model)) {
        return kWorkingGasRecord;
    }
    return std::clamp(gas, 0, kGasRecordCount - 1);
}

// A field absent from the active record counts as 0.
double GasNumber(const SimModel& model, int field) {
    const auto& fields = model.Gases[ActiveRecord(model)].Fields;
    auto it = fields.find(field);
    return it == fields.end() ? 0.0 : NumberOf(it->second);
}

// The ten float fields run through Canonical, so a record's defaults read back in the same fixed
// form that writes produce.
GasRecord MakeRecord(const FactoryGas& gas, bool active) {
    GasRecord record;
    record.Active = active;
    record.Fields[kFieldName] = gas.Name;
    record.Fields[kFieldUnits] = gas.Units;
    record.Fields[kFieldVolumetric] = gas.Volumetric;
    const std::pair<int, std::string_view> floats[] = {
        {kFieldHighAlarm, kDefaultHighAlarm},
        {kFieldLowAlarm, kDefaultLowAlarm},
        {kFieldGcf, gas.Gcf},
        {kFieldReserved, kUnusedFieldValue},
        {kFieldFullScale, gas.FullScale},
        {kFieldTimeFactor, gas.TimeFactor},
        {kFieldVolumeFactor, gas.VolumeFactor},
        {kFieldMassFactor, kDefaultMassFactor},
        {kFieldRefTemp, kDefaultRefTemp},
        {kFieldRefPress, kDefaultRefPress},
    };
    for (const auto& [field, value] : floats) {
        Canonical(Kind::Float, value, record.Fields[field]);
    }
    return record;
}

// Drive counts of the valve at the present flow.
float ValveDrive(const SimModel& model) {
    // A manual drive set through "~BVD" overrides the flow-derived value until "V1" leaves mode 5.
    if (model.ManualDriveSet) {
        return static_cast<float>(model.ManualDrive);
    }
    return static_cast<float>(Number(model, "~CBR")) + model.Flow * kDrivePerPercent;
}

// For example, with "S2" holding 0x8000 and a filtered flow of 112 above the high alarm of 110,
// bit 0x0002 is added to any forced bits. Tracking needs a controller, bit 0x0800, and a gap
// between filtered flow and ramped setpoint larger than "V17", which defaults to 5.
uint16_t AlarmBits(const SimModel& model) {
    uint16_t bits = model.ForcedAlarms;
    const uint32_t status = Word(model, "S2");
    if ((status & kFlowAlarmsEnabled) != 0) {
        if (model.Filtered > GasNumber(model, kFieldHighAlarm)) {
            bits |= kAlarmHighFlow;
        }
        if (model.Filtered < GasNumber(model, kFieldLowAlarm)) {
            bits |= kAlarmLowFlow;
        }
    }
    if (model.Controller && (status & kTrackingAlarmEnabled) != 0 &&
        std::fabs(model.Filtered - model.RampedSetpoint) > Number(model, "V17")) {
        bits |= kAlarmTracking;
    }
    return bits;
}

// Shutdown needs bit 0x100 of "V2", which the default of 0x46 lacks, and a ramped setpoint below 1
// %.
bool ShutDown(const SimModel& model) {
    return (Word(model, "V2") & kShutdownEnabled) != 0 && model.RampedSetpoint < kShutdownSetpoint;
}

// A meter reports only the forced bits. On a controller, modes 2..5 add their mode bits, and the
// other modes add the shutdown bit while ShutDown holds.
uint16_t ValveStatus(const SimModel& model) {
    uint16_t bits = model.ForcedValveStatus;
    if (!model.Controller) {
        return bits;
    }
    switch (static_cast<long>(Number(model, "V1"))) {
        case kModeHold:
            return bits | kValveHold;
        case kModeClose:
            return bits | kValveClosed;
        case kModePurge:
            return bits | kValvePurge;
        case kModeManual:
            return bits | kValveManual;
        default:
            return ShutDown(model) ? (bits | kValveShutdown) : bits;
    }
}

// Payload words are little-endian, unlike the frame's big-endian length and checksum, e.g.
// 0x11223344 is appended as 44 33 22 11.
void AppendWord32(std::string& out, uint32_t value) {
    constexpr int kBytes = 4;
    constexpr unsigned kByteBits = 8;
    for (int i = 0; i < kBytes; ++i) {
        out.push_back(static_cast<char>((value >> (kByteBits * i)) & 0xFFU));
    }
}

void AppendWord16(std::string& out, uint16_t value) {
    constexpr unsigned kByteBits = 8;
    out.push_back(static_cast<char>(value & 0xFFU));
    out.push_back(static_cast<char>(value >> kByteBits));
}

void AppendFloat(std::string& out, float value) {
    AppendWord32(out, std::bit_cast<uint32_t>(value));
}

// The 44-byte board state: measurement word, flow, setpoint, raw flow, valve drive, sensor
// temperature, gas full scale, totalized flow, valve status, state word, alarm bits, active gas,
// valve mode, setpoint mode. The legacy model may be set to stop after the active gas.
std::string BoardState(const SimModel& model) {
    std::string out;
    AppendWord32(out, 0);
    AppendFloat(out, model.Filtered);
    AppendFloat(out, model.Controller ? model.RampedSetpoint : 0.0F);
    AppendFloat(out, model.History.empty() ? model.Filtered : model.History.back().Raw);
    AppendFloat(out, ValveDrive(model));
    AppendFloat(out, kSensorTemperature);
    AppendFloat(out, static_cast<float>(GasNumber(model, kFieldFullScale)));
    AppendFloat(out, static_cast<float>(model.Totalizer));
    AppendWord16(out, ValveStatus(model));
    AppendWord16(out, 0);
    AppendWord16(out, AlarmBits(model));
    AppendWord16(out, static_cast<uint16_t>(Number(model, "S6")));
    if (model.ShortBoardState && IsLegacy(model)) {
        return out;
    }
    AppendWord16(out, static_cast<uint16_t>(Number(model, "V1")));
    const bool analog = (Word(model, "V2") & kSetpointSourceMask) == kSetpointSourceAnalog;
    AppendWord16(out, analog ? kSetpointModeAnalog : kSetpointModeDigital);
    return out;
}

// The oldest readings not yet taken by the reader at `cursor`, at most `limit`.
template <typename Append>
std::string TakeReadings(SimModel& model, uint64_t& cursor, size_t limit, Append append) {
    const uint64_t oldest = model.HistoryEnd - model.History.size();
    const uint64_t start = std::max(cursor, oldest);
    const uint64_t count = std::min<uint64_t>(model.HistoryEnd - start, limit);
    std::string payload;
    for (uint64_t seq = start; seq < start + count; ++seq) {
        append(payload, model.History[seq - oldest]);
    }
    cursor = start + count;
    return payload;
}

// Recent flow values for the graph, one per 10 ms since the last call, the newest kept.
std::string FlowValues(SimModel& model) {
    const uint64_t span = kFlowValuesPerFrame * kFlowValuesStep;
    const uint64_t oldest = model.HistoryEnd - model.History.size();
    uint64_t start = std::max(model.FlowValuesCursor, oldest);
    if (model.HistoryEnd - start > span) {
        start = model.HistoryEnd - span;
    }
    std::string payload;
    uint64_t seq = start;
    for (; seq + kFlowValuesStep <= model.HistoryEnd; seq += kFlowValuesStep) {
        AppendFloat(payload, model.History[seq + kFlowValuesStep - 1 - oldest].Filtered);
    }
    model.FlowValuesCursor = seq;
    return payload;
}

SimReply Text(std::string body) {
    return {ReplyKind::Text, std::move(body)};
}
SimReply Invalid() {
    return Text(std::string(kInvalidCommand));
}
// An empty text reply still goes out with a line end and the prompt, which the serving side
// appends to text replies.
SimReply Done() {
    return Text("");
}

// When state collection is off, "~GSV" answers an empty frame. An unknown "~G" name answers
// Invalid Command as text, not as a frame.
SimReply Readings(SimModel& model, std::string_view name) {
    if (name == "~GLSV") {
        return {ReplyKind::Frame, BoardState(model)};
    }
    if (name == "~GAFV") {
        return {ReplyKind::Frame, FlowValues(model)};
    }
    if (name == "~GRF") {
        return {ReplyKind::Frame,
                TakeReadings(model, model.RawCursor, kReadingsPerFrame,
                             [](std::string& out, const Sample& s) { AppendFloat(out, s.Raw); })};
    }
    if (name == "~GFF") {
        return {ReplyKind::Frame, TakeReadings(model, model.FilteredCursor, kReadingsPerFrame,
                                               [](std::string& out, const Sample& s) {
                                                   AppendFloat(out, s.Filtered);
                                               })};
    }
    if (name == "~GSV") {
        if (!model.StateCollection) {
            return {ReplyKind::Frame, ""};
        }
        return {ReplyKind::Frame, TakeReadings(model, model.StateCursor, kStateRecordsPerFrame,
                                               [](std::string& out, const Sample& s) {
                                                   AppendFloat(out, s.Raw);
                                                   AppendFloat(out, s.Setpoint);
                                                   AppendFloat(out, s.Drive);
                                               })};
    }
    return Invalid();
}

// The value is hex, so "0D0A" selects CR LF and "0D" selects CR, while "20" has no line-end text
// and is refused.
SimReply SetLineEnd(SimModel& model, std::string_view value) {
    uint32_t lineEnd = 0;
    if (!ParseHex(value, lineEnd) || LineEndText(lineEnd).empty()) {
        return Invalid();
    }
    model.LineEnd = lineEnd;
    return Done();
}

// "GIA<g>", "GI<g><field>" and "G<field>".
SimReply GasCommand(SimModel& model, std::string_view name, bool write, std::string_view value) {
    auto isDigits = [](std::string_view text) {
        return !text.empty() &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (name.starts_with(kActivityPrefix)) {
        const std::string_view digit = name.substr(kActivityPrefix.size());
        if (write || digit.size() != 1 || !isDigits(digit)) {
            return Invalid();
        }
        return Text(model.Gases[digit[0] - '0'].Active ? "ACTIVE" : "NOT ACTIVE");
    }
    const bool recordForm = name.starts_with(kRecordPrefix);
    int record = ActiveRecord(model);
    // In the "G<field>" form only the 'G' is dropped. The record stays the one that "S6" selects.
    std::string_view fieldText = name.substr(1);
    if (recordForm) {
        const std::string_view digit = name.substr(kRecordPrefix.size(), 1);
        if (!isDigits(digit)) {
            return Invalid();
        }
        record = digit[0] - '0';
        fieldText = name.substr(kRecordPrefix.size() + 1);
    }
    long field = 0;
    if (!isDigits(fieldText) || !ParseLong(fieldText, field)) {
        return Invalid();
    }
    if (field == kTotalizerField && !recordForm) {
        double total = 0.0;
        if (!write) {
            return Text(FormatFloat(model.Totalizer));
        }
        if (!ParseFloat(value, total)) {
            return Invalid();
        }
        model.Totalizer = total;
        return Done();
    }
    const GasFieldSpec* spec = FindGasField(static_cast<int>(field));
    if (spec == nullptr) {
        return Invalid();
    }
    GasRecord& gas = model.Gases[record];
    if (!write) {
        // operator[] adds an empty entry for a listed field the record lacks. MakeRecord fills all
        // thirteen, so records made there answer their stored text.
        return Text(gas.Fields[spec->Field]);
    }
    std::string answer;
    if (!Canonical(spec->Type, value, answer)) {
        return Invalid();
    }
    gas.Fields[spec->Field] = answer;
    // A write to any field marks the record active, which makes it selectable through "S6".
    gas.Active = true;
    return Done();
}

// Checks that apply to single registers before the generic write.
bool WriteAllowed(const SimModel& model, std::string_view name, std::string_view value) {
    long number = 0;
    if (name == "V1") {
        return ParseLong(value, number) && number >= 0 && number <= kModeManual;
    }
    if (name == "S6") {
        return ParseLong(value, number) && number >= 0 && number < kGasRecordCount &&
               (number == 0 || model.Gases[number].Active);
    }
    if (name == "S30") {
        return ParseLong(value, number) && number >= 1;
    }
    return true;
}

SimReply RegisterCommand(SimModel& model, std::string_view name, bool write,
                         std::string_view value) {
    const RegisterSpec* spec = FindRegister(name);
    if (spec == nullptr) {
        return Invalid();
    }
    // This dereferences the iterator without checking it, relying on InitModel having created an
    // entry for every spec register.
    auto it = model.Registers.find(name);
    if (!write) {
        return Text(it->second);
    }
    std::string answer;
    if (!WriteAllowed(model, name, value) || !Canonical(spec->Type, value, answer)) {
        return Invalid();
    }
    // Leaving manual mode drops the manual drive, so the drive follows the flow again. "~BVD" sets
    // it only while "V1" is 5.
    if (name == "V1" && NumberOf(answer) != kModeManual) {
        model.ManualDriveSet = false;
    }
    it->second = answer;
    return Done();
}

}  // namespace

std::string LineEndText(uint32_t lineEnd) {
    switch (lineEnd) {
        case kLineEndCrLf:
            return "\r\n";
        case kLineEndCr:
            return "\r";
        case kLineEndLf:
            return "\n";
        default:
            return "";
    }
}

bool IsSupportedBaud(uint32_t baud) {
    return std::find(kSupportedBauds.begin(), kSupportedBauds.end(), baud) != kSupportedBauds.end();
}

// Every record starts as an inactive copy of the calibration gas before records 0..3 and 9 are set
// and marked active. Seeding the noise makes one seed give one noise sequence.
void InitModel(SimModel& model, const SimOptions& options, SimClock::time_point now) {
    model.Identity = options.Identity;
    model.Controller = options.Controller;
    model.ShortBoardState = options.ShortBoardState;
    model.Baud = options.StartBaud;
    model.LineEnd = options.LineEnd;
    for (const auto& spec : kRegisterSpecs) {
        Canonical(spec.Type, spec.Default, model.Registers[std::string(spec.Name)]);
    }
    model.Registers["S1"] = options.Identity;
    model.Registers["S64"] = FormatHex(options.Controller ? kProductController : 0);
    // Unused records hold a copy of the calibration record, as a fresh instrument does.
    for (auto& gas : model.Gases) {
        gas = MakeRecord(kCalibrationGas, false);
    }
    model.Gases[0] = MakeRecord(kCalibrationGas, true);
    model.Gases[1] = MakeRecord(kCalibrationGas, true);
    model.Gases[2] = MakeRecord(kArgon, true);
    model.Gases[3] = MakeRecord(kHelium, true);
    model.Gases[kWorkingGasRecord] = MakeRecord(kCustomArgon, true);
    model.Noise.seed(options.Seed);
    model.LastTick = now;
}

// Only whole ticks are simulated, and the remainder is kept: after 12 ms, two ticks run and
// LastTick becomes now - 2 ms. After 20 s idle (4000 ticks), 2000 go to the totalizer at the
// current flow and 2000 are simulated.
void AdvanceModel(SimModel& model, SimClock::time_point now) {
    int64_t ticks = (now - model.LastTick) / kTick;
    if (ticks <= 0) {
        return;
    }
    if (ticks > kMaxCatchUpTicks) {
        const int64_t skipped = ticks - kMaxCatchUpTicks;
        model.Totalizer += model.Flow / kPercent * (skipped * kTickSeconds / kSecondsPerMinute);
        ticks = kMaxCatchUpTicks;
    }
    model.LastTick = now - (now - model.LastTick) % kTick;

    // Settings are read once per call and hold for every tick of this span.
    const long mode = static_cast<long>(Number(model, "V1"));
    const auto setpoint = static_cast<float>(Number(model, "V5"));
    const bool softStart = Number(model, "V12") != 0.0;
    const auto rampStep = static_cast<float>(Number(model, "V13") * kTickSeconds);
    // A value below 1 is raised to 1. Each tick moves the filtered flow 1/"S30" of the way to the
    // raw value, e.g. 10 % with the default of 10.
    const auto averaging = static_cast<float>(std::max(1.0, Number(model, "S30")));
    const auto approach =
        static_cast<float>(1.0 - std::exp(-kTickSeconds / kFlowTimeConstantSeconds));
    const auto cracking = static_cast<float>(Number(model, "~CBR"));
    std::normal_distribution<float> noise(0.0F, kNoiseSigma);

    for (int64_t i = 0; i < ticks; ++i) {
        // The step per tick is "V13" times 0.005, so the default of 10 moves 0.05 % per tick, and
        // a ramp from 0 to 50 takes 1000 ticks (5 s).
        if (softStart) {
            model.RampedSetpoint +=
                std::clamp(setpoint - model.RampedSetpoint, -rampStep, rampStep);
        } else {
            model.RampedSetpoint = setpoint;
        }
        // A meter's flow is never changed here, so it stays at what SetFlow gave it.
        if (model.Controller) {
            float target = model.Flow;
            switch (mode) {
                case kModeHold:
                    break;
                case kModeClose:
                    target = 0.0F;
                    break;
                case kModePurge:
                    target = kPurgeFlow;
                    break;
                case kModeManual:
                    if (model.ManualDriveSet) {
                        // For example, a drive of 32000 over a cracking value of 12000 targets
                        // (32000 - 12000) / 400 = 50 %. Without a set drive, the flow is held.
                        target =
                            (static_cast<float>(model.ManualDrive) - cracking) / kDrivePerPercent;
                    }
                    break;
                default:
                    target = ShutDown(model) ? 0.0F : model.RampedSetpoint;
                    break;
            }
            target = std::clamp(target, 0.0F, kMaxFlow);
            model.Flow += (target - model.Flow) * approach;
        }
        // The totalizer counts flow/100 times minutes, so 100 % for 12000 ticks (one minute) adds
        // 1.0.
        model.Totalizer += model.Flow / kPercent * (kTickSeconds / kSecondsPerMinute);
        // Noise is applied to the raw value only, and the offset taken by "ZERO" lowers each later
        // raw reading.
        const float raw = model.Flow + noise(model.Noise) - model.ZeroOffset;
        model.Filtered += (raw - model.Filtered) / averaging;
        model.History.push_back({raw, model.Filtered, model.RampedSetpoint, ValveDrive(model)});
        ++model.HistoryEnd;
        if (model.History.size() > kHistorySize) {
            model.History.pop_front();
        }
    }
}

// The command splits at its first '=', so "V5=1=2" writes "1=2" to "V5", which the float parse
// refuses.
SimReply HandleCommand(SimModel& model, std::string_view command) {
    const size_t equals = command.find('=');
    const bool write = equals != std::string_view::npos;
    const std::string_view name = command.substr(0, equals);
    const std::string_view value = write ? command.substr(equals + 1) : std::string_view();

    if (command.empty()) {
        return Done();
    }
    // A "~G" name with a value falls through to RegisterCommand, which answers Invalid Command.
    if (name.starts_with("~G") && !write) {
        return Readings(model, name);
    }
    if (name == "~BAUD") {
        long baud = 0;
        if (!write || !ParseLong(value, baud) || baud < 0 ||
            !IsSupportedBaud(static_cast<uint32_t>(baud))) {
            return Invalid();
        }
        model.Baud = static_cast<uint32_t>(baud);
        // There is no reply. The serving side then answers only once the line is set to the new
        // rate.
        return {ReplyKind::None, ""};
    }
    // A write to "S65" is handled the same way as "~SNLC". Reading "~SNLC" is invalid, while
    // reading "S65" gives the hex setting, e.g. "x000D".
    if (name == "~SNLC" || (name == "S65" && write)) {
        return write ? SetLineEnd(model, value) : Invalid();
    }
    if (name == "S65") {
        return Text(FormatHex(model.LineEnd));
    }
    if (name == "~EFSC" || name == "~DFSC") {
        if (write) {
            return Invalid();
        }
        // Both commands reset the state cursor to the newest sample, so "~GSV" returns only
        // samples taken after it.
        model.StateCollection = name == "~EFSC";
        model.StateCursor = model.HistoryEnd;
        return Done();
    }
    if (name == "ZERO" || name == "UNLOCK" || name == "LOCK") {
        if (write) {
            return Invalid();
        }
        if (name == "ZERO") {
            // Offsets accumulate. The filtered value is zeroed at once, and later raw readings are
            // lowered by the total offset.
            model.ZeroOffset += model.Filtered;
            model.Filtered = 0.0F;
        }
        return Done();
    }
    if (name == "FLOK") {
        long code = 0;
        // A read, or a write of any integer, succeeds and changes nothing.
        return (!write || ParseLong(value, code)) ? Done() : Invalid();
    }
    if (name == "~BVD") {
        long drive = 0;
        if (!write || !ParseLong(value, drive) || drive < 0) {
            return Invalid();
        }
        model.ManualDrive = static_cast<uint32_t>(drive);
        // The drive takes effect only while "V1" is already 5. Otherwise it is stored but unused.
        model.ManualDriveSet = static_cast<long>(Number(model, "V1")) == kModeManual;
        return Done();
    }
    if (name == "V27") {
        // This is read-only and reports the drive truncated to an integer.
        return write ? Invalid() : Text(std::to_string(static_cast<long>(ValveDrive(model))));
    }
    // "G" alone fails this test and reaches RegisterCommand, which answers Invalid Command.
    if (name.size() > 1 && name[0] == 'G') {
        return GasCommand(model, name, write, value);
    }
    return RegisterCommand(model, name, write, value);
}

}  // namespace sim
