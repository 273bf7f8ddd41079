#pragma once
// The "Change Display Name" dialog: the name the instrument shows, which also titles the
// program's windows.

#include <cstddef>

#include "platform/Window.h"

constexpr int IDC_DISPLAY_NAME = 1081;
constexpr int kMaxDisplayNameChars = 63;  // what the field delivers
constexpr int kNewNameSize = 96;          // the working copy, terminator included

// Runs the modal dialog over the parent with the name (cut at its first line break and to the
// working copy's size). Enter in the field (its line breaks removed) or OK writes the edited
// name, at most 63 characters, back into `name` (bounded by nameSize) and returns 1; Cancel,
// Escape, the close box or an IDCANCEL posted to ChangeNameDlg return 0 and change nothing.
// ChangeNameDlg names the dialog while it is open; a second call meanwhile returns 0 at once.
int ChangeDisplayName(WindowHandle parent, char* name, size_t nameSize);
