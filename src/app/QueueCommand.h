#pragma once
// Queuing a write to the instrument whose answer nobody reads.

#include "app/AppState.h"
#include "link/SetpointRule.h"

// Queues the command with its reply going to IgnoreResult.
void QueueCommand(const char* command);

// Formats the command into OutString (bounded), then queues it; a value that is not finite
// (or a text that does not fit) queues nothing.
template <typename... Args>
void QueueFormattedCommand(const char* format, Args... args) {
    if (FormatWireCommand(OutString, sizeof OutString, format, args...)) {
        QueueCommand(OutString);
    }
}
