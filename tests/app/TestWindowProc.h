#pragma once
// Test-only stand-ins for the application's window procedure and timer callback, so that the
// window shell and the display can be tested without the application core. They record every
// call and then run the action a test installs, if any.

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/Window.h"

struct TestProcCall {
    uint32_t Message;
    uintptr_t WParam;
    intptr_t LParam;
};

extern std::vector<TestProcCall> TestWindowProcCalls;
extern std::function<void(WindowHandle, uint32_t, uintptr_t, intptr_t)> TestWindowProcAction;
extern std::vector<uintptr_t> TestTimerProcIds;
extern std::function<void(WindowHandle, uintptr_t)> TestTimerProcAction;

// How many recorded window procedure calls carry the message.
int TestWindowProcCount(uint32_t message);
// Clears the records and the actions.
void ResetTestProcs();
