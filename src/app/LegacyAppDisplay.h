#pragma once
// The main window's face: the information strip, the flow (and setpoint) labels and digits.
// Every size derives from the client height; the window's width follows from the digits.

#include <QRgb>
#include <cstdint>
#include <functional>

#include "app/WindowUtils.h"
#include "platform/Window.h"
#include "platform/WindowGeometry.h"

// Colours of the main window's areas.
constexpr QRgb kMainWinBackgroundColour = qRgb(200, 200, 200);
constexpr QRgb kTextBackgroundColour = qRgb(200, 200, 200);
constexpr QRgb kDigitsBackgroundColour = qRgb(0, 0, 0);
constexpr QRgb kNormalBackgroundColour = qRgb(190, 200, 190);
constexpr QRgb kWarningBackgroundColour = qRgb(255, 255, 0);
constexpr QRgb kErrorBackgroundColour = qRgb(255, 0, 0);
constexpr QRgb kLabelTextColour = qRgb(0, 0, 0);
constexpr QRgb kInfoTextColour = qRgb(0, 0, 0);
constexpr QRgb kFlowDigitColour = qRgb(255, 0, 0);
constexpr QRgb kSetPointDigitColour = qRgb(0, 150, 255);

// Display rectangles in client coordinates, recomputed by AdjustLabelAndDigitWindows.
extern WindowRect InfoWinRect;
extern WindowRect FlowLabelRect;
extern WindowRect FlowDigitRect;
extern WindowRect SetPointLabelRect;
extern WindowRect SetPointDigitRect;
// Line heights of BigDigitFont, LabelFont and InfoWinFont (MakeDisplayFont of each).
extern int BigDigitFontHeight;
extern int LabelFontHeight;
extern int InfoWinFontHeight;

// Fonts and rectangles from the client height; the digits shrink until they fit the screen.
void AdjustLabelAndDigitWindows(WindowHandle window);
// Window width from the digit rectangle; the information strip spans the client width. Keeps
// the window from shrinking below the size at which its menu bar and texts stay whole.
void AdjustMainWindowWidth(WindowHandle window);
// Position, width and height when the window adapts to a product after connecting.
void AdjustMainWindowSize(WindowHandle window);
// Labels and digits (everything below the information strip); feeds the totalizer window.
void UpdateDisplay(DeviceContext dc);
// The information strip; re-arms its timer (slow while the text fits, fast while it scrolls).
void UpdateInformationWindow(DeviceContext dc);

// Until the setpoint window exists as a unit, UpdateDisplay reports a changed setpoint to it
// through this hook (called only while SetPointDlgActive is set). Returns the previous one.
using SetPointWindowUpdater = std::function<void(float setpoint)>;
SetPointWindowUpdater SetSetPointWindowUpdater(SetPointWindowUpdater updater);

// What the information strip shows, decided from the state alone.
struct InformationInputs {
    bool Simulated = false;
    bool Connected = false;
    bool ConnectFailed = false;
    bool Recovering = false;       // TryingToRecoverFromSerialError
    const char* WatchedPort = "";  // the lost port watched for its instrument, empty when none
    bool NeverConnected = false;
    bool Controller = false;
    bool Logging = false;
    uint32_t SerialErrors = 0;
    uint16_t AlarmBits = 0;
    uint16_t ValveStatus = 0;
    int ValveMode = 0;  // MFC_Mode
    const char* GasInfo = "";
    const char* ConnectFailure = "";  // why the last connection failed, when it did
};

constexpr int kInfoTextSize = 512;
constexpr int kErrorBuffer = 0;
constexpr int kWarningBuffer = 1;
constexpr int kNormalBuffer = 2;

struct InformationText {
    char Text[kInfoTextSize] = {};
    int BufferSelect = kNormalBuffer;  // 0 error, 1 warning, 2 normal
};

InformationInputs CurrentInformationInputs();
InformationText ComposeInformationText(const InformationInputs& inputs);
QRgb InformationColour(int bufferSelect);

// Sideways scrolling of a text wider than the strip: where the text is drawn from this tick,
// where its head follows its tail (when it does), and the timer period for the next tick.
struct InfoScrollState {
    int TextWinX = 0;  // leading pixel columns scrolled out on the left
    int InfoWinX = 0;  // strip position where the text's tail ends
    int HoldTime = 0;  // delays the start of a pass
};
struct InfoScrollStep {
    int DrawFrom = 0;
    bool Wrap = false;
    int WrapAt = 0;
    uint32_t PeriodMs = 0;
};
InfoScrollStep AdvanceInfoScroll(InfoScrollState& state, int textWidth, int stripWidth);
