/*
 * Offers message boxes, file choosers and modal dialogs behind free functions. Each call first
 * looks for a handler installed through its setter; when one is set, the request goes to the
 * handler instead of a Qt widget. Each setter returns the handler it replaces, so the caller can
 * put it back. Message-box flags choose the buttons, the default and the icon from separate bit
 * fields, and Qt's answer is mapped back to an ID code.
 */
#include "platform/Dialogs.h"

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QString>
#include <QWidget>
#include <utility>

namespace {

// The low four bits of the flags choose the buttons and the next four the icon; the default-button
// flag is tested on its own.
constexpr unsigned kButtonsMask = 0x0F;
constexpr unsigned kIconMask = 0xF0;

// While one of these is empty, the real Qt dialog is shown.
MessageBoxHandler MessageBoxSeam;
SaveFileHandler SaveFileSeam;
OpenFileHandler OpenFileSeam;
ModalDialogShownHandler ModalDialogShown;

QWidget* OwnerWidget(WindowHandle owner) {
    // Only a widget can own a dialog; any other object, or none, gives a dialog without an owner.
    return owner != nullptr && owner->isWidgetType() ? static_cast<QWidget*>(owner) : nullptr;
}

// The callers' texts break lines with "\r" or "\r\n"; Qt breaks them with "\n".
QString DisplayText(const std::string& text) {
    QString shown = QString::fromStdString(text);
    // "\r\n" is replaced first, so it becomes one break rather than two.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

QMessageBox::Icon IconFromFlags(unsigned flags) {
    switch (flags & kIconMask) {
        case MB_ICONSTOP:
            return QMessageBox::Critical;
        case MB_ICONEXCLAMATION:
            return QMessageBox::Warning;
        case MB_ICONINFORMATION:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

int ShowMessageBox(const MessageBoxRequest& request) {
    QMessageBox box(IconFromFlags(request.Flags), DisplayText(request.Caption),
                    DisplayText(request.Text), QMessageBox::NoButton, OwnerWidget(request.Owner));
    const unsigned buttons = request.Flags & kButtonsMask;
    const bool secondIsDefault = (request.Flags & MB_DEFBUTTON2) != 0;
    if (buttons == MB_YESNO) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(secondIsDefault ? QMessageBox::No : QMessageBox::Yes);
    } else if (buttons == MB_OKCANCEL) {
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setDefaultButton(secondIsDefault ? QMessageBox::Cancel : QMessageBox::Ok);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    switch (box.exec()) {
        case QMessageBox::Yes:
            return IDYES;
        case QMessageBox::No:
            return IDNO;
        case QMessageBox::Cancel:
            return IDCANCEL;
        case QMessageBox::Ok:
            return IDOK;
        default:
            // Closed without a button: the box's "no" answer.
            return buttons == MB_YESNO ? IDNO : buttons == MB_OKCANCEL ? IDCANCEL : IDOK;
    }
}

bool ShowSaveFileDialog(const SaveFileRequest& request, std::string& chosenPath) {
    QFileDialog dialog(OwnerWidget(request.Owner), QString::fromStdString(request.Title),
                       QString::fromStdString(request.InitialPath),
                       QString::fromStdString(request.Filter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QString::fromStdString(request.DefaultSuffix));
    // Overwrite confirmation stays on, so choosing an existing file asks first.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    // Accepted with no selection counts as a cancel; chosenPath is left untouched whenever false
    // is returned.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return false;
    }
    chosenPath = dialog.selectedFiles().constFirst().toStdString();
    return true;
}

bool ShowOpenFileDialog(const OpenFileRequest& request, std::string& chosenPath) {
    QFileDialog dialog(OwnerWidget(request.Owner), QString::fromStdString(request.Title), QString(),
                       QString::fromStdString(request.Filter));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Only one file that exists can be chosen.
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return false;
    }
    chosenPath = dialog.selectedFiles().constFirst().toStdString();
    return true;
}

}  // namespace

int MessageBox(WindowHandle owner, const char* text, const char* caption, unsigned flags) {
    // Null texts become empty strings, so the request always holds text.
    const MessageBoxRequest request{owner, text != nullptr ? text : "",
                                    caption != nullptr ? caption : "", flags};
    return MessageBoxSeam ? MessageBoxSeam(request) : ShowMessageBox(request);
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
    // Installs the new handler and hands back the old one.
    return std::exchange(MessageBoxSeam, std::move(handler));
}

bool GetSaveFileName(const SaveFileRequest& request, std::string& chosenPath) {
    return SaveFileSeam ? SaveFileSeam(request, chosenPath)
                        : ShowSaveFileDialog(request, chosenPath);
}

SaveFileHandler SetSaveFileHandler(SaveFileHandler handler) {
    return std::exchange(SaveFileSeam, std::move(handler));
}

bool GetOpenFileName(const OpenFileRequest& request, std::string& chosenPath) {
    return OpenFileSeam ? OpenFileSeam(request, chosenPath)
                        : ShowOpenFileDialog(request, chosenPath);
}

OpenFileHandler SetOpenFileHandler(OpenFileHandler handler) {
    return std::exchange(OpenFileSeam, std::move(handler));
}

void ShowModalDialog(QDialog* dialog, std::function<void(int result)> finished) {
    // The dialog deletes itself when closed and blocks input to other windows, while this call
    // returns at once. The result comes through finished, connected with the dialog as context, so
    // the connection ends with it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    QObject::connect(dialog, &QDialog::finished, dialog, std::move(finished));
    dialog->show();
    // The hook runs after show(), so it sees the dialog already visible.
    if (ModalDialogShown) {
        ModalDialogShown(dialog);
    }
}

ModalDialogShownHandler SetModalDialogShownHandler(ModalDialogShownHandler handler) {
    return std::exchange(ModalDialogShown, std::move(handler));
}
