#pragma once
// Queuing a write to the instrument whose answer nobody reads.

#include <cstdio>

#include "app/AppState.h"

// Queues the command with its reply going to IgnoreResult.
void QueueCommand(const char* command);

// Formats the command into OutString (bounded), then queues it.
template <typename... Args>
void QueueFormattedCommand(const char* format, Args... args) {
    std::snprintf(OutString, sizeof OutString, format, args...);
    QueueCommand(OutString);
}
