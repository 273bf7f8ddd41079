#pragma once
// The termination signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT) a console command holds while it is
// connected, so that an interruption is taken between exchanges and the instrument is always
// given back its rate and line end before the program ends.

#include <signal.h>

#include <chrono>

sigset_t StopSignals();

// True when a held stop signal is waiting; it is left pending, not taken.
bool StopSignalPending();

// Blocks the stop signals for its lifetime; they stay pending until taken or unblocked.
class StopSignalsHeld {
  public:
    StopSignalsHeld();
    ~StopSignalsHeld();
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

  private:
    sigset_t previous_{};
};

// Waits until the deadline; true when a stop signal came first (it is taken, not delivered).
bool StopRequestedBefore(std::chrono::steady_clock::time_point deadline);
