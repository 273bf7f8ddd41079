#pragma once
// The widget shell of the gas dialogs. It lays controls out in dialog units, names each by its
// control id, and hands everything to the dialog's procedure as window messages: WM_INITDIALOG
// before it shows, WM_COMMAND for a button click or a list selection the user made (Escape and
// the close box count as Cancel), and every message posted to it. The procedure ends the
// dialog with EndDialog.

#include <QDialog>
#include <QRect>
#include <QSize>
#include <cstdint>

#include "platform/Window.h"

class QComboBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

using DialogProc = intptr_t (*)(WindowHandle dialog, uint32_t message, uintptr_t wParam,
                                intptr_t lParam);

// WM_COMMAND's wParam: the control id in the low word, the notification in the high word.
constexpr uint32_t kNotifyClicked = 0;
constexpr uint32_t kNotifySelectionChanged = 1;
uintptr_t MakeCommandWParam(int id, uint32_t notification);
int CommandId(uintptr_t wParam);
uint32_t CommandNotification(uintptr_t wParam);

class GasDialogShell : public QDialog {
    Q_OBJECT
  public:
    GasDialogShell(WindowHandle parent, const char* title, QSize dialogUnits, DialogProc proc);

    QPushButton* AddButton(int id, const char* text, const QRect& dialogUnits,
                           bool isDefault = false);
    QLabel* AddStatic(int id, const char* text, const QRect& dialogUnits);
    QComboBox* AddDropDownList(int id, const QRect& dialogUnits);
    QListWidget* AddListBox(int id, const QRect& dialogUnits);
    QPlainTextEdit* AddMultiLineEdit(int id, const QRect& dialogUnits);

    // Sends WM_INITDIALOG, then runs the dialog modally; the result EndDialog gave.
    int Run();

  protected:
    bool event(QEvent* event) override;  // posted messages → the procedure
    void reject() override;              // Escape, close box → WM_COMMAND IDCANCEL

  private:
    intptr_t Send(uint32_t message, uintptr_t wParam, intptr_t lParam);

    DialogProc proc_;
};

// The dialog's control with that id (the first of several statics sharing one), or null.
template <typename Control>
Control* GetDlgItem(WindowHandle dialog, int id) {
    auto* widget = qobject_cast<QWidget*>(dialog);
    return widget == nullptr ? nullptr : widget->findChild<Control*>(QString::number(id));
}

// Ends the modal dialog with the result.
void EndDialog(WindowHandle dialog, int result);
