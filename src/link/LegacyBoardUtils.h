#pragma once
// The instrument link: text and binary exchanges, the serial error flags, connecting at whatever
// rate the instrument is set to, and the factory operations.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "link/ConnectFailure.h"
#include "link/LinkContext.h"
#include "link/SerialPort.h"

// Board-state record as it travels in the "~GLSV" frame: 44 bytes, little-endian, no padding.
//   0 u32 MeasurementWord | 4 f32 Flow | 8 f32 SetPoint | 12..24 f32 Value3..Value6
//  28 f32 TotalizedFlow   | 32 u16 ValveStatus | 34 u16 StateWord | 36 u16 AlarmBits
//  38 u16 ActiveGas       | 40 u16 ValveMode   | 42 u16 SetpointMode
#pragma pack(push, 1)
struct BoardState {
    uint32_t MeasurementWord;
    float Flow;      // percent of full scale
    float SetPoint;  // percent of full scale
    float Value3;
    float Value4;
    float Value5;
    float Value6;
    float TotalizedFlow;
    uint16_t ValveStatus;
    uint16_t StateWord;
    uint16_t AlarmBits;
    uint16_t ActiveGas;
    uint16_t ValveMode;
    uint16_t SetpointMode;
};
#pragma pack(pop)
constexpr size_t kBoardStateSize = 44;
// The legacy model sends only the first 40 bytes: its modes come from the valve configuration.
constexpr size_t kShortBoardStateSize = 40;
static_assert(sizeof(BoardState) == kBoardStateSize, "board state is 44 bytes on the wire");

constexpr int kMaxFlowValues = 250;
struct FlowValues {
    float Values[kMaxFlowValues];
    uint32_t Count;
};

// Serial error flag bits.
constexpr uint32_t kSerialErrorTimeout = 0x1;
constexpr uint32_t kSerialErrorChecksum = 0x2;

// Binary frame: [0] length high, [1] length low, [2 .. L-3] payload, [L-2] checksum high,
// [L-1] checksum low. L counts the whole frame. The seed, every byte before the checksum and the
// big-endian checksum add up to 0 modulo 65536.
constexpr uint16_t kFrameChecksumSeed = 4660;
constexpr int kFrameOverhead = 4;  // length and checksum

// Identity codes from the version text.
constexpr int kDeviceIdUnknown = 0;
constexpr int kDeviceId740B = 1;
constexpr int kDeviceId740BV101 = 2;
constexpr int kDeviceId740V3 = 3;

// Readings collected by GetFlowReadings (one per 5 ms), by source.
constexpr int kReadingPeriodMs = 5;
constexpr int kReadingsFiltered = 0;
constexpr int kReadingsRaw = 1;
constexpr int kReadingsStateRecords = 2;
// Upper bound on a settle wait unless the caller gives one.
constexpr int kSettleMaxWaitMs = 60000;

// Wire format, pure: no port, no state.
uint16_t FrameChecksum(std::span<const uint8_t> lengthAndPayload);  // the two bytes to append
bool FrameIsValid(std::span<const uint8_t> frame);  // length field matches, checksum adds to 0
// Fills the record from the first 44 payload bytes; from 40 to 43 bytes it fills all but the two
// mode words, which keep their values. False (record untouched) below 40 bytes.
bool DecodeBoardState(std::span<const uint8_t> payload, BoardState* state);
// Copies whole little-endian floats, as many as fit; returns how many were copied.
uint32_t DecodeFlowValues(std::span<const uint8_t> payload, std::span<float> values);
int DeviceIdFromVersionText(const char* versionText);
// The probe's answer: its first 15 characters are exactly "Invalid Command".
bool IsProbeReply(const char* text);
// Reply parsing as "x%x" (a letter x, then hexadecimal) and "%u"; false leaves *value alone.
bool ParseHexReply(const char* text, uint32_t* value);
bool ParseUnsignedReply(const char* text, uint32_t* value);

// Exchanges. A successful one points into the link's buffer of its kind, valid until the next
// exchange of that kind.
LinkResult GetAsciiResponse(LinkContext& link, char** text, int* count);
// The same, but the reply's first character must come within firstCharWaitMs (one read); every
// later one is waited for as above.
LinkResult GetAsciiResponseWithin(LinkContext& link, char** text, int* count, int firstCharWaitMs);
LinkResult GetBinaryResponse(LinkContext& link, unsigned char** payload, int* length);
// The record's count is 0 when nothing valid arrived.
void GetLegacyFlowVals(LinkContext& link, FlowValues* values);
// A failure leaves the record untouched; so does the legacy model's 40-byte record for the two
// mode words it lacks. withModes, when given, says whether they came.
LinkResult GetLegacyBoardStateVals(LinkContext& link, BoardState* state, bool* withModes = nullptr);
uint32_t GetSerialPortErrors(const LinkContext& link);
// Names a flag that, once set, makes the reply readers give up within a few milliseconds without
// flagging an error, so that whoever owns the link can stop without waiting out a time-out.
void SetExchangeAbort(LinkContext& link, const std::atomic<int>* stopRequest);
// Clears the flags and the recorded failure with them.
void ClearSerialPortErrors(LinkContext& link);

// Formats a command (bounded) and writes it; fails when it does not fit or the write fails.
LinkResult WriteComCommand(LinkContext& link, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// Formats and writes a command, then reads its text reply: success when the reply arrived.
// *reply always points at the text buffer (what arrived, NUL-terminated).
LinkResult CommandExchange(LinkContext& link, char** reply, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Connection. A failure leaves the link without a port and says why in GetLastConnectFailure.
LinkResult ConnectToK740(LinkContext& link, const char* portName);
void DisconnectFromK740(LinkContext& link);
LinkResult DisableVerboseResponses(LinkContext& link);
uint32_t GetNewLine(LinkContext& link);
uint32_t GetInitialBaudRate(const LinkContext& link);
uint32_t GetInitialNewLine(const LinkContext& link);
// Why the last ConnectToK740 failed (its reason None after a success).
ConnectFailure GetLastConnectFailure(const LinkContext& link);

// Factory operations. Diagnostics go to the link's log (link/LinkLog.h). The unlock code comes from
// the environment variable K740_FACTORY_CODE (four digits) and is never printed.
int GetDeviceID(LinkContext& link);
// The factory unlock code: the setting K740_FACTORY_CODE, else the instrument's default. False
// when the setting is not four digits. The code is never to be printed or shown.
bool GetFactoryCode(std::string* code);
LinkResult EnableFactoryMode(LinkContext& link);
LinkResult DisableFactoryMode(LinkContext& link);
LinkResult EnableFlowStateCollection(LinkContext& link);
LinkResult DisableFlowStateCollection(LinkContext& link);
void EnterK740CalMode(LinkContext& link);
void ExitK740CalMode(LinkContext& link);
void SetProportionalRam(LinkContext& link, float value);
void SetIntegralRam(LinkContext& link, float value);
void SetDerivativeRam(LinkContext& link, float value);
void SetControlBiasRam(LinkContext& link, uint32_t value);
void SendSetPoint(LinkContext& link, float setPoint);
// Success once `durationMs / 5` readings in a row lay within [low, high]; failure when maxWaitMs
// passed.
LinkResult WaitForFlowToSettleBetween(LinkContext& link, int source, float low, float high,
                                      int durationMs, int maxWaitMs = kSettleMaxWaitMs);
LinkResult WaitForRawFlowToSettleBetween(LinkContext& link, float low, float high, int durationMs,
                                         int maxWaitMs = kSettleMaxWaitMs);
LinkResult WaitForFilteredFlowToSettleBetween(LinkContext& link, float low, float high,
                                              int durationMs, int maxWaitMs = kSettleMaxWaitMs);
uint32_t GetValveDrive(LinkContext& link);
void BumpValveDrive(LinkContext& link, int source, float finalSetPoint, float firstSetPoint,
                    uint32_t* driveAtFinal, uint32_t* driveAtFirst);
// Sources: 0 filtered flow, 1 raw flow, 2 state records (the flow of each), other: the state
// block read as plain values. The readings lie in the link's buffer until the next collection.
LinkResult GetFlowReadings(LinkContext& link, int32_t durationMs, int source, float** readings,
                           int* count);
