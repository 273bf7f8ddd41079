#pragma once
// Widget shells shared by the setpoint and flow-averaging windows and the settings dialogs: a
// dialog that hands its commands to the module's procedure, a vertical trackbar that reports
// the scroll notifications of a classic trackbar, and helpers that place controls by id.

#include <QDialog>
#include <QPlainTextEdit>
#include <QRect>
#include <QSlider>
#include <QString>
#include <functional>
#include <string>

#include "platform/Window.h"

class QCheckBox;
class QKeyEvent;
class QLabel;
class QMimeData;
class QPushButton;

// A dialog's command procedure: a button pressed, a check box clicked, a WM_COMMAND posted to
// the dialog, Escape or the close box (IDCANCEL). The id is the control's.
using DialogCommandProc = void (*)(WindowHandle dialog, int id);

class ControlDialog : public QDialog {
  public:
    // A top-level dialog over the parent's widget (if the handle names one), fixed to the given
    // client size.
    ControlDialog(WindowHandle parent, const char* title, QSize clientSize, DialogCommandProc proc);

    QPushButton* AddButton(const char* text, int id, const QRect& rect);
    // "OK" (IDOK, the default button) and "Cancel" (IDCANCEL).
    void AddOkCancel(const QRect& ok, const QRect& cancel);
    QCheckBox* AddCheckBox(const char* text, int id, const QRect& rect);
    QLabel* AddStatic(const char* text, int id, const QRect& rect,
                      Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);
    // A bordered multi-line field: Enter puts a line break into its text.
    QPlainTextEdit* AddEdit(int id, const QRect& rect);
    // Makes a field of a kind of its own (a QPlainTextEdit subclass) a bordered field of the
    // dialog, as AddEdit does.
    QPlainTextEdit* PlaceEdit(QPlainTextEdit* edit, int id, const QRect& rect);
    // A NumberField of the dialog whose refused pastes are told in a box with the dialog's
    // title; Enter calls onEnter. Read it at OK with TakeNumberField.
    QPlainTextEdit* AddNumberEdit(int id, const QRect& rect, std::function<void()> onEnter);

  protected:
    bool event(QEvent* event) override;  // posted WM_COMMAND → procedure
    void reject() override;              // Escape, close box → IDCANCEL to the procedure

  private:
    DialogCommandProc proc_;
};

// Ends a modal dialog with the result its exec() returns. A handle that names no dialog is
// ignored.
void EndDialog(WindowHandle dialog, int result);

// Runs the dialog modally. Its handle is in *handle while it is open and null afterwards; the
// dialog is deleted. Returns the result given to EndDialog, or 0 when the dialog went away
// with its parent.
int RunModalDialog(ControlDialog* dialog, WindowHandle* handle);

// The id of a static text that nothing refers to.
constexpr int IDC_STATIC = -1;

// Replaces a field's text without raising its change notification; the caret goes to the end.
void SetEditText(QPlainTextEdit* edit, const char* text);
void SetEditText(QPlainTextEdit* edit, const QString& text);
// Shows a number in a field with two decimals and the locale's decimal point, as text the
// user has not edited.
void ShowEditNumber(QPlainTextEdit* edit, float value);

// A one-line field for a number. A typed key that cannot stand in a number is refused as it is
// typed (a minus stays: "1e-3" needs one); a pasted or dropped text is read whole with the
// field's text around it and goes in as it stands, or not at all and onNoNumber says why: never
// a number made by dropping characters ("1e3" is not 13). Enter puts no line break into the
// text: it calls onEnter.
class NumberField : public QPlainTextEdit {
  public:
    NumberField(QWidget* parent, std::function<void()> onEnter, std::function<void()> onNoNumber);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

  private:
    // The field's text with `inserted` in place of the selection, or at the caret.
    QString TextWith(const QString& inserted) const;

    std::function<void()> onEnter_;
    std::function<void()> onNoNumber_;
};

// What a settings field says of a text that is no number, with an example in the user's locale.
std::string EntryNotANumberReason();
constexpr const char* kEntryNegativeReason = "The number must not be negative.";
constexpr const char* kEntryTooLargeReason = "The number typed is too large to use.";

// Tells the user why a field's entry was refused, in a box owned by the field's window and
// titled as that window.
void TellEntryRefused(QWidget* field, const std::string& reason);

// A settings dialog's number field at OK: an empty field, or one not edited since its number was
// shown, leaves *value as it is; any other text is read whole in the user's locale into *value.
// A text that is no number, a number no float holds, or a negative one where allowNegative is
// false is refused out loud (TellEntryRefused) and *value stays. Returns whether it was taken.
bool TakeNumberField(QPlainTextEdit* edit, bool allowNegative, float* value);
// 1 when the check box with this id shows its check mark, else 0.
int IsDlgButtonChecked(WindowHandle dialog, int id);

// The control with this id in the window, or null.
template <typename Control>
Control* GetDlgItem(WindowHandle window, int id) {
    return window != nullptr ? window->findChild<Control*>(QString::number(id)) : nullptr;
}

// Scroll codes of a trackbar notification.
enum TrackbarCode : int {
    TB_LINEUP = 0,
    TB_LINEDOWN = 1,
    TB_PAGEUP = 2,
    TB_PAGEDOWN = 3,
    TB_THUMBPOSITION = 4,
    TB_THUMBTRACK = 5,
    TB_TOP = 6,
    TB_BOTTOM = 7,
    TB_ENDTRACK = 8,
};

// A vertical trackbar without tick marks whose position grows downwards, like the classic
// control: line and page keys and clicks in the channel, Home/End, and dragging the thumb are
// reported as scroll codes, each followed by TB_ENDTRACK when the key or the mouse button is
// released. When a code is reported the position already reflects the move, and the handler
// may move the thumb elsewhere. setValue() moves the thumb without reporting anything.
class Trackbar : public QSlider {
  public:
    using ScrollHandler = std::function<void(int code)>;
    Trackbar(int id, QWidget* parent, int minimum, int maximum, ScrollHandler onScroll);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    ScrollHandler onScroll_;
};
