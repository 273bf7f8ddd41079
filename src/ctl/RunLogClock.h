#pragma once
// k740ctl run's log on a clock of its own: a thread writes one row per slot of the program's
// tick grid, from the readings the ticks publish, so that a tick held up in an exchange's
// time-out leaves a row of the lost-flow value rather than a gap. A reading counts only for the
// slot it was taken in: the row of a slot without one says so.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ctl/RunLog.h"

class RunLogClock {
  public:
    using Clock = std::chrono::steady_clock;

    // Starts writing to the log (already created): the row of slot k, for `columns` readings, as
    // slot k + 1 begins (start + (k + 1) * slot), for the slots before `slots`.
    RunLogClock(RunLog& log, size_t columns, Clock::time_point start, Clock::duration slot,
                int64_t slots);
    // Finishes at the slot of the moment, if Finish was not called.
    ~RunLogClock();
    RunLogClock(const RunLogClock&) = delete;
    RunLogClock& operator=(const RunLogClock&) = delete;

    // A column's reading for a slot; one for a slot whose row is written already is not kept.
    void Publish(int64_t slot, size_t column, double value);
    // False, with the reason, once a row could not be written; no row is written after it.
    bool Healthy(std::string* error) const;
    // Writes the rows of the slots before `end` at once, without waiting for their time, and
    // stops the thread; false with the reason when a row could not be written.
    bool Finish(int64_t end, std::string* error);

  private:
    void Run();

    RunLog& log_;
    const size_t columns_;
    const Clock::time_point start_;
    const Clock::duration slot_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    // Guarded by mutex_.
    int64_t end_;                                   // no row from this slot on
    bool finishing_ = false;                        // the rows before end_ go out at once
    int64_t next_ = 0;                              // the slot of the next row
    std::map<int64_t, std::vector<double>> taken_;  // readings of slots from next_ on
    std::string error_;                             // the failed row's reason
    std::thread thread_;
};
