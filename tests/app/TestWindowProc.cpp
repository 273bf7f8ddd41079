// Test-only definitions of WindowProc and TimerProc (see TestWindowProc.h). A test program
// that links these must not link the application core, which defines the real ones.

#include "app/TestWindowProc.h"

#include <algorithm>

#include "app/LegacyApp.h"
#include "app/MainWindow.h"

std::vector<TestProcCall> TestWindowProcCalls;
std::function<void(WindowHandle, uint32_t, uintptr_t, intptr_t)> TestWindowProcAction;
std::vector<uintptr_t> TestTimerProcIds;
std::function<void(WindowHandle, uintptr_t)> TestTimerProcAction;

intptr_t WindowProc(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    TestWindowProcCalls.push_back({message, wParam, lParam});
    if (TestWindowProcAction) {
        TestWindowProcAction(window, message, wParam, lParam);
    }
    return 0;
}

void TimerProc(WindowHandle window, uint32_t, uintptr_t id, uint32_t) {
    TestTimerProcIds.push_back(id);
    if (TestTimerProcAction) {
        TestTimerProcAction(window, id);
    }
}

int TestWindowProcCount(uint32_t message) {
    return static_cast<int>(
        std::count_if(TestWindowProcCalls.begin(), TestWindowProcCalls.end(),
                      [message](const TestProcCall& call) { return call.Message == message; }));
}

void ResetTestProcs() {
    TestWindowProcCalls.clear();
    TestWindowProcAction = nullptr;
    TestTimerProcIds.clear();
    TestTimerProcAction = nullptr;
}
