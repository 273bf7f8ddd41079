/*
 * Runs the log interval window as a window procedure over Qt widgets. The window widget and its
 * arrow controls turn paint, resize, close, key and click events into WM_ messages for
 * LogIntervalWndProc, which steps the arrows, recomputes the total, lays out, paints or posts to
 * the parent. All state sits in file globals tied to the one current window, LogIntervalWinHandle;
 * making a new window destroys the old one, and a destructor clears the globals only for itself.
 * The controls must exist before the first resize reaches LayOut, which reads every control
 * pointer. OK and CANCEL only post to ParentWindow and leave the closing to it.
 */
#include "windows/LogIntervalWin.h"

#include <QCloseEvent>
#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "app/AppState.h"
#include "app/FlowLog.h"
#include "app/MainWindow.h"
#include "platform/Dialogs.h"
#include "platform/Messages.h"
#include "platform/TextMetrics.h"
#include "platform/WindowGeometry.h"

namespace {

// Highest minute position. StepArrows would go on adding 1 up to 59, but SetPosition clamps here,
// so minutes stop at 5.
constexpr int kMinutesMax = 5;
constexpr int kSecondsMax = 59;
constexpr int kMsecRangeMax = 900;  // the arrows' own range; the steps stop at 750
constexpr int kMsecStep = 250;
constexpr int kMsecLastStepFrom = 749;  // up from here or below adds 250 (at most 750)
constexpr int kUnitLastStepFrom = 58;   // seconds and minutes: up from here or below adds 1
// Millisecond weights of a minute and a second in UpdateTotalTime's sum.
constexpr int kMsecPerMinute = 60000;
constexpr int kMsecPerSecond = 1000;
constexpr int kSecondsPerHour = 3600;
constexpr int kSecondsPerMinute = 60;
constexpr int kArrowWidth = 16;  // the arrows sit inside their field's right edge
constexpr int kFocusFrame = 2;   // the frame around arrows that have the keyboard focus
// Size of TotalTimeText; snprintf cuts a longer text to fit.
constexpr int kDurationTextSize = 96;

// Layout, in pixels of the window's font.
constexpr int kMargin = 10;  // "Total Time:" at (10, 10), its value at x = 10
// Left edge of every field. The unit labels are placed from the field width alone, not from this
// x.
constexpr int kFieldX = 50;
constexpr int kFieldExtraHeight = 8;  // field and button heights: text height + 8
constexpr int kButtonExtraWidth = 4;  // button width: " CANCEL " + 4
constexpr int kLineExtra = 18;        // line step: text height + 18
constexpr int kUnitLabelGap = 60;     // unit labels at field width + 60
constexpr int kButtonsGap = 28;       // buttons this far below the last field's text
constexpr int kOkX = 30;
constexpr int kCancelExtraX = 64;  // CANCEL at " CANCEL " width + 64
constexpr int kWindowExtraWidth = 30;
constexpr int kWindowExtraHeight = 10;
constexpr int kBesideMainRight = -40;  // placed at the main window's right edge - 40
constexpr int kBelowMainTop = 20;      // ... and its top + 20
// Start Log asks for (ScreenWidth / 20, ScreenHeight / 20), a third by a quarter of the screen;
// the window then places and sizes itself.
constexpr int kAskedPositionDivisor = 20;
constexpr int kAskedWidthDivisor = 3;
constexpr int kAskedHeightDivisor = 4;

// Its width, doubled, is the field width in LayOut.
constexpr const char* kFieldSample = "88888";
// Its width sets both the button width and CANCEL's x.
constexpr const char* kButtonSample = " CANCEL ";
constexpr const char* kTotalTimeLabel = "Total Time:";
constexpr const char* kMinutesLabel = "Minutes";
constexpr const char* kSecondsLabel = "Seconds";
constexpr const char* kMsecLabel = "mSec";

class LogIntervalWindow;
class UpDownControl;

// The one current window. IsLogIntervalWin compares against it, so messages for any other widget
// are dropped.
WindowHandle LogIntervalWinHandle = nullptr;
// Where OK, CANCEL and close post their messages, and the window LayOut places this one beside;
// set on each create.
WindowHandle ParentWindow = nullptr;
// Set by CreateControls and cleared by the current window's destructor.
QLineEdit* hwndMinuteDisplay = nullptr;
UpDownControl* hwndMinuteUpDown = nullptr;
QLineEdit* hwndSecDisplay = nullptr;
UpDownControl* hwndSecUpDown = nullptr;
QLineEdit* hwndMsecDisplay = nullptr;
UpDownControl* hwndMsecUpDown = nullptr;
QPushButton* hwndOkButton = nullptr;
QPushButton* hwndCancelButton = nullptr;
// Minutes, seconds and milliseconds summed at the last arrow step. It stays 0 until a step, and OK
// refuses 0.
int LogIntervalInMsec = 0;
// Label and text positions, stored by LayOut and read by Paint.
int TotalTimeLabelX, TotalTimeLabelY, TotalTimeTextX, TotalTimeTextY;
int MinutesTextX, MinutesTextY, SecondsTextX, SecondsTextY, MsecTextX, MsecTextY;
bool TotalTimeShown = false;  // the total time is drawn from the first arrow click on
// Filled by FormatLogDuration on each step and emptied on create.
char TotalTimeText[kDurationTextSize];

// Controls are named by their id in decimal, so 1020 becomes "1020".
QString IdName(int id) {
    return QString::number(id);
}

// Up/down arrows attached to a read-only field (their buddy) whose text they set. A click or an
// arrow key asks the window procedure for a step; the window decides and sets the position.
class UpDownControl : public QWidget {
  public:
    // The buddy must already exist: the constructor filters its keys and sets its text to "0"
    // through SetPosition.
    UpDownControl(QWidget* window, int id, int maximum, QLineEdit* buddy)
        : QWidget(window), id_(id), maximum_(maximum), buddy_(buddy) {
        setObjectName(IdName(id));
        setFocusPolicy(Qt::StrongFocus);
        auto* column = new QVBoxLayout(this);
        // The margins leave room for the focus frame that paintEvent draws around the arrows.
        column->setContentsMargins(kFocusFrame, kFocusFrame, kFocusFrame, kFocusFrame);
        column->setSpacing(0);
        column->addWidget(MakeArrow(Qt::UpArrow, QStringLiteral("up"), kArrowUp));
        column->addWidget(MakeArrow(Qt::DownArrow, QStringLiteral("down"), kArrowDown));
        // Up and Down pressed in the field step the arrows as if they had the focus.
        buddy_->installEventFilter(this);
        SetPosition(0);
    }

    int Position() const { return position_; }
    // Clamps to 0..maximum and shows the result in the buddy. For minutes, a step from 5 to 6
    // lands back on 5.
    void SetPosition(int position) {
        position_ = std::clamp(position, 0, maximum_);
        buddy_->setText(QString::number(position_));
    }
    // Sits at the right edge of its field, which keeps the rest.
    void AttachToBuddy() {
        // Reads the field's current rectangle, so LayOut must set the field's geometry first;
        // setting it afresh each time stops repeated layouts from shrinking it. With a field at x
        // 50 that is 80 wide, the arrows take x 114..129 and the field keeps 64.
        const QRect field = buddy_->geometry();
        setGeometry(field.right() + 1 - kArrowWidth, field.top(), kArrowWidth, field.height());
        buddy_->resize(std::max(0, field.width() - kArrowWidth), field.height());
    }

  protected:
    // Only Up and Down are taken; other keys go on to QWidget.
    void keyPressEvent(QKeyEvent* event) override {
        if (!ArrowKey(event)) {
            QWidget::keyPressEvent(event);
        }
    }
    // The arrows take the keys when they have the focus: a frame around them says so.
    void paintEvent(QPaintEvent*) override {
        // Without the focus nothing is drawn, so the white window shows through the margins.
        if (!hasFocus()) {
            return;
        }
        QPainter painter(this);
        // Insetting by half the pen width keeps the 2-pixel line inside the widget.
        const int inset = kFocusFrame / 2;
        painter.setPen(QPen(palette().color(QPalette::Highlight), kFocusFrame));
        painter.drawRect(rect().adjusted(inset, inset, -inset - 1, -inset - 1));
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Returning true eats Up and Down in the field; every other event goes through.
        if (watched == buddy_ && event->type() == QEvent::KeyPress) {
            return ArrowKey(static_cast<QKeyEvent*>(event));
        }
        return QWidget::eventFilter(watched, event);
    }

  private:
    QToolButton* MakeArrow(Qt::ArrowType arrow, const QString& name, intptr_t step) {
        auto* button = new QToolButton(this);
        button->setObjectName(name);
        button->setArrowType(arrow);
        // The buttons take no focus, so it stays on the control that draws the frame and handles
        // the keys.
        button->setFocusPolicy(Qt::NoFocus);
        // Ignored size hints let the two buttons share the narrow column evenly.
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        connect(button, &QToolButton::clicked, this, [this, step] { Notify(step); });
        return button;
    }
    bool ArrowKey(QKeyEvent* event) {
        if (event->key() == Qt::Key_Up) {
            Notify(kArrowUp);
            return true;
        }
        if (event->key() == Qt::Key_Down) {
            Notify(kArrowDown);
            return true;
        }
        return false;
    }
    void Notify(intptr_t step) {
        // The window procedure gets the id in wParam and +1 or -1 in lParam, and it, not the
        // control, moves the position.
        LogIntervalWndProc(window(), WM_NOTIFY, static_cast<uintptr_t>(id_), step);
    }

    int id_;
    int maximum_;
    QLineEdit* buddy_;
    int position_ = 0;
};

// The window's widget: white, with labels drawn by the window procedure.
class LogIntervalWindow : public QWidget {
  public:
    // A true child gives a plain child widget. Otherwise it is a top-level window with a title,
    // system menu and close button, and no minimise or maximise button.
    LogIntervalWindow(QWidget* owner, bool child)
        : QWidget(owner, child ? Qt::Widget
                               : Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                     Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
        // Autofill with the white palette paints the background before Paint draws the black
        // texts.
        setAutoFillBackground(true);
        QPalette white = palette();
        white.setColor(QPalette::Window, Qt::white);
        setPalette(white);
        setCursor(Qt::ArrowCursor);
    }
    ~LogIntervalWindow() override {
        // Only the current window clears the globals. An older window destroyed after a newer one
        // was made therefore leaves the newer one's pointers alone.
        if (LogIntervalWinHandle == this) {
            LogIntervalWinHandle = nullptr;
            hwndMinuteDisplay = hwndSecDisplay = hwndMsecDisplay = nullptr;
            hwndMinuteUpDown = hwndSecUpDown = hwndMsecUpDown = nullptr;
            hwndOkButton = hwndCancelButton = nullptr;
        }
    }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        // Every resize, the first included, lays everything out again through WM_SIZE.
        LogIntervalWndProc(this, WM_SIZE, 0,
                           PackClientSize(event->size().width(), event->size().height()));
    }
    void paintEvent(QPaintEvent*) override { LogIntervalWndProc(this, WM_PAINT, 0, 0); }
    void closeEvent(QCloseEvent* event) override {
        event->ignore();  // the window procedure decides who closes the window
        LogIntervalWndProc(this, WM_CLOSE, 0, 0);
    }
    // Escape is CANCEL, as in every dialog.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            LogIntervalWndProc(this, WM_COMMAND, IDC_LOG_INTERVAL_CANCEL, 0);
            return;
        }
        QWidget::keyPressEvent(event);
    }
    void changeEvent(QEvent* event) override {
        // On activation the millisecond arrows take the focus, so the arrow keys step milliseconds
        // first.
        if (event->type() == QEvent::ActivationChange && isActiveWindow() &&
            hwndMsecUpDown != nullptr) {
            hwndMsecUpDown->setFocus();
        }
        QWidget::changeEvent(event);
    }
};

bool IsLogIntervalWin(WindowHandle window) {
    // A null window never matches, even while no window is open.
    return window != nullptr && window == LogIntervalWinHandle;
}

QLineEdit* MakeField(QWidget* window, int id) {
    auto* field = new QLineEdit(window);
    field->setObjectName(IdName(id));
    // Read-only, so the arrows are the only way to change the text.
    field->setReadOnly(true);
    field->setAlignment(Qt::AlignCenter);
    field->setText(QStringLiteral("0"));
    return field;
}

QPushButton* MakeButton(QWidget* window, int id, const char* text) {
    auto* button = new QPushButton(QString::fromLatin1(text), window);
    button->setObjectName(IdName(id));
    // The click reaches the window procedure as WM_COMMAND, with the button id in wParam.
    QObject::connect(button, &QPushButton::clicked, window, [window, id] {
        LogIntervalWndProc(window, WM_COMMAND, static_cast<uintptr_t>(id), 0);
    });
    return button;
}

// Each field is made before its arrows, which take it as their buddy and set its text.
void CreateControls(QWidget* window) {
    hwndMinuteDisplay = MakeField(window, IDC_MINUTE_DISPLAY);
    hwndMinuteUpDown = new UpDownControl(window, IDC_MINUTE_UPDOWN, kMinutesMax, hwndMinuteDisplay);
    hwndSecDisplay = MakeField(window, IDC_SEC_DISPLAY);
    hwndSecUpDown = new UpDownControl(window, IDC_SEC_UPDOWN, kSecondsMax, hwndSecDisplay);
    hwndMsecDisplay = MakeField(window, IDC_MSEC_DISPLAY);
    hwndMsecUpDown = new UpDownControl(window, IDC_MSEC_UPDOWN, kMsecRangeMax, hwndMsecDisplay);
    hwndOkButton = MakeButton(window, IDC_LOG_INTERVAL_OK, "OK");
    hwndCancelButton = MakeButton(window, IDC_LOG_INTERVAL_CANCEL, "CANCEL");
}

// The window makes each step itself: milliseconds by 250 up to 750, seconds and minutes by 1
// (minutes stop at 5 by their range).
void StepArrows(int id, intptr_t step) {
    // An unknown id changes nothing, though UpdateTotalTime still runs afterwards.
    UpDownControl* arrows = id == IDC_MSEC_UPDOWN     ? hwndMsecUpDown
                            : id == IDC_SEC_UPDOWN    ? hwndSecUpDown
                            : id == IDC_MINUTE_UPDOWN ? hwndMinuteUpDown
                                                      : nullptr;
    if (arrows == nullptr) {
        return;
    }
    const int position = arrows->Position();
    const bool milliseconds = id == IDC_MSEC_UPDOWN;
    const int lastStepFrom = milliseconds ? kMsecLastStepFrom : kUnitLastStepFrom;
    const int size = milliseconds ? kMsecStep : 1;
    // Worked steps: milliseconds go from 500 up to 750; from 750, up stays put because 750 > 749;
    // from 250, down goes to 0. Seconds go from 58 up to 59, and from 59 up stays put.
    if (step > 0 && position <= lastStepFrom) {
        arrows->SetPosition(position + size);
    } else if (step < 0 && position > 0) {
        // Downward steps stop at 0. Milliseconds only ever hold multiples of 250, so they land on
        // 0 exactly.
        arrows->SetPosition(position - size);
    }
}

// Runs after every WM_NOTIFY, even when the step changed nothing, and from then on the total is
// drawn.
void UpdateTotalTime(QWidget* window) {
    // For 1 minute, 2 seconds and 250 ms: 60000 + 2000 + 250 = 62250.
    LogIntervalInMsec = hwndMinuteUpDown->Position() * kMsecPerMinute +
                        hwndSecUpDown->Position() * kMsecPerSecond + hwndMsecUpDown->Position();
    FormatLogDuration(TotalTimeText, sizeof TotalTimeText, LogIntervalInMsec);
    TotalTimeShown = true;
    window->update();
}

// Places the controls and the texts from the font's measures, then the window beside the main
// window.
void LayOut(QWidget* window) {
    const QFont font = window->font();
    const int w5 = MeasureTextWidth(font, QString::fromLatin1(kFieldSample));
    const int h5 = QFontMetrics(font).height();
    const int bw = MeasureTextWidth(font, QString::fromLatin1(kButtonSample));
    const int bh = h5;
    const int fieldWidth = 2 * w5;
    const int fieldHeight = h5 + kFieldExtraHeight;
    const int buttonWidth = bw + kButtonExtraWidth;
    const int buttonHeight = bh + kFieldExtraHeight;
    // With a 16-pixel line: s = 34, the rows sit at 58, 92 and 126, the buttons at 170 and 24
    // high, and the window is 228 high.
    const int s = h5 + kLineExtra;

    TotalTimeLabelX = kMargin;
    TotalTimeLabelY = kMargin;
    TotalTimeTextX = kMargin;
    TotalTimeTextY = s;

    // The first field line sits below the total time's text line.
    const int y1 = s + h5 + kFieldExtraHeight;
    const struct {
        QLineEdit* Field;
        UpDownControl* Arrows;
        int* LabelX;
        int* LabelY;
        int Y;
    } rows[] = {{hwndMinuteDisplay, hwndMinuteUpDown, &MinutesTextX, &MinutesTextY, y1},
                {hwndSecDisplay, hwndSecUpDown, &SecondsTextX, &SecondsTextY, y1 + s},
                {hwndMsecDisplay, hwndMsecUpDown, &MsecTextX, &MsecTextY, y1 + 2 * s}};
    for (const auto& row : rows) {
        row.Field->setGeometry(kFieldX, row.Y, fieldWidth, fieldHeight);
        // Called after the field's setGeometry, because the arrows carve their rectangle out of
        // the field's.
        row.Arrows->AttachToBuddy();
        *row.LabelX = fieldWidth + kUnitLabelGap;
        *row.LabelY = row.Y;
    }

    const int yb = y1 + 2 * s + h5 + kButtonsGap;
    hwndOkButton->setGeometry(kOkX, yb, buttonWidth, buttonHeight);
    // CANCEL's left edge is bw + 64, and the window width adds CANCEL's width and 30 to that, so
    // both follow the font.
    hwndCancelButton->setGeometry(bw + kCancelExtraX, yb, buttonWidth, buttonHeight);

    WindowRect main;
    // If the parent's rectangle cannot be had, the window keeps the asked position and size.
    if (GetWindowRect(ParentWindow, &main)) {
        const int x = main.Right + kBesideMainRight;
        const int y = main.Top + kBelowMainTop;
        const int width = bw + kCancelExtraX + buttonWidth + kWindowExtraWidth;
        const int height = yb + 2 * buttonHeight + kWindowExtraHeight;
        WindowRect now;
        GetWindowRect(window, &now);
        // A move brings a resize back through WM_SIZE; only a window not yet at the wanted place
        // and size queues another move.
        if (now.Left != x || now.Top != y || now.Width() != width || now.Height() != height) {
            // Applied from the event loop: Qt does not take a resize from inside its own.
            QMetaObject::invokeMethod(
                window,
                [window, x, y, width, height] {
                    MoveWindow(window, x, y, width, height);
                    KeepOnScreen(window);
                },
                Qt::QueuedConnection);
        }
    }
    // Every layout hands the focus back to the millisecond arrows.
    hwndMsecUpDown->setFocus();
}

void Paint(QWidget* window) {
    QPainter painter(window);
    painter.setFont(window->font());
    painter.setPen(Qt::black);
    const int lineHeight = QFontMetrics(window->font()).height();
    // Each text gets a one-line box as wide as the window, starting at its x.
    const auto text = [&](int x, int y, const char* label) {
        painter.drawText(QRect(x, y, window->width(), lineHeight),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                         QString::fromLatin1(label));
    };
    text(MinutesTextX, MinutesTextY, kMinutesLabel);
    text(SecondsTextX, SecondsTextY, kSecondsLabel);
    text(MsecTextX, MsecTextY, kMsecLabel);
    text(TotalTimeLabelX, TotalTimeLabelY, kTotalTimeLabel);
    // The total appears only after this window's first arrow step.
    if (TotalTimeShown) {
        text(TotalTimeTextX, TotalTimeTextY, TotalTimeText);
    }
}

void OnOk(WindowHandle window) {
    // A zero interval posts nothing and leaves the window open behind a box.
    if (LogIntervalInMsec == 0) {
        MessageBox(window, "Log Interval Not Set", "Log Setup Error", MB_OK);
        return;
    }
    // The interval in milliseconds travels in lParam. The window stays open here.
    PostMessage(ParentWindow, MSG_LOG_INTERVAL_SET, 0, LogIntervalInMsec);
}

}  // namespace

void FormatLogDuration(char* out, size_t size, int intervalMs) {
    // The product is 64-bit because milliseconds times kMaxLogRows can exceed int. Worked: a
    // product of 3725000 ms gives 3725 s, shown as 1 hour, 2 minutes and 5 sec.
    const int64_t seconds = static_cast<int64_t>(intervalMs) * kMaxLogRows / kMsecPerSecond;
    std::snprintf(out, size, "%d Hours, %d Minutes, %d Sec      ",
                  static_cast<int>(seconds / kSecondsPerHour),
                  static_cast<int>(seconds / kSecondsPerMinute % kSecondsPerMinute),
                  static_cast<int>(seconds % kSecondsPerMinute));
}

WindowHandle CreateLogIntervalWin(WindowHandle parent, int child, const char* title, int x, int y,
                                  int width, int height) {
    if (LogIntervalWinHandle != nullptr) {
        DestroyWindow(LogIntervalWinHandle);  // one log interval window at a time
    }
    // State from a previous window is reset before the new one exists, so its first paint shows no
    // total.
    ParentWindow = parent;
    LogIntervalInMsec = 0;
    TotalTimeShown = false;
    TotalTimeText[0] = '\0';
    auto* window = new LogIntervalWindow(qobject_cast<QWidget*>(parent), child != 0);
    // Set before the controls and the first resize, since IsLogIntervalWin lets only this handle
    // through.
    LogIntervalWinHandle = window;
    window->setWindowTitle(QString::fromLocal8Bit(title != nullptr ? title : ""));
    CreateControls(window);
    // The asked geometry holds only until LayOut, on the resize event, places and sizes the window
    // beside the parent.
    window->setGeometry(x, y, width, height);
    window->show();
    return window;
}

intptr_t LogIntervalWndProc(WindowHandle window, uint32_t message, uintptr_t wParam,
                            intptr_t lParam) {
    // Messages for any window other than the current one return 0 untouched.
    if (!IsLogIntervalWin(window)) {
        return 0;
    }
    auto* widget = static_cast<QWidget*>(window);
    switch (message) {
        case WM_NOTIFY:
            // wParam carries the arrows' id and lParam the step.
            StepArrows(static_cast<int>(wParam), lParam);
            UpdateTotalTime(widget);
            break;
        case WM_COMMAND:
            if (wParam == IDC_LOG_INTERVAL_OK) {
                OnOk(window);
            } else if (wParam == IDC_LOG_INTERVAL_CANCEL) {
                // CANCEL leaves the window open; the parent gets the cancel message.
                PostMessage(ParentWindow, MSG_LOG_INTERVAL_CANCELLED, 0, 0);
            }
            break;
        case WM_SIZE:
            LayOut(widget);
            break;
        case WM_PAINT:
            Paint(widget);
            break;
        case WM_CLOSE:
            // Closing it is cancelling it: the main window forgets it and closes it.
            if (!PostMessage(ParentWindow, MSG_LOG_INTERVAL_CANCELLED, 0, 0)) {
                DestroyWindow(window);
            }
            break;
        default:
            break;
    }
    return 0;
}

void OnStartLogCommand(WindowHandle mainWindow) {
    // A window that is still the current one is brought forward instead of a second being made. A
    // stale LogIntervalWin fails the check, and a new window replaces it.
    if (IsLogIntervalWin(LogIntervalWin)) {
        auto* open = static_cast<QWidget*>(LogIntervalWin);
        open->raise();
        open->activateWindow();
        return;
    }
    // On a 1920×1080 screen, the window is asked for at (96, 54), 640 by 270, before LayOut moves
    // and resizes it.
    LogIntervalWin = CreateLogIntervalWin(
        mainWindow, 0, "Select Log Interval", ScreenWidth / kAskedPositionDivisor,
        ScreenHeight / kAskedPositionDivisor, ScreenWidth / kAskedWidthDivisor,
        ScreenHeight / kAskedHeightDivisor);
}
