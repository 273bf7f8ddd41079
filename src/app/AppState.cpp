/*
 * Defines the shared application variables declared in AppState.h and gives them their start-up
 * values through ResetAppState. A static object in this file runs ResetAppState during program
 * initialization, and tests may call it again. Most variables become zero, empty strings or null
 * handles. The exceptions are the full-scale flow values, the display-in-units flag, the active
 * gas, and the window positions and heights, which get the kNotSet or kNoSavedPosition markers.
 * ActiveSetpointRange packages the active gas's full scale, trimmed units and flow decimals.
 */
#include "app/AppState.h"

#include <algorithm>
#include <cctype>
#include <string>

#include <cstring>

int DeviceID;
uint32_t ProductConfig;
int ThisIsController;
int MFC_Mode;
uint32_t MFC_Config;
uint32_t MFM_Config;
int SetpointMode;
int FlowAlarmsEnabled;
int AutoZeroEnabled;
int TrackingAlarmEnabled;
char DeviceVersionStr[kTextResultSize];
char CommentField[kTextResultSize];
char WindowTitle[kWindowTitleSize];
int SoftStartEnabled;
float SoftStartRate;
float HighFlowAlarm;
float LowFlowAlarm;
float TrackingAlarmLimit;
BoardState SystemState;
BoardState TempSystemState;
FlowValues NewFlowReadings;
float SetPoint;
float TempSetpoint;
int SetpointAwaitingReport;
float LastSetpoint;
float Proportional;
float Integral;
float Derivative;
uint32_t ValveCracking;
int FlowAvg;
float FullScaleFlow;
float LastFullScaleFlow;
int ShowFlowDisplayInUnits;
int CurrentActiveGas;
int Gas0UpdateTimer;
char GasSymbol[kTextResultSize];
char GasUnits[kTextResultSize];
float GasTimeFactor;
char GasInfo[kGasInfoSize];
char FlowFormatBuff[kFormatBuffSize];
int NumFlowDecimalPlaces;
char TotalizerFormatBuff[kFormatBuffSize];
int NumTotalizerDecimalPlaces;
int AvgFlowGraphLine;
char ComPortName[kPortNameSize];
char LastConnectedPort[kPortNameSize];
int ComPortPassedIn;
char ConfigFileName[kConfigFileNameSize];
uint32_t SerialPortErrors;
int TryingToRecoverFromSerialError;
int ConnectedOnce;
int64_t SerialErrorStartTickCount;
FILE* LogFile;
int LoggingActive;
int LoggingIntervalInMsec;
int NumLogFileSamples;
WindowHandle MainWindowHandle;
WindowHandle GraphWin1;
WindowHandle CmdWin;
WindowHandle TotalizerWin;
WindowHandle LogIntervalWin;
WindowHandle SetPointWin;
WindowHandle FlowAvgWin;
WindowHandle GasSelectDlg;
WindowHandle CustomGasSelectDlg;
WindowHandle GcfDlg;
WindowHandle SoftStartDlg;
WindowHandle FlowAlarmDlg;
WindowHandle TrackingLimitDlg;
WindowHandle ChangeNameDlg;
int SetPointDlgActive;
int PidAdjDlgActive;
int D2ADlgActive;
int WinStartX, WinStartY;
int UserWinHeight, ControllerWinHeight, MeterWinHeight;
int GraphWinX, GraphWinY, GraphWinWidth, GraphWinHeight;
int CmdWinX, CmdWinY, CmdWinWidth, CmdWinHeight;
int TotalizerWinX, TotalizerWinY, TotalizerWinWidth, TotalizerWinHeight;
int SetPointWinX, SetPointWinY;
int ScreenWidth, ScreenHeight, WinBorderWidth, WinBorderHeight;
char OutString[kOutStringSize];
char ErrorStr[kErrorStrSize];
char IgnoreResult[kTextResultSize];
char UserCmdResult[kUserCmdResultSize];

// This only overwrites values: LogFile and the window handles become null without being closed, so
// anything still open is no longer reachable through them afterwards.
void ResetAppState() {
    DeviceID = 0;
    ProductConfig = 0;
    ThisIsController = 0;
    MFC_Mode = 0;
    MFC_Config = 0;
    MFM_Config = 0;
    SetpointMode = 0;
    FlowAlarmsEnabled = AutoZeroEnabled = TrackingAlarmEnabled = 0;
    DeviceVersionStr[0] = CommentField[0] = WindowTitle[0] = '\0';
    SoftStartEnabled = 0;
    SoftStartRate = HighFlowAlarm = LowFlowAlarm = TrackingAlarmLimit = 0.0f;

    std::memset(&SystemState, 0, sizeof SystemState);
    std::memset(&TempSystemState, 0, sizeof TempSystemState);
    std::memset(&NewFlowReadings, 0, sizeof NewFlowReadings);
    SetPoint = TempSetpoint = LastSetpoint = 0.0f;
    SetpointAwaitingReport = 0;
    Proportional = Integral = Derivative = 0.0f;
    ValveCracking = 0;
    FlowAvg = 0;

    // These do not start at zero. FullScaleFlow 100 and LastFullScaleFlow -1 start unequal, flow
    // is shown in units, and CurrentActiveGas -1 lies below any zero-based index.
    FullScaleFlow = 100.0f;
    LastFullScaleFlow = -1.0f;
    ShowFlowDisplayInUnits = 1;
    CurrentActiveGas = -1;
    Gas0UpdateTimer = 0;
    GasSymbol[0] = GasUnits[0] = GasInfo[0] = '\0';
    GasTimeFactor = 0.0f;
    FlowFormatBuff[0] = TotalizerFormatBuff[0] = '\0';
    NumFlowDecimalPlaces = NumTotalizerDecimalPlaces = 0;
    AvgFlowGraphLine = 0;

    ComPortName[0] = LastConnectedPort[0] = '\0';
    ComPortPassedIn = 0;
    ConfigFileName[0] = '\0';
    SerialPortErrors = 0;
    TryingToRecoverFromSerialError = 0;
    ConnectedOnce = 0;
    SerialErrorStartTickCount = 0;
    LogFile = nullptr;
    LoggingActive = LoggingIntervalInMsec = NumLogFileSamples = 0;

    MainWindowHandle = GraphWin1 = CmdWin = TotalizerWin = LogIntervalWin = nullptr;
    SetPointWin = FlowAvgWin = nullptr;
    GasSelectDlg = CustomGasSelectDlg = GcfDlg = SoftStartDlg = nullptr;
    FlowAlarmDlg = TrackingLimitDlg = ChangeNameDlg = nullptr;
    SetPointDlgActive = PidAdjDlgActive = D2ADlgActive = 0;
    // kNotSet (-1) is also what ParseCommandLine leaves in an absent position, and
    // ApplyCommandLine overwrites these only when a field gave another value.
    WinStartX = WinStartY = kNotSet;
    UserWinHeight = ControllerWinHeight = MeterWinHeight = kNotSet;
    GraphWinX = GraphWinY = GraphWinWidth = GraphWinHeight = kNoSavedPosition;
    CmdWinX = CmdWinY = CmdWinWidth = CmdWinHeight = kNoSavedPosition;
    TotalizerWinX = TotalizerWinY = TotalizerWinWidth = TotalizerWinHeight = kNoSavedPosition;
    SetPointWinX = SetPointWinY = kNoSavedPosition;
    ScreenWidth = ScreenHeight = WinBorderWidth = WinBorderHeight = 0;

    OutString[0] = ErrorStr[0] = IgnoreResult[0] = UserCmdResult[0] = '\0';
}

SetpointRange ActiveSetpointRange() {
    // Works on a copy, so GasUnits itself is unchanged: " SCCM  " gives "SCCM", and units made
    // only of blanks give an empty string.
    std::string units(GasUnits);
    // isspace gets the byte as unsigned char because a negative char value, such as a Latin-1 byte
    // above 127, is undefined for it.
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    // Trims the end first. The reverse search finds the last non-blank character and base() points
    // just past it; if every character is blank, base() is begin() and the whole string goes.
    units.erase(std::find_if_not(units.rbegin(), units.rend(), blank).base(), units.end());
    units.erase(units.begin(), std::find_if_not(units.begin(), units.end(), blank));
    return SetpointRange{static_cast<double>(FullScaleFlow), units, NumFlowDecimalPlaces};
}

namespace {
// Globals hold their start-up values before main() runs.
struct InitialValues {
    // Runs during this file's dynamic initialization, after the globals above are
    // zero-initialized, so main() needs no call to get start-up values.
    InitialValues() { ResetAppState(); }
} initialValues;
}  // namespace
