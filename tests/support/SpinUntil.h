#pragma once
// Waits for a condition without running the Qt event loop, so nothing is delivered meanwhile:
// for tests whose other threads (worker, simulated instrument) make the condition come true.

#include <chrono>
#include <thread>

template <typename Condition>
bool SpinUntil(Condition condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
