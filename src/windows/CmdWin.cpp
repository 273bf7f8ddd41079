#include "windows/CmdWin.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStringList>
#include <QTextCursor>
#include <cstdio>
#include <optional>

#include "platform/InstrumentText.h"
#include "platform/Messages.h"
#include "platform/TextMetrics.h"
#include "platform/WindowGeometry.h"

namespace {

constexpr int kEntryPadding = 4;                // entry height above the font's
constexpr int kEntryGap = 5;                    // between the measured prompt and the entry
constexpr const char* kPromptSample = "CMD: ";  // measured with its trailing blank

class CmdWinWidget;

// Module state: one command window at a time.
CmdWinWidget* CmdWinHandle = nullptr;
WindowHandle ParentWindow = nullptr;
QPlainTextEdit* hwndOutput = nullptr;
QPlainTextEdit* hwndCmdEntry = nullptr;
int FontHeight = 0;
int CmdEntryWinHeight = 0;
// The line just entered (or the refusal text). The main window reads the command from here
// through the pointer it is posted, so the buffer lives as long as the program.
char CmdLineStr[kCmdLineSize] = {};
// The pane's text as it was appended, line breaks as they came.
std::string PaneText;

void CmdWinSize(int width, int height);
void CmdEntryChanged();
void CloseCmdWin();

// The window shell: hands its events to the functions below.
class CmdWinWidget : public QFrame {
  public:
    CmdWinWidget(QWidget* parent, bool child) : QFrame(parent, child ? Qt::Widget : Qt::Window) {
        if (child) {
            setFrameStyle(QFrame::Panel | QFrame::Raised);
        }
        QPalette background = palette();
        background.setColor(QPalette::Window, Qt::white);
        setPalette(background);
        setAutoFillBackground(true);
    }
    ~CmdWinWidget() override {
        if (CmdWinHandle == this) {
            CmdWinHandle = nullptr;
            hwndOutput = nullptr;
            hwndCmdEntry = nullptr;
        }
    }
    CmdWinWidget(const CmdWinWidget&) = delete;
    CmdWinWidget& operator=(const CmdWinWidget&) = delete;

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QFrame::resizeEvent(event);
        if (CmdWinHandle == this) {
            CmdWinSize(contentsRect().width(), contentsRect().height());
        }
    }
    void paintEvent(QPaintEvent* event) override {
        QFrame::paintEvent(event);
        const QRect client = contentsRect();
        const QRect band(client.left(), client.bottom() + 1 - CmdEntryWinHeight, client.width(),
                         CmdEntryWinHeight);
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(Qt::black);
        painter.drawText(band, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         QString::fromLatin1(kCmdPrompt));
    }
    void closeEvent(QCloseEvent* event) override {
        event->accept();
        if (CmdWinHandle == this) {
            CloseCmdWin();
        }
    }
    void changeEvent(QEvent* event) override {
        QFrame::changeEvent(event);
        if (event->type() == QEvent::ActivationChange && isActiveWindow() && CmdWinHandle == this &&
            hwndCmdEntry != nullptr) {
            hwndCmdEntry->setFocus();
        }
    }
};

QPlainTextEdit* CreateEdit(QWidget* parent, int id) {
    auto* edit = new QPlainTextEdit(parent);
    edit->setObjectName(QString::number(id));
    edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    return edit;
}

void CmdWinSize(int width, int height) {
    const int promptWidth =
        MeasureTextWidth(CmdWinHandle->font(), QString::fromLatin1(kPromptSample));
    const QRect client = CmdWinHandle->contentsRect();
    const int entryTop = client.top() + height - CmdEntryWinHeight;
    hwndOutput->setGeometry(client.left(), client.top(), width, height - CmdEntryWinHeight);
    hwndCmdEntry->setGeometry(client.left() + promptWidth + kEntryGap, entryTop,
                              width - promptWidth - kEntryGap, CmdEntryWinHeight);
    hwndCmdEntry->setFocus();
}

void SetEntryText(const QString& text) {
    const QSignalBlocker quiet(hwndCmdEntry);
    hwndCmdEntry->setPlainText(text);
    hwndCmdEntry->moveCursor(QTextCursor::End);
}

// Takes one entered line: refused, or handed to the main window. False when the line does not
// fit the buffer; it is then not taken at all.
bool TakeCommandLine(QString line) {
    // Text pasted from elsewhere may end its lines in CR LF: the CR belongs to the line break.
    if (line.endsWith(QLatin1Char('\r'))) {
        line.chop(1);
    }
    const std::optional<QByteArray> instrumentBytes = ToInstrumentBytes(line);
    if (!instrumentBytes) {
        std::snprintf(CmdLineStr, sizeof CmdLineStr, "%.*s\r\n",
                      static_cast<int>(kNoByteForCharacter.size()), kNoByteForCharacter.data());
        AppendTextToOutputWindow(CmdLineStr);
        return true;
    }
    const QByteArray& bytes = *instrumentBytes;
    if (static_cast<size_t>(bytes.size()) > kCmdMaxLineChars) {
        char message[kCmdLineSize];
        std::snprintf(message, sizeof message, kCmdTooLongFormat, kCmdMaxLineChars);
        AppendTextToOutputWindow(message);
        return false;
    }
    // Whole, so that a pasted NUL or line break is seen, not cut off: either would send another
    // command than the one entered.
    if (const auto refusal = CommandRefusal(std::string_view(bytes.constData(), bytes.size()))) {
        std::snprintf(CmdLineStr, sizeof CmdLineStr, "%s\r\n", refusal->c_str());
        AppendTextToOutputWindow(CmdLineStr);
        return true;
    }
    std::snprintf(CmdLineStr, sizeof CmdLineStr, "%s\r\n", bytes.constData());
    AppendTextToOutputWindow(CmdLineStr);
    // The main window copies the command into the request queue when it handles the message.
    // Several lines can be entered before the event loop runs again (a paste, fast typing), so
    // this one is handed over now, before the buffer takes the next line; whatever else waits
    // for the main window keeps its turn in the event loop.
    if (ParentWindow != nullptr) {
        PostedMessageEvent command(MSG_USER_COMMAND, 0, reinterpret_cast<intptr_t>(CmdLineStr));
        QCoreApplication::sendEvent(ParentWindow, &command);
    }
    return true;
}

// A command is taken when the entry ends with a line break (Enter, or pasted text). Each line
// is its own command: the instrument answers one command per exchange.
void CmdEntryChanged() {
    const QString text = hwndCmdEntry->toPlainText();
    if (!text.endsWith(QLatin1Char('\n'))) {
        return;
    }
    QStringList lines = text.split(QLatin1Char('\n'));
    lines.removeLast();  // the empty rest after the final line break
    SetEntryText(QString());
    QPlainTextEdit* entry = hwndCmdEntry;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!TakeCommandLine(lines[i])) {
            // Left for the user to shorten, with the lines after it.
            if (hwndCmdEntry != nullptr) {
                SetEntryText(lines.mid(i).join(QLatin1Char('\n')));
            }
            break;
        }
    }
    if (hwndCmdEntry == entry && entry != nullptr) {
        entry->setFocus();
    }
}

void CloseCmdWin() {
    CmdWinWidget* window = CmdWinHandle;
    DestroyWindow(window);
    // Forget it now: the deletion itself waits for the event loop.
    CmdWinHandle = nullptr;
    hwndOutput = nullptr;
    hwndCmdEntry = nullptr;
    PostMessage(ParentWindow, MSG_CMD_WIN_CLOSED, 0, 0);
}

QString DisplayText(const std::string& text) {
    QString shown = FromInstrumentBytes(text);
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

}  // namespace

std::string JoinOutputText(std::string_view pane, std::string_view text) {
    std::string joined;
    joined.reserve(pane.size() + text.size());
    joined.append(pane).append(text);
    if (joined.size() + 1 <= kCmdOutputMaxChars) {
        return joined;
    }
    const size_t excess = joined.size() + 1 - kCmdOutputMaxChars;
    size_t start = 0;
    size_t dropped = 0;
    while (dropped < excess && start < joined.size()) {
        const size_t lineFeed = joined.find('\n', start);
        const size_t end = lineFeed == std::string::npos ? joined.size() : lineFeed + 1;
        dropped += (end - start) - (lineFeed == std::string::npos ? 0 : 1);
        start = end;
    }
    return joined.substr(start);
}

WindowHandle CreateCmdWin(WindowHandle parent, int child, const char* title, int x, int y,
                          int width, int height) {
    if (CmdWinHandle != nullptr && !CmdWinHandle->isHidden()) {
        return CmdWinHandle;
    }
    // A window that the main window destroyed is hidden until the event loop deletes it.
    CmdWinHandle = nullptr;
    ParentWindow = parent;
    auto* window = new CmdWinWidget(qobject_cast<QWidget*>(parent), child != 0);
    CmdWinHandle = window;
    PaneText.clear();

    hwndOutput = CreateEdit(window, kCmdOutputId);
    hwndOutput->setReadOnly(true);
    hwndOutput->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    hwndOutput->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    hwndCmdEntry = CreateEdit(window, kCmdEntryId);
    // One line tall: no margins or scroll bars around the text.
    hwndCmdEntry->document()->setDocumentMargin(0);
    hwndCmdEntry->setFrameStyle(QFrame::Box | QFrame::Plain);
    hwndCmdEntry->setLineWidth(1);
    hwndCmdEntry->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    hwndCmdEntry->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FontHeight = QFontMetrics(hwndOutput->font()).height();
    CmdEntryWinHeight = FontHeight + kEntryPadding;
    SetEntryText(QString());
    QObject::connect(hwndCmdEntry, &QPlainTextEdit::textChanged, window, [] {
        if (hwndCmdEntry != nullptr) {
            CmdEntryChanged();
        }
    });

    SetWindowText(window, title);
    MoveWindow(window, x, y, width, height);
    CmdWinSize(window->contentsRect().width(), window->contentsRect().height());
    window->show();
    KeepOnScreen(window);
    return window;
}

void AppendTextToOutputWindow(const char* text) {
    if (hwndOutput == nullptr || text == nullptr) {
        return;
    }
    PaneText = JoinOutputText(PaneText, text);
    hwndOutput->setPlainText(DisplayText(PaneText));
    hwndOutput->moveCursor(QTextCursor::End);
    QScrollBar* bar = hwndOutput->verticalScrollBar();
    bar->setValue(bar->maximum());
}
