#pragma once
// The application state shared by every module of the GUI thread. The worker touches only
// ThreadParams and the destination of the request it is carrying out.

#include <cstdint>
#include <cstdio>

#include "link/LegacyBoardUtils.h"
#include "link/SetpointRule.h"
#include "platform/Window.h"
#include "worker/SerialCmdQ.h"
#include "worker/WorkerThread.h"

constexpr int kNoSavedPosition = 8000;  // a window that was not open and is not reopened
constexpr int kNotSet = -1;             // main window position and heights not set

constexpr int kWindowTitleSize = 200;
constexpr int kGasInfoSize = 384;
constexpr int kFormatBuffSize = 64;
constexpr int kConfigFileNameSize = 400;
constexpr int kOutStringSize = 256;
constexpr int kErrorStrSize = 512;

constexpr const char* AppName = "Korvane 740";

// Instrument identity and configuration.
extern int DeviceID;
extern uint32_t ProductConfig;
extern int ThisIsController;
extern int MFC_Mode;
extern uint32_t MFC_Config;
extern uint32_t MFM_Config;
extern int SetpointMode;
extern int FlowAlarmsEnabled;
extern int AutoZeroEnabled;
extern int TrackingAlarmEnabled;
extern char DeviceVersionStr[kTextResultSize];
extern char CommentField[kTextResultSize];
extern char WindowTitle[kWindowTitleSize];

// Values read for the configuration dialogs.
extern int SoftStartEnabled;
extern float SoftStartRate;
extern float HighFlowAlarm;
extern float LowFlowAlarm;
extern float TrackingAlarmLimit;

// Live values.
extern BoardState SystemState;
extern BoardState TempSystemState;
extern FlowValues NewFlowReadings;
extern float SetPoint;
extern float TempSetpoint;
// 1 from a setpoint's storing for the wire until a board state reports it.
extern int SetpointAwaitingReport;
extern float LastSetpoint;
extern float Proportional;
extern float Integral;
extern float Derivative;
extern uint32_t ValveCracking;
extern int FlowAvg;

// Active gas and display format.
extern float FullScaleFlow;
extern float LastFullScaleFlow;
extern int ShowFlowDisplayInUnits;
extern int CurrentActiveGas;
extern int Gas0UpdateTimer;
extern char GasSymbol[kTextResultSize];
extern char GasUnits[kTextResultSize];
extern float GasTimeFactor;
extern char GasInfo[kGasInfoSize];
extern char FlowFormatBuff[kFormatBuffSize];
extern int NumFlowDecimalPlaces;
extern char TotalizerFormatBuff[kFormatBuffSize];
extern int NumTotalizerDecimalPlaces;
extern int AvgFlowGraphLine;

// Connection, recovery and logging.
extern char ComPortName[kPortNameSize];
// The port of the last connection made (the one lost, when it is lost); empty before any.
extern char LastConnectedPort[kPortNameSize];
extern int ComPortPassedIn;
extern char ConfigFileName[kConfigFileNameSize];
extern uint32_t SerialPortErrors;
extern int TryingToRecoverFromSerialError;
// 1 from the first connection of the program on: until then the strip says how to connect.
extern int ConnectedOnce;
extern int64_t SerialErrorStartTickCount;
extern FILE* LogFile;
extern int LoggingActive;
extern int LoggingIntervalInMsec;
extern int NumLogFileSamples;

// Windows and layout.
extern WindowHandle MainWindowHandle;
extern WindowHandle GraphWin1;
extern WindowHandle CmdWin;
extern WindowHandle TotalizerWin;
extern WindowHandle LogIntervalWin;
extern WindowHandle SetPointWin;
extern WindowHandle FlowAvgWin;
extern WindowHandle GasSelectDlg;
extern WindowHandle CustomGasSelectDlg;
extern WindowHandle GcfDlg;
extern WindowHandle SoftStartDlg;
extern WindowHandle FlowAlarmDlg;
extern WindowHandle TrackingLimitDlg;
extern WindowHandle ChangeNameDlg;
extern int SetPointDlgActive;
extern int PidAdjDlgActive;
extern int D2ADlgActive;
extern int WinStartX, WinStartY;
extern int UserWinHeight, ControllerWinHeight, MeterWinHeight;
extern int GraphWinX, GraphWinY, GraphWinWidth, GraphWinHeight;
extern int CmdWinX, CmdWinY, CmdWinWidth, CmdWinHeight;
extern int TotalizerWinX, TotalizerWinY, TotalizerWinWidth, TotalizerWinHeight;
extern int SetPointWinX, SetPointWinY;
extern int ScreenWidth, ScreenHeight, WinBorderWidth, WinBorderHeight;

// Scratch buffers.
extern char OutString[kOutStringSize];
extern char ErrorStr[kErrorStrSize];
extern char IgnoreResult[kTextResultSize];
extern char UserCmdResult[kUserCmdResultSize];

// The range a setpoint is checked against: the active gas's full scale, units and decimals.
SetpointRange ActiveSetpointRange();

// Puts every variable back at its start-up value (used at start and by tests).
void ResetAppState();
