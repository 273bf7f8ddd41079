#pragma once
// The command window: a terminal onto the instrument. The user types a raw command on the
// "CMD:" entry; each accepted line goes to the main window (MSG_USER_COMMAND), which queues it
// for the worker, and the answers come back through AppendTextToOutputWindow.

#include <cstddef>
#include <string>
#include <string_view>

#include "link/CommandRule.h"
#include "platform/Window.h"

constexpr int kCmdOutputId = 1049;
constexpr int kCmdEntryId = 1050;

// The output pane holds at most this many characters (line breaks included).
constexpr size_t kCmdOutputMaxChars = 30000;
// The line just entered, with its carriage return, line feed and terminator.
constexpr size_t kCmdLineSize = 200;
// The longest line the entry takes: the rest of kCmdLineSize is CR, LF and the terminator.
constexpr size_t kCmdMaxLineChars = kCmdLineSize - 3;

constexpr const char* kCmdPrompt = "CMD:";
constexpr const char* kCmdTooLongFormat = "Command Too Long (at most %zu characters)\r\n";

// Creates the window: a pop-up owned by parent with caption, system menu and sizing border,
// or, when child is non-zero, a framed child of parent. x, y, width and height are its outer
// rectangle. If the window is already open it is returned as it is.
WindowHandle CreateCmdWin(WindowHandle parent, int child, const char* title, int x, int y,
                          int width, int height);

// Appends the text to the output pane (dropping whole lines from the top to stay within
// kCmdOutputMaxChars) and scrolls to its end. Text that arrives while the window is closed
// is lost.
void AppendTextToOutputWindow(const char* text);

// The pane's text after appending: the joined text if it fits, else the joined text without
// as many whole lines from the top as it takes (line feeds not counted) to lose the excess.
std::string JoinOutputText(std::string_view pane, std::string_view text);
