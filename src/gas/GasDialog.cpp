/*
 * Builds modal dialogs out of Qt widgets and drives them through a window-procedure callback.
 * Controls are placed in dialog units, converted to pixels by FromDialogUnits, and named with
 * their decimal id so GetDlgItem can find them. User actions, the Escape key or close box,
 * WM_INITDIALOG from Run and posted PostedMessageEvents all reach the procedure through Send. The
 * dialog closes only when the procedure calls EndDialog, and exec then returns that result.
 */
#include "gas/GasDialog.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>

#include "platform/Dialogs.h"
#include "platform/Messages.h"

namespace {

// A dialog unit is a quarter of the average character width across and an eighth of the
// character height down; these ratios match the dialogs' 8-point face.
constexpr int kDluXNum = 3, kDluXDen = 2;
constexpr int kDluYNum = 13, kDluYDen = 8;

constexpr int kWordBits = 16;
constexpr uintptr_t kWordMask = 0xFFFF;

// Integer maths truncates: a 200 by 100 unit rect becomes 300 by 162 pixels, since 100 * 13 / 8 is
// 162.5.
QRect FromDialogUnits(const QRect& dlu) {
    return QRect(dlu.x() * kDluXNum / kDluXDen, dlu.y() * kDluYNum / kDluYDen,
                 dlu.width() * kDluXNum / kDluXDen, dlu.height() * kDluYNum / kDluYDen);
}

template <typename Control>
Control* Place(Control* control, int id, const QRect& dlu) {
    // The decimal id as object name is what GetDlgItem's findChild looks up, so controls sharing
    // an id are told apart only by creation order.
    control->setObjectName(QString::number(id));
    control->setGeometry(FromDialogUnits(dlu));
    return control;
}

}  // namespace

// Only the low 16 bits of each part are kept, so id 5 with kNotifySelectionChanged gives 0x10005
// and CommandId then returns 5.
uintptr_t MakeCommandWParam(int id, uint32_t notification) {
    return (static_cast<uintptr_t>(id) & kWordMask) |
           ((static_cast<uintptr_t>(notification) & kWordMask) << kWordBits);
}

int CommandId(uintptr_t wParam) {
    return static_cast<int>(wParam & kWordMask);
}

uint32_t CommandNotification(uintptr_t wParam) {
    return static_cast<uint32_t>((wParam >> kWordBits) & kWordMask);
}

GasDialogShell::GasDialogShell(WindowHandle parent, const char* title, QSize dialogUnits,
                               DialogProc proc)
    : QDialog(qobject_cast<QWidget*>(parent)), proc_(proc) {
    // A parent that is not a QWidget gives a null QWidget parent here.
    setWindowTitle(QString::fromLatin1(title));
    setModal(true);
    const QRect size = FromDialogUnits(QRect(QPoint(0, 0), dialogUnits));
    setFixedSize(size.width(), size.height());
}

QPushButton* GasDialogShell::AddButton(int id, const char* text, const QRect& dialogUnits,
                                       bool isDefault) {
    auto* button = Place(new QPushButton(QString::fromLatin1(text), this), id, dialogUnits);
    // Setting both flags together keeps a non-default button from becoming the default when it
    // takes focus.
    button->setDefault(isDefault);
    button->setAutoDefault(isDefault);
    connect(button, &QPushButton::clicked, this,
            [this, id] { Send(WM_COMMAND, MakeCommandWParam(id, kNotifyClicked), 0); });
    return button;
}

QLabel* GasDialogShell::AddStatic(int id, const char* text, const QRect& dialogUnits) {
    return Place(new QLabel(QString::fromLatin1(text), this), id, dialogUnits);
}

QComboBox* GasDialogShell::AddDropDownList(int id, const QRect& dialogUnits) {
    auto* list = Place(new QComboBox(this), id, dialogUnits);
    // Only the user's choices notify: a selection set by the procedure does not.
    connect(list, &QComboBox::activated, this,
            [this, id] { Send(WM_COMMAND, MakeCommandWParam(id, kNotifySelectionChanged), 0); });
    return list;
}

QListWidget* GasDialogShell::AddListBox(int id, const QRect& dialogUnits) {
    // No signal is connected, so a list box selection sends nothing to the procedure.
    auto* list = Place(new QListWidget(this), id, dialogUnits);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    return list;
}

QPlainTextEdit* GasDialogShell::AddMultiLineEdit(int id, const QRect& dialogUnits) {
    auto* edit = Place(new QPlainTextEdit(this), id, dialogUnits);
    // Tab moves focus to the next control instead of inserting a tab character.
    edit->setTabChangesFocus(true);
    return edit;
}

int GasDialogShell::Run() {
    // WM_INITDIALOG goes out before exec, so the procedure can fill controls before the dialog
    // shows.
    Send(WM_INITDIALOG, 0, 0);
    return exec();
}

bool GasDialogShell::event(QEvent* event) {
    // Posted messages are handed to the procedure synchronously and consumed; all other events
    // take QDialog's path.
    if (event->type() == PostedMessageEvent::EventType()) {
        const auto* posted = static_cast<PostedMessageEvent*>(event);
        Send(posted->Message, posted->WParam, posted->LParam);
        return true;
    }
    return QDialog::event(event);
}

void GasDialogShell::reject() {
    // QDialog::reject is not called, so Escape and the close box keep the dialog open unless the
    // procedure answers with EndDialog.
    Send(WM_COMMAND, MakeCommandWParam(IDCANCEL, kNotifyClicked), 0);
}

intptr_t GasDialogShell::Send(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    // With no procedure every message yields 0 and nothing ends the dialog.
    return proc_ == nullptr ? 0 : proc_(this, message, wParam, lParam);
}

void EndDialog(WindowHandle dialog, int result) {
    // Handles that are not a QDialog are ignored.
    if (auto* shell = qobject_cast<QDialog*>(dialog)) {
        shell->done(result);
    }
}
