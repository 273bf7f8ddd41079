#pragma once
// How long the GUI thread spends inside one event handler: the time a user sees the window
// frozen. Measured around every event the application delivers from its event loop (nested
// deliveries count in the outer one), so a busy machine that only delays the loop does not count.

#include <cstdint>

// The longest single handling since the last reset, in milliseconds.
int64_t LongestEventHandlingMs();
void ResetEventHandlingWatch();
