#pragma once
// How long the GUI thread spends inside one event handler: the time a user sees the window
// frozen. Measured around every event the application delivers from its event loop (nested
// deliveries count in the outer one), so a busy machine that only delays the loop does not count;
// nor does the time other programs had the processor during a handler that never waited.

#include <cstdint>
#include <string>

// The longest single handling since the last reset, in milliseconds, and which it was (the
// receiver's class and the event's type), for a failure message.
int64_t LongestEventHandlingMs();
std::string LongestEventHandlingWhat();
void ResetEventHandlingWatch();
