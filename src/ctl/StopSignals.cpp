/*
 * Blocks the four termination signals while a command is connected and lets the code notice them
 * without their being delivered. StopSignals builds the set; StopSignalsHeld blocks it for a scope
 * and restores the earlier mask; StopSignalPending peeks at the pending set; StopRequestedBefore
 * takes one with sigtimedwait while sleeping to a deadline. The waits rely on the signals being
 * blocked, so a StopSignalsHeld must be in place first.
 */
#include "ctl/StopSignals.h"

#include <time.h>

#include <algorithm>
#include <cerrno>

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

}  // namespace

sigset_t StopSignals() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : kStopSignals) {
        sigaddset(&held, signal);
    }
    return held;
}

bool StopSignalPending() {
    sigset_t pending;
    sigpending(&pending);
    for (const int signal : kStopSignals) {
        if (sigismember(&pending, signal) == 1) {
            return true;
        }
    }
    return false;
}

StopSignalsHeld::StopSignalsHeld() {
    const sigset_t held = StopSignals();
    sigprocmask(SIG_BLOCK, &held, &previous_);
}

StopSignalsHeld::~StopSignalsHeld() {
    sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

bool StopRequestedBefore(std::chrono::steady_clock::time_point deadline) {
    using Clock = std::chrono::steady_clock;
    const sigset_t held = StopSignals();
    for (;;) {
        // Clamped at zero, so a deadline already past still polls once for a pending stop signal
        // instead of passing a negative time.
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::max(deadline - Clock::now(), Clock::duration::zero()));
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        const timespec wait{static_cast<time_t>(seconds.count()),
                            static_cast<long>((left - seconds).count())};
        if (sigtimedwait(&held, nullptr, &wait) > 0) {
            return true;
        }
        // Interrupted by some other signal, it computes the time left and waits again; past the
        // deadline it gives up.
        if (errno != EINTR || Clock::now() >= deadline) {
            return false;  // EAGAIN: the deadline passed
        }
    }
}
