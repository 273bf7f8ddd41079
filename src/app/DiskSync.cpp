/*
 * Keeps one worker thread per file that sleeps on a condition variable and calls fdatasync
 * whenever a sync is wanted. The sync runs outside the lock, so Request never waits for the disk.
 * The first failure is kept in an atomic until it is taken.
 */
#include "app/DiskSync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

// When the duplicate cannot be made, no thread starts: the errno is kept and Finished is true at
// once.
DiskSync::DiskSync(int fd) : fd_(::fcntl(fd, F_DUPFD_CLOEXEC, 0)) {
    if (fd_ < 0) {
        error_ = errno;
        finished_ = true;
        return;
    }
    thread_ = std::thread(&DiskSync::Run, this);
}

DiskSync::~DiskSync() {
    Finish();
    if (thread_.joinable()) {
        thread_.join();
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void DiskSync::Request() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        wanted_ = true;
    }
    wake_.notify_one();
}

int DiskSync::TakeError() {
    return error_.exchange(0);
}

void DiskSync::Finish() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        wanted_ = true;
        finishing_ = true;
    }
    wake_.notify_one();
}

int DiskSync::FinishAndWait() {
    Finish();
    if (thread_.joinable()) {
        thread_.join();
    }
    return TakeError();
}

void DiskSync::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return wanted_ || finishing_; });
        const bool last = finishing_;
        wanted_ = false;
        lock.unlock();
        if (::fdatasync(fd_) != 0) {
            int none = 0;
            // Only the first error is kept until TakeError clears it; later ones are dropped.
            error_.compare_exchange_strong(none, errno);
        }
        lock.lock();
        // A Request made during the last sync sets wanted_ again, so one more sync runs before the
        // thread ends.
        if (last && !wanted_) {
            break;
        }
    }
    finished_ = true;
}
