#pragma once
// The "Custom GCF Entry" dialog: takes a gas correction factor typed by the user.

#include <cstdint>

#include "platform/Window.h"

constexpr int kGcfEditId = 1067;

// Sets *result to 1.0 and runs the dialog modally over parent. OK (or Enter in the field) stores
// the number last typed, kept from one use of the dialog to the next, and returns 1; Cancel
// returns 0 and leaves 1.0.
int GetUserGCF(WindowHandle parent, float* result);
void GetGcfDlgProc(WindowHandle dialog, int id);
