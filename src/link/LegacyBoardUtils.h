#pragma once
// The instrument link: text and binary exchanges, the serial error flags, connecting at whatever
// rate the instrument is set to, and the factory operations.

#include <cstdint>

#include "link/SerialPort.h"

// Board-state record as it travels in the "~GLSV" frame: 44 bytes, little-endian, no padding.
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
static_assert(sizeof(BoardState) == 44, "board state is 44 bytes on the wire");

constexpr int kMaxFlowValues = 250;
struct FlowValues {
    float Values[kMaxFlowValues];
    uint32_t Count;
};

// Serial error flag bits.
constexpr uint32_t kSerialErrorTimeout = 0x1;
constexpr uint32_t kSerialErrorChecksum = 0x2;

constexpr int kReplyBufferSize = 8000;

// Exchanges.
int GetAsciiResponse(PortHandle port, char** text, int* count);
int GetBinaryResponse(PortHandle port, unsigned char** payload, int* length);
int GetLegacyFlowVals(PortHandle port, FlowValues* values);
int GetLegacyBoardStateVals(PortHandle port, BoardState* state);
uint32_t GetSerialPortErrors();
void ClearSerialPortErrors();

// Connection.
int ConnectToK740(const char* portName, PortHandle* port);
void DisconnectFromK740(PortHandle port);
int DisableVerboseResponses(PortHandle port);
uint32_t GetNewLine(PortHandle port);
uint32_t GetInitialBaudRate();
uint32_t GetInitialNewLine();

// Factory operations.
int GetDeviceID(PortHandle port);
int DeviceIdFromVersionText(const char* versionText);
int EnableFactoryMode(PortHandle port);
int DisableFactoryMode(PortHandle port);
int EnableFlowStateCollection(PortHandle port);
int DisableFlowStateCollection(PortHandle port);
void EnterK740CalMode(PortHandle port);
void ExitK740CalMode(PortHandle port);
void SetProportionalRam(PortHandle port, float value);
void SetIntegralRam(PortHandle port, float value);
void SetDerivativeRam(PortHandle port, float value);
void SetControlBiasRam(PortHandle port, uint32_t value);
void SendSetPoint(PortHandle port, float setPoint);
int WaitForFlowToSettleBetween(PortHandle port, int source, float low, float high, int durationMs);
int WaitForRawFlowToSettleBetween(PortHandle port, float low, float high, int durationMs);
int WaitForFilteredFlowToSettleBetween(PortHandle port, float low, float high, int durationMs);
uint32_t GetValveDrive(PortHandle port);
void BumpValveDrive(PortHandle port, int source, float finalSetPoint, float firstSetPoint,
                    uint32_t* driveAtFinal, uint32_t* driveAtFirst);
int GetFlowReadings(PortHandle port, int32_t durationMs, int source, float** readings,
                    int* count);
