#include "ctl/RunLogClock.h"

#include "ctl/RunProgram.h"

RunLogClock::RunLogClock(RunLog& log, size_t columns, Clock::time_point start, Clock::duration slot,
                         int64_t slots)
    : log_(log), columns_(columns), start_(start), slot_(slot), end_(slots) {
    thread_ = std::thread([this] { Run(); });
}

RunLogClock::~RunLogClock() {
    if (thread_.joinable()) {
        std::string ignored;
        Finish((Clock::now() - start_) / slot_, &ignored);
    }
}

void RunLogClock::Publish(int64_t slot, size_t column, double value) {
    std::lock_guard lock(mutex_);
    if (slot < next_ || slot >= end_ || column >= columns_) {
        return;
    }
    std::vector<double>& readings = taken_[slot];
    readings.resize(columns_, kLostFlowValue);
    readings[column] = value;
}

bool RunLogClock::Healthy(std::string* error) const {
    std::lock_guard lock(mutex_);
    *error = error_;
    return error_.empty();
}

bool RunLogClock::Finish(int64_t end, std::string* error) {
    {
        std::lock_guard lock(mutex_);
        end_ = std::min(end_, end);
        finishing_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
    return Healthy(error);
}

void RunLogClock::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // A slot's row waits for the slot to be over, when its reading can no longer come.
        wake_.wait_until(lock, start_ + (next_ + 1) * slot_,
                         [this] { return finishing_ || next_ >= end_; });
        if (next_ >= end_) {
            return;
        }
        if (!finishing_ && Clock::now() < start_ + (next_ + 1) * slot_) {
            continue;
        }
        std::vector<double> row(columns_, kLostFlowValue);
        if (const auto taken = taken_.find(next_); taken != taken_.end()) {
            row = taken->second;
            taken_.erase(taken);
        }
        ++next_;
        // The file is the thread's alone: the ticks wait for nothing while it is written.
        lock.unlock();
        std::string error;
        const bool written = log_.WriteRow(row, &error);
        lock.lock();
        if (!written) {
            error_ = error;
            end_ = next_;  // no more readings are kept for rows that will not be written
            return;
        }
    }
}
