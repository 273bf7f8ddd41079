#pragma once
// Puts what was written to a file onto the disk from a thread of its own, so that a slow disk
// (a busy one, a network home folder) never holds up the window that writes: every sync asked
// for is done, in the background, and a failure is kept for the writer to report.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

class DiskSync {
  public:
    // Syncs the file behind fd; a duplicate is taken, so the caller may close its own at once.
    explicit DiskSync(int fd);
    // Waits for the last sync asked for.
    ~DiskSync();
    DiskSync(const DiskSync&) = delete;
    DiskSync& operator=(const DiskSync&) = delete;

    // After a write: the data goes to the disk soon (requests made meanwhile share one sync).
    void Request();
    // The error of a failed sync (an errno value), once; 0 when none.
    int TakeError();
    // Asks for a last sync and lets the thread end; the destructor then waits only for that.
    void Finish();
    // True once the thread has done its last sync.
    bool Finished() const { return finished_; }
    // Finish, waiting for the last sync: the error of any sync not yet taken, 0 when none.
    int FinishAndWait();

  private:
    void Run();

    int fd_ = -1;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool wanted_ = false;
    bool finishing_ = false;
    std::atomic<int> error_{0};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};
