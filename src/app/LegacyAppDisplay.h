#pragma once
// The main window's face: the information strip, the flow (and setpoint) labels and digits.
// Every size derives from the client height; the window's width follows from the digits.

#include <QRgb>
#include <QString>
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
// Digits that are no longer live (the line was lost; no good reading since) turn grey.
constexpr QRgb kStaleDigitColour = qRgb(110, 110, 110);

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
// The information strip; re-arms its timer. When the readings stop being live it also turns the
// digits grey, until the next good reading (UpdateDisplay) brings their colours back.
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

// The information text on the strip, never scrolled: on one line when it fits between the
// margins (in a smaller font if need be, while larger than two lines' would be); else on two
// lines of half the height (broken after a " ... " separator where one
// fits, else between words) when those are still legible; what still does not fit ends in an
// ellipsis. The whole text is the strip's tooltip.
constexpr int kStripMargin = 10;  // left and right, as the labels and digits below
struct StripLines {
    QString First;
    QString Second;      // empty when one line holds the text
    int FontHeight = 0;  // line height of each line
    bool operator==(const StripLines&) const = default;
};
StripLines LayOutStripText(const QString& text, int stripWidth, int stripHeight);
// The strip's whole text as it was last shown (the tooltip's text).
QString InformationStripText();
