#pragma once
// Message boxes and the Save-As and Open dialogs, each behind one replaceable seam so that tests
// can answer them without running a modal loop; and the way the program's own modal dialogs are
// shown without a loop of their own, so that the program (and a test) goes on while one is open.

#include <functional>
#include <string>

#include "platform/Window.h"

class QDialog;

// Buttons, icons and the default button (combine one of each).
constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_YESNO = 0x4;
constexpr unsigned MB_OKCANCEL = 0x1;
constexpr unsigned MB_ICONSTOP = 0x10;
constexpr unsigned MB_ICONEXCLAMATION = 0x30;
constexpr unsigned MB_ICONINFORMATION = 0x40;
// The second button (No, Cancel) is the default, which Enter presses: for a question whose Yes
// takes a risk.
constexpr unsigned MB_DEFBUTTON2 = 0x100;

// Results.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// A handler receives the texts as the caller wrote them ("\r" line breaks included); only the
// real box turns the breaks into Qt's "\n".
struct MessageBoxRequest {
    WindowHandle Owner;
    std::string Text;
    std::string Caption;
    unsigned Flags;
};
using MessageBoxHandler = std::function<int(const MessageBoxRequest&)>;

// Shows a message box (through the installed handler, if any) and returns the button pressed.
int MessageBox(WindowHandle owner, const char* text, const char* caption, unsigned flags);
// Installs a replacement; an empty handler restores the real dialog. Returns the previous one.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

struct SaveFileRequest {
    WindowHandle Owner;
    std::string Title;
    std::string Filter;         // e.g. "Config Files (*.qsx_k740)"
    std::string DefaultSuffix;  // without the dot
    std::string InitialPath;
};
using SaveFileHandler = std::function<bool(const SaveFileRequest&, std::string& chosenPath)>;

// Asks for a file to save to (overwrite is confirmed). False when cancelled.
bool GetSaveFileName(const SaveFileRequest& request, std::string& chosenPath);
SaveFileHandler SetSaveFileHandler(SaveFileHandler handler);

struct OpenFileRequest {
    WindowHandle Owner;
    std::string Title;
    std::string Filter;  // e.g. "Flow Logs (*.csv)"
};
using OpenFileHandler = std::function<bool(const OpenFileRequest&, std::string& chosenPath)>;

// Asks for an existing file to open. False when cancelled.
bool GetOpenFileName(const OpenFileRequest& request, std::string& chosenPath);
OpenFileHandler SetOpenFileHandler(OpenFileHandler handler);

// Shows the dialog modal (the other windows take no input meanwhile) and returns at once; the
// dialog is deleted once it closes. `finished` is called with its result when it closes through
// done() (its buttons, Esc, its close button), and not if it is destroyed with its parent.
void ShowModalDialog(QDialog* dialog, std::function<void(int result)> finished);
// Tests: the handler is given each dialog ShowModalDialog shows, once it is visible, to read and
// drive it. An empty handler removes it. Returns the previous one.
using ModalDialogShownHandler = std::function<void(QDialog*)>;
ModalDialogShownHandler SetModalDialogShownHandler(ModalDialogShownHandler handler);
