/*
 * Builds settings dialogs out of Qt widgets behind a Win32-style interface. Each control carries a
 * numeric id as its object name, and button clicks, check box clicks, posted WM_COMMAND messages
 * and dismissals all reach the dialog's single command procedure as an id. Number fields check
 * typed keys and pastes against the locale's number format and hand Enter to a callback. At OK,
 * TakeNumberField reads a field back, leaving the target alone when the field was not edited or is
 * blank. RunModalDialog runs a dialog and clears the caller's handle when it ends or is destroyed;
 * Trackbar is a vertical slider that reports trackbar scroll codes to its handler.
 */
#include "app/ControlWidgets.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyleOptionSlider>
#include <QStylePainter>
#include <QTextCursor>
#include <QTextDocument>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "app/WindowUtils.h"

#include "platform/Dialogs.h"
#include "platform/Messages.h"

namespace {

// A classic trackbar pages by a fifth of its range.
constexpr int kPagesPerRange = 5;
// Numbers in the settings dialogs' fields: two decimals, in a text of room enough for any float.
constexpr int kEditNumberDecimals = 2;
constexpr size_t kNumberTextSize = 64;
// WM_COMMAND carries the control id in the low word of wParam.
constexpr uintptr_t kCommandIdMask = 0xFFFF;

// The id becomes the object name as decimal text, so id 1001 names the control "1001"; this is the
// only place a control keeps its id.
void NameById(QWidget* control, int id) {
    control->setObjectName(QString::number(id));
}

// These are the keys whose release counts as the end of a keyboard move in
// Trackbar::keyReleaseEvent.
bool IsNavigationKey(int key) {
    switch (key) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End:
            return true;
        default:
            return false;
    }
}

// With inverted controls an Add action moves towards the maximum, which is drawn at the bottom,
// hence the DOWN codes. Any action not listed, such as a drag, reports TB_THUMBTRACK.
int ScrollCode(QAbstractSlider::SliderAction action) {
    switch (action) {
        case QAbstractSlider::SliderSingleStepAdd:
            return TB_LINEDOWN;
        case QAbstractSlider::SliderSingleStepSub:
            return TB_LINEUP;
        case QAbstractSlider::SliderPageStepAdd:
            return TB_PAGEDOWN;
        case QAbstractSlider::SliderPageStepSub:
            return TB_PAGEUP;
        case QAbstractSlider::SliderToMinimum:
            return TB_TOP;
        case QAbstractSlider::SliderToMaximum:
            return TB_BOTTOM;
        default:
            return TB_THUMBTRACK;
    }
}

}  // namespace

// When the parent is not a QWidget, the cast yields null and the dialog stands alone. The fixed
// size is the dialog's client area.
ControlDialog::ControlDialog(WindowHandle parent, const char* title, QSize clientSize,
                             DialogCommandProc proc)
    : QDialog(qobject_cast<QWidget*>(parent)), proc_(proc) {
    setWindowTitle(QString::fromLatin1(title));
    setFixedSize(clientSize);
}

QPushButton* ControlDialog::AddButton(const char* text, int id, const QRect& rect) {
    auto* button = new QPushButton(QString::fromLatin1(text), this);
    NameById(button, id);
    button->setGeometry(rect);
    // The click only reports the id; closing is left to the procedure, through EndDialog.
    connect(button, &QPushButton::clicked, this, [this, id] { proc_(this, id); });
    return button;
}

void ControlDialog::AddOkCancel(const QRect& ok, const QRect& cancel) {
    // OK is the default button, but Enter inside a NumberField goes to that field's callback
    // instead.
    AddButton("OK", IDOK, ok)->setDefault(true);
    AddButton("Cancel", IDCANCEL, cancel);
}

QCheckBox* ControlDialog::AddCheckBox(const char* text, int id, const QRect& rect) {
    auto* box = new QCheckBox(QString::fromLatin1(text), this);
    NameById(box, id);
    box->setGeometry(rect);
    connect(box, &QCheckBox::clicked, this, [this, id] { proc_(this, id); });
    return box;
}

QLabel* ControlDialog::AddStatic(const char* text, int id, const QRect& rect,
                                 Qt::Alignment alignment) {
    auto* label = new QLabel(QString::fromLatin1(text), this);
    NameById(label, id);
    label->setGeometry(rect);
    label->setAlignment(alignment);
    return label;
}

QPlainTextEdit* ControlDialog::AddEdit(int id, const QRect& rect) {
    return PlaceEdit(new QPlainTextEdit(this), id, rect);
}

// Without wrapping or scroll bars, and with Tab moving focus, the edit behaves like a one-line
// field.
QPlainTextEdit* ControlDialog::PlaceEdit(QPlainTextEdit* edit, int id, const QRect& rect) {
    edit->setParent(this);
    NameById(edit, id);
    edit->setGeometry(rect);
    edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit->setTabChangesFocus(true);
    return edit;
}

QPlainTextEdit* ControlDialog::AddNumberEdit(int id, const QRect& rect,
                                             std::function<void()> onEnter) {
    // A refused paste reports its reason in a message box titled with this dialog's title.
    return PlaceEdit(new NumberField(this, std::move(onEnter),
                                     [this] { TellEntryRefused(this, EntryNotANumberReason()); }),
                     id, rect);
}

// Every posted message is consumed here, but only WM_COMMAND reaches the procedure. For example, a
// wParam of 0x00010005 gives id 5.
bool ControlDialog::event(QEvent* event) {
    if (const PostedMessageEvent* posted = AsPostedMessage(event)) {
        if (posted->Message == WM_COMMAND) {
            proc_(this, static_cast<int>(posted->WParam & kCommandIdMask));
        }
        return true;
    }
    return QDialog::event(event);
}

// Escape and the close button come here. The dialog stays open unless the procedure calls
// EndDialog.
void ControlDialog::reject() {
    proc_(this, IDCANCEL);
}

// A window that is not a QDialog is left as it is.
void EndDialog(WindowHandle dialog, int result) {
    if (auto* shell = qobject_cast<QDialog*>(dialog)) {
        shell->done(result);
    }
}

void SetEditText(QPlainTextEdit* edit, const char* text) {
    SetEditText(edit, QString::fromLatin1(text));
}

void SetEditText(QPlainTextEdit* edit, const QString& text) {
    // Blocking signals keeps a programmatic fill from looking like user typing. The cursor then
    // goes to the end of the text.
    const QSignalBlocker blocker(edit);
    edit->setPlainText(text);
    edit->moveCursor(QTextCursor::End);
}

// Unedited, the field reads back as the value itself at OK, not as its rounding to two decimals.
void ShowEditNumber(QPlainTextEdit* edit, float value) {
    char text[kNumberTextSize];
    FormatFixed(value, kEditNumberDecimals, text, sizeof text);
    SetEditText(edit, InLocaleDecimalPoint(text));
    edit->document()->setModified(false);
}

NumberField::NumberField(QWidget* parent, std::function<void()> onEnter,
                         std::function<void()> onNoNumber)
    : QPlainTextEdit(parent), onEnter_(std::move(onEnter)), onNoNumber_(std::move(onNoNumber)) {}

// Enter never inserts a line break: it runs the callback when there is one and is dropped
// otherwise. Keys with Ctrl, Alt or Meta pass through, and so do non-printing keys like Backspace.
// A printable character is checked against the text the field would hold once it replaces the
// selection.
void NumberField::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (onEnter_) {
            onEnter_();
        }
        return;
    }
    const QString typed = event->text();
    const bool plainKey =
        (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == 0;
    if (plainKey && typed.size() == 1 && typed[0].isPrint() &&
        !KeyFitsLocaleNumber(typed[0], TextWith(typed))) {
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void NumberField::insertFromMimeData(const QMimeData* source) {
    // Blanks and a line end around a copied number are not part of it.
    const QString given = source->text().trimmed();
    // An empty or all-blank paste is ignored without a message.
    if (given.isEmpty()) {
        return;
    }
    // The whole resulting text must read as a number, not only the pasted piece.
    if (!ReadLocaleNumber(TextWith(given))) {
        if (onNoNumber_) {
            onNoNumber_();
        }
        return;
    }
    textCursor().insertText(given);
    ensureCursorVisible();
}

// For example, with "12.5" in the field and the "2" selected, inserting "7" gives "17.5".
QString NumberField::TextWith(const QString& inserted) const {
    const QTextCursor cursor = textCursor();
    return toPlainText().replace(cursor.selectionStart(),
                                 cursor.selectionEnd() - cursor.selectionStart(), inserted);
}

std::string EntryNotANumberReason() {
    return "The entry must be a number, such as " + LocaleNumberExample() + ".";
}

void TellEntryRefused(QWidget* field, const std::string& reason) {
    QWidget* window = field->window();
    MessageBox(window, reason.c_str(), window->windowTitle().toLatin1().constData(),
               MB_OK | MB_ICONEXCLAMATION);
}

// Returns true without touching *value when the field is missing, unedited or blank. The checks
// run in a fixed order: not a number, then beyond float range (1e39, say), then negative when not
// allowed (-3, say). The first failure tells the user and returns false.
bool TakeNumberField(QPlainTextEdit* edit, bool allowNegative, float* value) {
    if (edit == nullptr || !edit->document()->isModified() ||
        edit->toPlainText().trimmed().isEmpty()) {
        return true;
    }
    const std::optional<double> read = ReadLocaleNumber(edit->toPlainText());
    if (!read) {
        TellEntryRefused(edit, EntryNotANumberReason());
        return false;
    }
    if (std::abs(*read) > static_cast<double>(std::numeric_limits<float>::max())) {
        TellEntryRefused(edit, kEntryTooLargeReason);
        return false;
    }
    if (*read < 0.0 && !allowNegative) {
        TellEntryRefused(edit, kEntryNegativeReason);
        return false;
    }
    // A number below the smallest float is as good as zero.
    *value = static_cast<float>(*read);
    return true;
}

// A missing box counts as unchecked.
int IsDlgButtonChecked(WindowHandle dialog, int id) {
    const auto* box = GetDlgItem<QCheckBox>(dialog, id);
    return box != nullptr && box->isChecked() ? 1 : 0;
}

int RunModalDialog(ControlDialog* dialog, WindowHandle* handle) {
    // The dialog may go away with its parent while it runs; the handle must not outlive it.
    QPointer<ControlDialog> alive(dialog);
    QObject::connect(dialog, &QObject::destroyed, [handle] { *handle = nullptr; });
    *handle = dialog;
    // If the dialog is destroyed during exec, the destroyed hook has already cleared the handle,
    // and 0 is returned without a second delete.
    const int result = dialog->exec();
    if (alive.isNull()) {
        return 0;
    }
    *handle = nullptr;
    delete dialog;
    return result;
}

// The page step is a fifth of the range, so 0..100 pages by 20. Integer division makes it 0 for
// ranges under 5.
Trackbar::Trackbar(int id, QWidget* parent, int minimum, int maximum, ScrollHandler onScroll)
    : QSlider(Qt::Vertical, parent), onScroll_(std::move(onScroll)) {
    NameById(this, id);
    setRange(minimum, maximum);
    setSingleStep(1);
    setPageStep((maximum - minimum) / kPagesPerRange);
    setTickPosition(QSlider::NoTicks);
    // The minimum at the top, and the up keys moving towards it.
    setInvertedAppearance(true);
    setInvertedControls(true);
    connect(this, &QAbstractSlider::actionTriggered, this, [this](int action) {
        onScroll_(ScrollCode(static_cast<QAbstractSlider::SliderAction>(action)));
    });
}

void Trackbar::paintEvent(QPaintEvent* /*event*/) {
    // Drawn as its mirror image with the thumb in the same place, so that the groove fills from
    // the bottom up to the thumb: the amount the position stands for.
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    option.upsideDown = !option.upsideDown;
    // For example, with a range of 0..100, a position of 30 is drawn as 70 on the flipped slider,
    // which puts the thumb where 30 sits unflipped.
    const int mirror = minimum() + maximum();
    option.sliderPosition = mirror - option.sliderPosition;
    option.sliderValue = mirror - option.sliderValue;
    QStylePainter painter(this);
    painter.drawComplexControl(QStyle::CC_Slider, option);
}

void Trackbar::keyReleaseEvent(QKeyEvent* event) {
    QSlider::keyReleaseEvent(event);
    // Auto-repeat releases are skipped, so holding a key sends one TB_ENDTRACK, when it is let go.
    if (!event->isAutoRepeat() && IsNavigationKey(event->key())) {
        onScroll_(TB_ENDTRACK);
    }
}

void Trackbar::mouseReleaseEvent(QMouseEvent* event) {
    // This is read before the base handler, which ends the drag. A left release after a drag sends
    // TB_THUMBPOSITION and then TB_ENDTRACK; a click without a drag sends TB_ENDTRACK alone.
    const bool dragging = isSliderDown();
    QSlider::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton) {
        return;
    }
    if (dragging) {
        onScroll_(TB_THUMBPOSITION);
    }
    onScroll_(TB_ENDTRACK);
}
