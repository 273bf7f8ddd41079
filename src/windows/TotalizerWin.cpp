#include "windows/TotalizerWin.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QWidget>
#include <cstdio>

#include "app/AppState.h"
#include "app/LegacyAppDisplay.h"
#include "app/MainWindow.h"
#include "app/WindowPlacement.h"
#include "app/WindowUtils.h"
#include "link/Commands.h"
#include "platform/Messages.h"
#include "platform/TextMetrics.h"
#include "platform/WindowGeometry.h"

WindowRect TotalizerDigitRect;
WindowRect TotalizerResetRect;

namespace {

constexpr int kDigitHeightPercent = 78;
constexpr int kButtonHeightPercent = 18;
constexpr int kShrinkPercent = 98;  // the digits shrink in 2 % steps until they fit the screen
constexpr int kMinimumFontHeight = 1;
constexpr const char* kButtonSizingText = "  RESET  ";
constexpr const char* kButtonText = " RESET ";
// Sizes the digits before the first full scale has given the totalizer its format.
constexpr const char* kDefaultTotalizerSample = "888888888";
constexpr int kButtonBorder = 3;        // the button face reaches this far beyond its text
constexpr int kButtonCornerRadius = 5;  // corners rounded with 10 x 10 ellipses
constexpr int kTitleSize = kWindowTitleSize + 16;
constexpr int kNumberTextSize = 64;
constexpr int kWordBits = 16;  // a click position packs x and y as two 16-bit words
constexpr intptr_t kWordMask = 0xFFFF;

const QColor kDigitColour(255, 0, 0);
const QColor kBackgroundColour(0, 0, 0);
const QColor ButtonBrush(0x9B, 0x9B, 0x9B);
const QPen ButtonBorderPen(QColor(0, 0, 0), kButtonBorder);
const QColor kButtonTextColour(0, 0, 0);

WindowHandle TotalizerWinHandle = nullptr;
WindowHandle ParentWindow = nullptr;
QFont TotalizerDigitFont;
QFont ButtonFont;
// The sizing text the digits were last sized for: a new full scale brings a new one.
QString SizedSample;

// The totalizer widget: keeps the off-screen picture of the digits and hands every event to
// TotalizerWndProc.
class TotalizerWindow : public QWidget {
  public:
    TotalizerWindow(QWidget* owner, bool child) : QWidget(owner, child ? Qt::Widget : Qt::Window) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setCursor(Qt::ArrowCursor);
        if (!child) {
            setWindowFlag(Qt::WindowMinimizeButtonHint, false);
        }
    }
    ~TotalizerWindow() override {
        if (TotalizerWinHandle == this) {
            TotalizerWinHandle = nullptr;
        }
    }

    QPixmap Canvas;

  protected:
    bool event(QEvent* event) override {
        if (const PostedMessageEvent* posted = AsPostedMessage(event)) {
            TotalizerWndProc(this, posted->Message, posted->WParam, posted->LParam);
            return true;
        }
        return QWidget::event(event);
    }
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.drawPixmap(event->rect(), Canvas, event->rect());
        painter.end();
        TotalizerWndProc(this, WM_PAINT, 0, 0);
    }
    void resizeEvent(QResizeEvent* event) override {
        TotalizerWndProc(this, WM_SIZE, 0,
                         PackClientSize(event->size().width(), event->size().height()));
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            const QPoint at = event->position().toPoint();
            TotalizerWndProc(this, WM_LBUTTONDOWN, 0, PackClientSize(at.x(), at.y()));
        }
    }
    void closeEvent(QCloseEvent* event) override {
        event->ignore();  // TotalizerWndProc destroys the window itself
        TotalizerWndProc(this, WM_CLOSE, 0, 0);
    }
};

TotalizerWindow* FindTotalizer(WindowHandle window) {
    return window != nullptr && window == TotalizerWinHandle ? static_cast<TotalizerWindow*>(window)
                                                             : nullptr;
}

bool Contains(const WindowRect& rect, int x, int y) {
    return x >= rect.Left && x < rect.Right && y >= rect.Top && y < rect.Bottom;
}

QString CurrentSample() {
    return QString::fromLatin1(TotalizerFormatBuff[0] != '\0' ? TotalizerFormatBuff
                                                              : kDefaultTotalizerSample);
}

// Fonts and rectangles from the client height.
void AdjustDigitWindow(const TotalizerWindow& window) {
    const int clientHeight = window.height();
    int digitHeight = clientHeight * kDigitHeightPercent / 100;
    int buttonHeight = clientHeight * kButtonHeightPercent / 100;
    const QString sample = CurrentSample();
    SizedSample = sample;
    int digitWidth = MeasureTextWidth(MakeDisplayFont(digitHeight), sample);
    // The window's width follows the digits: with its frame it must fit the screen.
    const int frameWidth = window.frameGeometry().width() - window.width();
    while (frameWidth + digitWidth > ScreenWidth && digitHeight > kMinimumFontHeight) {
        digitHeight = digitHeight * kShrinkPercent / 100;
        buttonHeight = buttonHeight * kShrinkPercent / 100;
        digitWidth = MeasureTextWidth(MakeDisplayFont(digitHeight), sample);
    }
    TotalizerDigitFont = MakeDisplayFont(digitHeight);
    ButtonFont = MakeDisplayFont(buttonHeight);
    const int buttonWidth = MeasureTextWidth(ButtonFont, QString::fromLatin1(kButtonSizingText));

    TotalizerDigitRect = {0, 0, digitWidth, digitHeight};
    const int x0 = digitWidth / 2 - buttonWidth / 2;
    TotalizerResetRect = {x0, digitHeight, x0 + buttonWidth, digitHeight + buttonHeight};
}

// The window's width follows the digits; its position and height stay.
void AdjustTotalizerWindowSize(WindowHandle window) {
    WindowRect outer;
    if (FindTotalizer(window) == nullptr || !GetWindowRect(window, &outer)) {
        return;
    }
    const int frameWidth = outer.Width() - static_cast<QWidget*>(window)->width();
    const int width = frameWidth + TotalizerDigitRect.Right;
    if (width != outer.Width()) {
        MoveWindow(window, outer.Left, outer.Top, width, outer.Height());
        KeepOnScreen(window);  // grown at its place, it may reach past the screen's edge
    }
}

// Sizes the digits and the button for the window's height and the current format; the width
// follows from the event loop: Qt does not take a resize from inside its own resize handling.
void Relayout(TotalizerWindow& window) {
    window.Canvas.fill(kBackgroundColour);
    AdjustDigitWindow(window);
    QMetaObject::invokeMethod(
        &window,
        [handle = static_cast<WindowHandle>(&window)] { AdjustTotalizerWindowSize(handle); },
        Qt::QueuedConnection);
}

void OnSize(TotalizerWindow& window) {
    window.Canvas = QPixmap(window.size());
    Relayout(window);
}

void PaintButton(TotalizerWindow& window) {
    const QRect text = ToQRect(TotalizerResetRect);
    QPainter painter(&window);
    painter.setClipRect(text);
    painter.setPen(ButtonBorderPen);
    painter.setBrush(ButtonBrush);
    painter.drawRoundedRect(
        text.adjusted(-kButtonBorder, -kButtonBorder, kButtonBorder, kButtonBorder),
        kButtonCornerRadius, kButtonCornerRadius);
    painter.setFont(ButtonFont);
    painter.setPen(kButtonTextColour);
    painter.drawText(text, Qt::AlignCenter | Qt::TextSingleLine, QString::fromLatin1(kButtonText));
}

// The digit font, or a smaller one when the text is wider than the digit area: a total grows
// without bound and may outgrow the widest text its format foresaw.
QFont FontThatFits(const QString& text) {
    QFont font = TotalizerDigitFont;
    int height = TotalizerDigitRect.Height();
    while (MeasureTextWidth(font, text) > TotalizerDigitRect.Width() &&
           height > kMinimumFontHeight) {
        height = height * kShrinkPercent / 100;
        font = MakeDisplayFont(height);
    }
    return font;
}

// The total with the totalizer's decimals, right-aligned in the digit area. All its characters
// are shown: cutting its text would show a smaller number.
void ShowTotal(TotalizerWindow& window, float total) {
    if (window.Canvas.isNull()) {
        return;
    }
    if (CurrentSample() != SizedSample) {
        // A new full scale's format: the digits are sized for it, the button moves with them.
        Relayout(window);
        window.update();
    }
    char text[kNumberTextSize];
    const int length = FormatFixed(total, NumTotalizerDecimalPlaces, text, sizeof text);
    const QString shown = QString::fromLatin1(text, length);
    const QRect digits = ToQRect(TotalizerDigitRect);
    {
        QPainter painter(&window.Canvas);
        painter.setClipRect(digits);
        painter.fillRect(digits, kBackgroundColour);
        painter.setFont(FontThatFits(shown));
        painter.setPen(kDigitColour);
        painter.drawText(digits, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }
    window.update(digits);
}

void ForgetTotalizer() {
    TotalizerWin = nullptr;
    TotalizerWinX = TotalizerWinY = TotalizerWinWidth = TotalizerWinHeight = kNoSavedPosition;
}

void FormatTitle(char (&title)[kTitleSize]) {
    std::snprintf(title, sizeof title, "%s Total Flow", WindowTitle);
}

}  // namespace

WindowHandle CreateTotalizerWin(WindowHandle parent, int child, const char* title, int x, int y,
                                int width, int height) {
    ParentWindow = parent;
    ScreenWidth = ScreenWidthPixels();
    ScreenHeight = ScreenHeightPixels();
    WinBorderWidth = FrameBorderWidth();
    WinBorderHeight = FrameBorderHeight();
    if (TotalizerWinHandle != nullptr) {
        DestroyWindow(TotalizerWinHandle);  // one totalizer window at a time
    }
    auto* window = new TotalizerWindow(qobject_cast<QWidget*>(parent), child != 0);
    TotalizerWinHandle = window;
    SetWindowText(window, title != nullptr ? title : "");
    window->show();
    MoveWindow(window, x, y, width, height);
    KeepOnScreen(window);
    return window;
}

intptr_t TotalizerWndProc(WindowHandle window, uint32_t message, uintptr_t, intptr_t lParam) {
    TotalizerWindow* totalizer = FindTotalizer(window);
    if (totalizer == nullptr) {
        return 0;
    }
    switch (message) {
        case MSG_TOTALIZER_VALUE:
            ShowTotal(*totalizer, LParamToFloat(lParam));
            break;
        case WM_PAINT:
            PaintButton(*totalizer);
            break;
        case WM_SIZE:
            OnSize(*totalizer);
            break;
        case WM_LBUTTONDOWN: {
            const auto x = static_cast<int16_t>(lParam & kWordMask);
            const auto y = static_cast<int16_t>((lParam >> kWordBits) & kWordMask);
            if (Contains(TotalizerResetRect, x, y)) {
                PostMessage(ParentWindow, MSG_TOTALIZER_RESET, 0, 0);
            }
            break;
        }
        case WM_CLOSE:
            PostMessage(ParentWindow, MSG_TOTALIZER_CLOSED, 0, 0);
            TotalizerWinHandle = nullptr;
            DestroyWindow(totalizer);
            break;
        default:
            break;
    }
    return 0;
}

void CreateTheTotalizerWindowToMatchCurrentMainWinSize(WindowHandle mainWindow) {
    WindowRect main;
    if (!GetWindowRect(mainWindow, &main)) {
        return;
    }
    const int frameHeight = main.Height() - GetClientSize(mainWindow).height();
    char title[kTitleSize];
    FormatTitle(title);
    TotalizerWin = CreateTotalizerWin(mainWindow, 0, title, main.Left, main.Top, main.Width(),
                                      frameHeight + FlowDigitRect.Height());
    PlaceNewWindow(TotalizerWin, mainWindow);
}

void OnTotalizerCommand(WindowHandle mainWindow) {
    if (TotalizerWin != nullptr) {
        DestroyWindow(TotalizerWin);
        if (TotalizerWinHandle == TotalizerWin) {
            TotalizerWinHandle = nullptr;
        }
        ForgetTotalizer();
        return;
    }
    if (TotalizerWinX == kNoSavedPosition) {
        CreateTheTotalizerWindowToMatchCurrentMainWinSize(mainWindow);
        return;
    }
    char title[kTitleSize];
    FormatTitle(title);
    TotalizerWin = CreateTotalizerWin(mainWindow, 0, title, TotalizerWinX, TotalizerWinY,
                                      TotalizerWinWidth, TotalizerWinHeight);
    KeepClearOfDigits(TotalizerWin, mainWindow);
}

void OnTotalizerClosed() {
    ForgetTotalizer();
}

void OnTotalizerReset() {
    EnqueueThreadMsg(REQ_TEXT_COMMAND, CMD_RESET_TOTALIZER, MSG_IGNORED_REPLY, FMT_TEXT,
                     IgnoreResult);
}
