#pragma once
// Where the user's running front ends stand on the screen: each front end with a window tells
// the others, through a file of its own (named by its process id) in a folder private to the
// user, where its main window and its digits are, so that a front end started later opens clear
// of them. The folder is $XDG_RUNTIME_DIR/k740-windows, or /tmp/k740-windows-<uid>.

#include <sys/types.h>

#include <QRect>
#include <vector>

struct FrontEndWindow {
    pid_t Pid = 0;
    QRect Frame;   // the main window's outer rectangle, in screen coordinates
    QRect Digits;  // its flow and setpoint labels and digits, in screen coordinates
};

// Tells the others where this front end's main window now stands (what it said before is
// replaced). False when there is no private folder to say it in.
bool AnnounceFrontEndWindow(const QRect& frame, const QRect& digits);
// This front end's window is gone: the others are told.
void WithdrawFrontEndWindow();
// Where the other front ends' main windows stand (this process's own left out). The files of
// processes that have ended are deleted; anything not written as an announcement is passed over.
std::vector<FrontEndWindow> OtherFrontEndWindows();
