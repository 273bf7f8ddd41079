// The main window's display: layout, labels and digits, and the information strip.

#include "app/LegacyAppDisplay.h"

#include <QAction>
#include <QEvent>
#include <QHelpEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QRegion>
#include <QString>
#include <QStyle>
#include <QStyleOptionMenuItem>
#include <QToolTip>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "app/AppState.h"
#include "app/InstrumentWatch.h"
#include "app/LegacyApp.h"
#include "app/MainWindow.h"
#include "app/WindowPlacement.h"
#include "platform/Messages.h"
#include "platform/TextMetrics.h"
#include "platform/WindowGeometry.h"
#include "worker/WorkerThread.h"

WindowRect InfoWinRect;
WindowRect FlowLabelRect;
WindowRect FlowDigitRect;
WindowRect SetPointLabelRect;
WindowRect SetPointDigitRect;
int BigDigitFontHeight;
int LabelFontHeight;
int InfoWinFontHeight;

namespace {

// A controller shows two labels and two digit rows: its content is 178 % of the scale height.
constexpr int kControllerScalePercent = 100;
constexpr int kControllerScaleDivisor = 180;
constexpr int kInfoPercent = 18;
constexpr int kLabelPercent = 14;
constexpr int kDigitPercent = 66;
constexpr int kShrinkPercent = 99;
// The digits fit when their width plus this margin is less than the screen width.
constexpr int kScreenFitMargin = 19;
// Shrinking stops here: a font of height 0 would select the system's default size.
constexpr int kMinDigitHeight = 1;
constexpr int kDigitMargin = 10;  // left and right of the labels and digits
// The sizing sample in percent mode: five digits, the point and a trailing space.
constexpr const char* kPercentSample = "888.88 ";
// The smallest font, the labels', is kept at least this high, so every text stays legible.
constexpr int kMinLabelFontHeight = 10;
// The controller grows by this part of its client height for the setpoint rows.
constexpr int kSetPointRowsPercent = 80;

constexpr int kLabelTextSize = 256;
// The gas information with the range and logging words around it.
constexpr int kNormalTextSize = kGasInfoSize + 32;
// The composed text adds separators and an alarm text of at most 53 characters.
static_assert(kNormalTextSize + 64 < kInfoTextSize, "room for the composed text");

constexpr const char* kSimulatedText = "500 sccm of N2";

struct BitText {
    uint16_t Bit;
    const char* Text;
};

// Tested in this order; each match replaces the previous one.
constexpr BitText kErrorAlarms[] = {
    {0x0080, "Invalid Upstream Bridge Current"},
    {0x0040, "Invalid Downstream Bridge Current"},
    {0x4000, "System Failure, Lost Communication with Sensor Board"},
    {0x8000, "System Failure, Lost Communication with Control Board"},
};
constexpr BitText kWarningAlarms[] = {
    {0x0004, "Tracking Alarm"},
    {0x0001, "Low Flow Alarm"},
    {0x0002, "High Flow Alarm"},
};
constexpr BitText kLatchedOpenAlarm = {0x0008, "Valve Latched Open"};

// Valve overrides: the first that applies.
constexpr BitText kValveOverrides[] = {
    {0x0001, "A/D Override Shut"},
    {0x0004, "A/D Override Purge"},
    {0x0002, "1% Shutdown"},
};
constexpr uint16_t kValvePositionMask = 0x00F0;
struct ValvePosition {
    uint16_t Value;
    const char* Text;
    bool HiddenInAuto;  // closed and purge are the valve's normal work in Auto mode
};
constexpr ValvePosition kValvePositions[] = {
    {0x10, "VALVE CLOSED", true},
    {0x20, "VALVE PURGE", true},
    {0x30, "VALVE HOLD", false},
    {0x40, "VALVE MANUAL", false},
};
constexpr int kValveModeAuto = 1;

constexpr const char* kRecoveringText = "Attempting to Re-Connect";
constexpr const char* kTimeoutText = "Serial Timeout Error";
constexpr const char* kChecksumText = "Serial Checksum Error";
constexpr const char* kNotConnectedText = "ERROR -- Not Connected";
// Followed by the port and an ellipsis.
constexpr const char* kWatchingText = "Watching for the instrument on";
// Not connected and nothing went wrong (before a first connection, after a Disconnect): the
// strip says how to connect rather than stand empty.
constexpr const char* kHowToConnectText = "Not connected: Operation > Connect...";
// Shortened text ends in this.
constexpr QChar kEllipsis(0x2026);
// Two lines on the strip only while each is at least this high; else one, shortened.
constexpr int kMinStripLineHeight = 10;

int BufferSelect = kNormalBuffer;
SetPointWindowUpdater SetPointUpdater;
// The digits show a reading the instrument gave on this connection; cleared when the readings
// stop (a lost line, a Disconnect), set by the next good reading.
bool DigitsLive = false;

// Laying text out is the costliest part of a refresh, and the labels and the information text
// seldom change: each is drawn once into a picture that is copied for as long as it stays the
// same.
struct TextDrawing {
    std::string Text;
    QRgb Colour = 0;
    int FontHeight = 0;
    QSize Size;
    qreal Ratio = 1.0;
    QPixmap Picture;
};
// What the information strip shows: the text (whole, for the tooltip), its lines and colour.
struct StripContent {
    QString Text;
    StripLines Lines;
    QRgb Colour = 0;
    int Width = 0;
    int Height = 0;
    bool operator==(const StripContent&) const = default;
};
struct TextDrawings {
    TextDrawing FlowLabel;
    TextDrawing SetPointLabel;
    StripContent StripShown;
    QPixmap Strip;
    // The canvas as the display last left it (QPixmap::cacheKey changes whenever anything paints
    // on it): while it is, only what changed needs drawing again.
    qint64 CanvasKey = 0;
};
// Made on first use: no picture may exist before the application does.
TextDrawings& Drawings() {
    static TextDrawings drawings;
    return drawings;
}

// Draws the text as ShowWinText would over the ground colour, unless the drawing holds it already.
const QPixmap& DrawText(TextDrawing& drawing, const char* text, QColor colour, QColor ground,
                        QColor textBackground, int fontHeight, QSize size, qreal ratio) {
    if (drawing.Picture.isNull() || drawing.Text != text || drawing.Colour != colour.rgb() ||
        drawing.FontHeight != fontHeight || drawing.Size != size || drawing.Ratio != ratio) {
        drawing = TextDrawing{text, colour.rgb(), fontHeight, size, ratio, QPixmap(size * ratio)};
        drawing.Picture.setDevicePixelRatio(ratio);
        drawing.Picture.fill(ground);
        const QFont font = MakeDisplayFont(fontHeight);
        DeviceContext picture{nullptr, &drawing.Picture, font};
        ShowWinText(picture, WindowRect{0, 0, size.width(), size.height()}, font, colour,
                    textBackground, text, static_cast<int>(std::strlen(text)));
    }
    return drawing.Picture;
}

// A label over the main window's background, copied onto the canvas.
void ShowLabel(DeviceContext& canvas, TextDrawing& drawing, const WindowRect& rect,
               const char* text) {
    const QRect area = ToQRect(rect);
    if (area.isEmpty()) {
        return;
    }
    const QPixmap& picture =
        DrawText(drawing, text, QColor(kLabelTextColour), QColor(kMainWinBackgroundColour),
                 QColor(kTextBackgroundColour), LabelFontHeight, area.size(),
                 canvas.Canvas->devicePixelRatio());
    QPainter painter(canvas.Canvas);
    painter.setClipRect(area);
    painter.drawPixmap(area.topLeft(), picture);
}

// The longest head of the text that, with an ellipsis after it, fits the width.
QString Elided(const QFont& font, const QString& text, int width) {
    if (MeasureTextWidth(font, text) <= width) {
        return text;
    }
    qsizetype fits = 0;  // characters known to fit
    qsizetype fails = text.size();
    while (fails - fits > 1) {
        const qsizetype middle = (fits + fails) / 2;
        if (MeasureTextWidth(font, text.left(middle).trimmed() + kEllipsis) <= width) {
            fits = middle;
        } else {
            fails = middle;
        }
    }
    return text.left(fits).trimmed() + kEllipsis;
}

// Where the first of two lines ends: after the last " ... " separator that fits, else at the
// last space that fits, else after as many characters as fit.
qsizetype FirstLineEnd(const QFont& font, const QString& text, int width) {
    qsizetype lastSpace = -1;
    qsizetype lastSeparator = -1;
    for (qsizetype at = text.indexOf(' '); at > 0; at = text.indexOf(' ', at + 1)) {
        if (MeasureTextWidth(font, text.left(at)) > width) {
            break;
        }
        lastSpace = at;
        if (text.left(at).endsWith(QLatin1String("..."))) {
            lastSeparator = at;
        }
    }
    if (lastSeparator > 0) {
        return lastSeparator;
    }
    if (lastSpace > 0) {
        return lastSpace;
    }
    qsizetype fits = 1;
    while (fits < text.size() && MeasureTextWidth(font, text.left(fits + 1)) <= width) {
        ++fits;
    }
    return fits;
}

// Shows the strip's whole text as the tooltip of the strip (and of nothing else in the window).
// Found again by its name: a class without Q_OBJECT cannot be told from any other child by type.
constexpr const char* kStripToolTipName = "k740-strip-tooltip";
class StripToolTip : public QObject {
  public:
    explicit StripToolTip(QWidget* client) : QObject(client) { setObjectName(kStripToolTipName); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::ToolTip) {
            return false;
        }
        auto* help = static_cast<QHelpEvent*>(event);
        const QRect strip = ToQRect(InfoWinRect);
        const QString text = InformationStripText();
        if (strip.contains(help->pos()) && !text.isEmpty()) {
            QToolTip::showText(help->globalPos(), text, qobject_cast<QWidget*>(watched), strip);
        } else {
            QToolTip::hideText();
        }
        return true;
    }
};

void KeepStripToolTip(QWidget* client) {
    if (client != nullptr &&
        client->findChild<QObject*>(kStripToolTipName, Qt::FindDirectChildrenOnly) == nullptr) {
        client->installEventFilter(new StripToolTip(client));
    }
}

void DrawStrip(QPixmap& strip, const StripContent& content) {
    strip = QPixmap(content.Width, content.Height);
    strip.fill(QColor(content.Colour));
    QPainter painter(&strip);
    painter.setPen(QColor(kInfoTextColour));
    painter.setFont(MakeDisplayFont(content.Lines.FontHeight));
    const int lineHeight = content.Lines.Second.isEmpty() ? content.Height : content.Height / 2;
    const int width = content.Width - 2 * kStripMargin;
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    painter.drawText(QRect(kStripMargin, 0, width, lineHeight), flags, content.Lines.First);
    if (!content.Lines.Second.isEmpty()) {
        painter.drawText(QRect(kStripMargin, lineHeight, width, lineHeight), flags,
                         content.Lines.Second);
    }
}

// The labels and digits below the strip: each element's place and text (none when not shown).
enum DisplayElement { kFlowLabel, kSetPointLabel, kSetPointDigits, kFlowDigits, kElementCount };
struct ShownText {
    WindowRect Rect;
    std::string Text;
    QRgb Colour = 0;
    bool Shown = false;
    ShownText() = default;
    ShownText(const WindowRect& rect, const char* text, QRgb colour)
        : Rect(rect), Text(text), Colour(colour), Shown(true) {}
    bool operator==(const ShownText& other) const {
        return Shown == other.Shown && Text == other.Text && Colour == other.Colour &&
               Rect.Left == other.Rect.Left && Rect.Top == other.Rect.Top &&
               Rect.Right == other.Rect.Right && Rect.Bottom == other.Rect.Bottom;
    }
};
struct DisplayContent {
    QSize CanvasSize;
    int LabelFontHeight = 0;
    int DigitFontHeight = 0;
    ShownText Elements[kElementCount];
};
// The percent display's decimals, as ShowWinFloat shows them.
constexpr int kPercentDecimalPlaces = 2;

DisplayContent& DisplayShown() {
    static DisplayContent shown;
    return shown;
}

const char* Digits(float value, int places) {
    static char text[64];
    FormatFixed(value, places, text, sizeof text);
    return text;
}

void DrawElement(DeviceContext& canvas, DisplayElement element, const ShownText& shown) {
    TextDrawings& drawings = Drawings();
    switch (element) {
        case kFlowLabel:
            ShowLabel(canvas, drawings.FlowLabel, shown.Rect, shown.Text.c_str());
            break;
        case kSetPointLabel:
            ShowLabel(canvas, drawings.SetPointLabel, shown.Rect, shown.Text.c_str());
            break;
        default:
            ShowWinFloatText(canvas, shown.Rect, QColor(shown.Colour), shown.Text.c_str(),
                             static_cast<int>(shown.Text.size()));
            break;
    }
}

// Draws what changed since the display was last drawn on this canvas, or, when the canvas or the
// layout is not as it left them, everything below the strip.
void ShowDisplay(DeviceContext& dc, const DisplayContent& content) {
    TextDrawings& drawings = Drawings();
    DisplayContent& shown = DisplayShown();
    bool sameLayout = dc.Canvas->cacheKey() == drawings.CanvasKey &&
                      content.CanvasSize == shown.CanvasSize &&
                      content.LabelFontHeight == shown.LabelFontHeight &&
                      content.DigitFontHeight == shown.DigitFontHeight;
    for (int i = 0; i < kElementCount && sameLayout; ++i) {
        const ShownText& now = content.Elements[i];
        const ShownText& before = shown.Elements[i];
        sameLayout = now.Shown == before.Shown && ToQRect(now.Rect) == ToQRect(before.Rect);
    }
    DeviceContext canvas{nullptr, dc.Canvas, MakeDisplayFont(BigDigitFontHeight)};
    QRegion changed;
    if (!sameLayout) {
        const QRect area(0, FlowLabelRect.Top, dc.Canvas->width(),
                         dc.Canvas->height() - FlowLabelRect.Top);
        QPainter painter(dc.Canvas);
        painter.fillRect(area, QColor(kMainWinBackgroundColour));
        changed = area;
    }
    for (int i = 0; i < kElementCount; ++i) {
        const ShownText& now = content.Elements[i];
        if (now.Shown && (!sameLayout || !(now == shown.Elements[i]))) {
            DrawElement(canvas, static_cast<DisplayElement>(i), now);
            changed += ToQRect(now.Rect);
        }
    }
    shown = content;
    drawings.CanvasKey = dc.Canvas->cacheKey();
    if (dc.Widget != nullptr && !changed.isEmpty()) {
        dc.Widget->update(changed);
    }
}

// The digits as last shown, in grey: they no longer follow the instrument. Left alone when the
// layout has changed since (a repaint then leaves them out anyway).
void ShowDigitsStale(DeviceContext& dc) {
    DigitsLive = false;
    DisplayContent content = DisplayShown();
    if (content.CanvasSize != dc.Canvas->size() || content.DigitFontHeight != BigDigitFontHeight) {
        return;
    }
    for (const DisplayElement digits : {kFlowDigits, kSetPointDigits}) {
        content.Elements[digits].Colour = kStaleDigitColour;
    }
    ShowDisplay(dc, content);
}

template <size_t N>
void CopyText(char (&destination)[N], const char* source) {
    std::snprintf(destination, N, "%s", source);
}

// The valve's warning on a controller, or none.
const char* ValveWarning(uint16_t valveStatus, int valveMode) {
    for (const BitText& overrideBit : kValveOverrides) {
        if (valveStatus & overrideBit.Bit) {
            return overrideBit.Text;
        }
    }
    for (const ValvePosition& position : kValvePositions) {
        if ((valveStatus & kValvePositionMask) == position.Value) {
            return position.HiddenInAuto && valveMode == kValveModeAuto ? nullptr : position.Text;
        }
    }
    return nullptr;
}

// The last of the table's texts whose bit is set, else `previous`.
template <size_t N>
const char* LastMatch(uint16_t bits, const BitText (&table)[N], const char* previous) {
    for (const BitText& entry : table) {
        if (bits & entry.Bit) {
            previous = entry.Text;
        }
    }
    return previous;
}

void ComposeConnected(const InformationInputs& in, InformationText& result) {
    char normal[kNormalTextSize];
    std::snprintf(normal, sizeof normal, in.Logging ? "Range %s ... Logging Active" : "Range %s ",
                  in.GasInfo != nullptr ? in.GasInfo : "");

    const char* error = LastMatch(in.AlarmBits, kErrorAlarms, nullptr);
    const char* warning = LastMatch(in.AlarmBits, kWarningAlarms, nullptr);
    if (in.Controller) {
        if (const char* valve = ValveWarning(in.ValveStatus, in.ValveMode)) {
            warning = valve;
        }
    }
    if (in.AlarmBits & kLatchedOpenAlarm.Bit) {
        warning = kLatchedOpenAlarm.Text;
    }

    // The separators let the scrolled text read on when its head follows its tail.
    if (error != nullptr) {
        std::snprintf(result.Text, sizeof result.Text, " %s ... %s ...", normal, error);
        result.BufferSelect = kErrorBuffer;
    } else if (warning != nullptr) {
        std::snprintf(result.Text, sizeof result.Text, " %s ... %s ...", normal, warning);
        result.BufferSelect = kWarningBuffer;
    } else {
        std::snprintf(result.Text, sizeof result.Text, in.Logging ? " %s ... " : "%s", normal);
        result.BufferSelect = kNormalBuffer;
    }
}

const char* NotConnectedError(const InformationInputs& in) {
    if (in.Recovering) {
        return kRecoveringText;
    }
    if (in.SerialErrors & kSerialErrorTimeout) {
        return kTimeoutText;
    }
    if (in.SerialErrors & kSerialErrorChecksum) {
        return kChecksumText;
    }
    return in.ConnectFailed ? kNotConnectedText : nullptr;
}

// The smallest client height at which the labels' font is still legible.
int MinimumClientHeight() {
    const int scale = (kMinLabelFontHeight * 100 + kLabelPercent - 1) / kLabelPercent;
    return ThisIsController ? (scale * kControllerScaleDivisor + kControllerScalePercent - 1) /
                                  kControllerScalePercent
                            : scale;
}

// The width at which the menu bar shows every item in one row, laid out as the menu bar
// itself lays them out.
int MenuBarFullWidth(const QMenuBar* bar) {
    const QStyle* style = bar->style();
    const int spacing = style->pixelMetric(QStyle::PM_MenuBarItemSpacing, nullptr, bar);
    int width = 2 * (style->pixelMetric(QStyle::PM_MenuBarHMargin, nullptr, bar) +
                     style->pixelMetric(QStyle::PM_MenuBarPanelWidth, nullptr, bar));
    for (QAction* action : bar->actions()) {
        if (!action->isVisible()) {
            continue;
        }
        QStyleOptionMenuItem option;
        option.initFrom(bar);
        option.menuItemType = QStyleOptionMenuItem::Normal;
        option.text = action->text();
        const QSize text =
            bar->fontMetrics().size(Qt::TextSingleLine | Qt::TextShowMnemonic, action->text());
        width +=
            style->sizeFromContents(QStyle::CT_MenuBarItem, &option, text, bar).width() + spacing;
    }
    return width;
}

// Shrunk further, the menu would collapse and the texts would be cut.
void KeepMinimumSize(WindowHandle window) {
    auto* mainWindow = qobject_cast<QMainWindow*>(window);
    if (mainWindow == nullptr) {
        return;
    }
    const int aboveClient = mainWindow->height() - GetClientSize(window).height();
    const QSize minimum(MenuBarFullWidth(mainWindow->menuBar()),
                        aboveClient + MinimumClientHeight());
    if (mainWindow->minimumSize() != minimum) {
        mainWindow->setMinimumSize(minimum);
    }
}

// The outer width that makes the client area the digits' width plus both margins.
int WindowWidthForDigits(const WindowRect& window, QSize client) {
    return window.Width() - client.width() + FlowDigitRect.Right + kDigitMargin;
}

}  // namespace

InformationInputs CurrentInformationInputs() {
    InformationInputs in;
    in.Simulated = ThreadParams.SimulatedMode != 0;
    in.Connected = ThreadParams.Connected != 0;
    in.ConnectFailed = ThreadParams.ConnectFailed != 0;
    in.Recovering = TryingToRecoverFromSerialError != 0;
    in.WatchedPort = WatchedPort().c_str();
    in.Controller = ThisIsController != 0;
    in.Logging = LoggingActive != 0;
    in.SerialErrors = SerialPortErrors;
    in.AlarmBits = SystemState.AlarmBits;
    in.ValveStatus = SystemState.ValveStatus;
    in.ValveMode = MFC_Mode;
    in.GasInfo = GasInfo;
    in.ConnectFailure = DeliveredConnectFailure().Text.c_str();
    return in;
}

InformationText ComposeInformationText(const InformationInputs& in) {
    InformationText result;
    if (in.Simulated) {
        CopyText(result.Text, kSimulatedText);
    } else if (in.Connected) {
        ComposeConnected(in, result);
    } else if (!in.Recovering && in.WatchedPort[0] != '\0') {
        std::snprintf(result.Text, sizeof result.Text, "%s %s ...", kWatchingText, in.WatchedPort);
        result.BufferSelect = kErrorBuffer;
    } else if (const char* error = NotConnectedError(in)) {
        // A failed connection says why.
        if (error == kNotConnectedText && in.ConnectFailure[0] != '\0') {
            std::snprintf(result.Text, sizeof result.Text, "%s: %s", error, in.ConnectFailure);
        } else {
            CopyText(result.Text, error);
        }
        result.BufferSelect = kErrorBuffer;
    } else {
        CopyText(result.Text, kHowToConnectText);
    }
    return result;
}

QRgb InformationColour(int bufferSelect) {
    switch (bufferSelect) {
        case kErrorBuffer:
            return kErrorBackgroundColour;
        case kWarningBuffer:
            return kWarningBackgroundColour;
        default:
            return kNormalBackgroundColour;
    }
}

void AdjustLabelAndDigitWindows(WindowHandle window) {
    const int clientHeight = GetClientSize(window).height();
    const int scale = ThisIsController
                          ? clientHeight * kControllerScalePercent / kControllerScaleDivisor
                          : clientHeight;
    int info = scale * kInfoPercent / 100;
    int label = scale * kLabelPercent / 100;
    int digits = scale * kDigitPercent / 100;

    const QString sample =
        QString::fromLatin1(ShowFlowDisplayInUnits ? FlowFormatBuff : kPercentSample);
    int width = MeasureTextWidth(MakeDisplayFont(digits), sample);
    while (width + kScreenFitMargin >= ScreenWidth && digits > kMinDigitHeight) {
        digits = digits * kShrinkPercent / 100;
        label = label * kShrinkPercent / 100;
        info = info * kShrinkPercent / 100;
        width = MeasureTextWidth(MakeDisplayFont(digits), sample);
    }

    BigDigitFontHeight = digits;
    LabelFontHeight = label;
    InfoWinFontHeight = info;

    const int right = width + kDigitMargin;
    InfoWinRect = {0, 0, width, info};
    FlowLabelRect = {kDigitMargin, info, right, info + label};
    FlowDigitRect = {kDigitMargin, info + label, right, info + label + digits};
    if (ThisIsController) {
        const int y = info + label + digits;
        SetPointLabelRect = {kDigitMargin, y, right, y + label};
        SetPointDigitRect = {kDigitMargin, y + label, right, y + label + digits};
    } else {
        SetPointLabelRect = SetPointDigitRect = WindowRect{};
    }
}

void AdjustMainWindowWidth(WindowHandle window) {
    WindowRect frame;
    if (!GetWindowRect(window, &frame)) {
        return;
    }
    KeepMinimumSize(window);
    const QSize client = GetClientSize(window);
    const int width = WindowWidthForDigits(frame, client);
    InfoWinRect = {0, InfoWinRect.Top, client.width(), InfoWinRect.Bottom};
    // The width follows the height, so a tall window would run off the screen: its height is
    // cut to the screen below its top (the width follows on the next size), and what still
    // lies off the screen is moved onto it.
    const QRect area = ScreenAreaAt(ToQRect(frame).center());
    const int room = std::max(area.bottom() + 1 - std::max(frame.Top, area.top()),
                              qobject_cast<QWidget*>(window)->minimumHeight());
    const QRect wanted(frame.Left, frame.Top, width, std::min(frame.Height(), room));
    const QRect placed = FitInside(wanted, area);
    if (placed != ToQRect(frame)) {
        MoveWindow(window, placed.left(), placed.top(), placed.width(), placed.height());
        InvalidateWindow(window);
    }
    KeepWindowsClearOfDigits(window, ToQRect(FlowLabelRect)
                                         .united(ToQRect(FlowDigitRect))
                                         .united(ToQRect(SetPointLabelRect))
                                         .united(ToQRect(SetPointDigitRect)));
}

void AdjustMainWindowSize(WindowHandle window) {
    WindowRect frame;
    if (!GetWindowRect(window, &frame)) {
        return;
    }
    const QSize client = GetClientSize(window);
    const int width = WindowWidthForDigits(frame, client);
    int height = frame.Height();
    if (ThisIsController) {
        height += client.height() * kSetPointRowsPercent / 100;
    }
    if (UserWinHeight != kNotSet) {
        height = UserWinHeight;
    }
    if (WinStartX == kNotSet) {
        WinStartX = frame.Left;
    }
    if (WinStartY == kNotSet) {
        WinStartY = frame.Top;
    }
    MoveWindow(window, WinStartX, WinStartY, width, height);
    InvalidateWindow(window);
}

SetPointWindowUpdater SetSetPointWindowUpdater(SetPointWindowUpdater updater) {
    return std::exchange(SetPointUpdater, std::move(updater));
}

void UpdateDisplay(DeviceContext dc) {
    if (dc.Canvas == nullptr || dc.Canvas->isNull()) {
        return;
    }
    const bool inUnits = ShowFlowDisplayInUnits != 0;
    char flowLabel[kLabelTextSize];
    if (inUnits) {
        std::snprintf(flowLabel, sizeof flowLabel, "Flow (%s)", GasUnits);
    } else {
        std::snprintf(flowLabel, sizeof flowLabel, "Flow %%FS");
    }
    const int places = inUnits ? NumFlowDecimalPlaces : kPercentDecimalPlaces;
    const auto shownValue = [inUnits](float percent) {
        return inUnits ? percent * FullScaleFlow / 100.0f : percent;
    };
    DisplayContent content;
    content.CanvasSize = dc.Canvas->size();
    content.LabelFontHeight = LabelFontHeight;
    content.DigitFontHeight = BigDigitFontHeight;
    // Every board state is a good reading: the digits are live again.
    DigitsLive = true;
    content.Elements[kFlowLabel] = {FlowLabelRect, flowLabel, kLabelTextColour};
    content.Elements[kFlowDigits] = {FlowDigitRect, Digits(shownValue(SystemState.Flow), places),
                                     kFlowDigitColour};

    if (ThisIsController) {
        const char* source = SetpointMode == 2 ? "Digital" : "Analog";
        char label[kLabelTextSize];
        if (inUnits) {
            std::snprintf(label, sizeof label, "%s SetPoint (%s)", source, GasUnits);
        } else {
            std::snprintf(label, sizeof label, "%s SetPoint %%FS", source);
        }
        content.Elements[kSetPointLabel] = {SetPointLabelRect, label, kLabelTextColour};

        const float setpoint = SystemState.SetPoint;
        if (SetPointDlgActive &&
            (setpoint != LastSetpoint || std::isnan(setpoint) || std::isnan(LastSetpoint))) {
            LastSetpoint = setpoint;
            if (SetPointUpdater) {
                SetPointUpdater(setpoint);
            }
        }
        content.Elements[kSetPointDigits] = {
            SetPointDigitRect, Digits(shownValue(setpoint), places), kSetPointDigitColour};
    }
    ShowDisplay(dc, content);

    if (TotalizerWin != nullptr) {
        const float total = SystemState.TotalizedFlow * FullScaleFlow * GasTimeFactor;
        PostMessage(TotalizerWin, MSG_TOTALIZER_VALUE, 0, FloatToLParam(total));
    }
}

void UpdateInformationWindow(DeviceContext dc) {
    WindowHandle window = dc.Widget != nullptr ? dc.Widget->window() : nullptr;
    KillTimer(window, TIMER_INFO_AREA);

    const InformationInputs inputs = CurrentInformationInputs();
    const InformationText info = ComposeInformationText(inputs);
    BufferSelect = info.BufferSelect;
    const int width = InfoWinRect.Width();
    const int height = InfoWinRect.Height();

    if (dc.Canvas != nullptr && !dc.Canvas->isNull() && width > 0 && height > 0) {
        if (DigitsLive && !inputs.Simulated && (!inputs.Connected || inputs.Recovering)) {
            ShowDigitsStale(dc);
        }
        KeepStripToolTip(dc.Widget);
        TextDrawings& drawings = Drawings();
        // The composed text's separators and padding are for reading it as one line.
        const QString text = QString::fromLatin1(info.Text).simplified();
        StripContent content{text, drawings.StripShown.Lines, InformationColour(BufferSelect),
                             width, height};
        if (text != drawings.StripShown.Text || width != drawings.StripShown.Width ||
            height != drawings.StripShown.Height) {
            content.Lines = LayOutStripText(text, width, height);
        }
        const bool changed = drawings.Strip.isNull() || !(drawings.StripShown == content);
        if (changed) {
            DrawStrip(drawings.Strip, content);
            drawings.StripShown = content;
        }
        // Always onto the canvas, which a repaint may have filled meanwhile; the widget is asked
        // to show the strip again only when it changed (a repaint shows the whole canvas anyway).
        const QRect area = ToQRect(InfoWinRect);
        const bool canvasAsLeft = dc.Canvas->cacheKey() == drawings.CanvasKey;
        {
            QPainter painter(dc.Canvas);
            painter.setClipRect(area);
            painter.drawPixmap(area.topLeft(), drawings.Strip);
        }
        if (canvasAsLeft) {
            drawings.CanvasKey = dc.Canvas->cacheKey();  // the strip lies apart from the rest
        }
        if (changed && dc.Widget != nullptr) {
            dc.Widget->update(area);
        }
    }
    SetTimer(window, TIMER_INFO_AREA, kInfoAreaSlowMs, TimerProc);
}

StripLines LayOutStripText(const QString& text, int stripWidth, int stripHeight) {
    const int width = stripWidth - 2 * kStripMargin;
    const QFont whole = MakeDisplayFont(stripHeight);
    if (MeasureTextWidth(whole, text) <= width) {
        return {text, QString(), stripHeight};
    }
    const int lineHeight = stripHeight / 2;
    // A text a little too wide stays on one line in a smaller font, as long as that is still
    // larger than the two lines' would be.
    for (int height = stripHeight * width / std::max(MeasureTextWidth(whole, text), 1);
         height > lineHeight && height > 0; --height) {
        if (MeasureTextWidth(MakeDisplayFont(height), text) <= width) {
            return {text, QString(), height};
        }
    }
    if (lineHeight < kMinStripLineHeight) {
        return {Elided(whole, text, width), QString(), stripHeight};
    }
    const QFont half = MakeDisplayFont(lineHeight);
    const qsizetype end = FirstLineEnd(half, text, width);
    return {text.left(end).trimmed(), Elided(half, text.mid(end).trimmed(), width), lineHeight};
}

QString InformationStripText() {
    return Drawings().StripShown.Text;
}
