#pragma once
// k740ctl run's flow log: the flow log's header and rows in a new file. Each row goes into the
// file whole or not at all and on to the disk soon after, from a thread of its own so that a slow
// disk never holds up the setpoints. A write or a sync that fails ends the log with its reason,
// and the file keeps only the whole rows written before.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "app/DiskSync.h"

class RunLog {
  public:
    RunLog() = default;
    ~RunLog();
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;

    // Creates the file (never over one that exists) with its header for the interval: the flow
    // log's own, or with a flow column named for each instrument when names are given. False
    // with the reason when it cannot; then no file is left behind.
    bool Create(const std::string& path, int intervalMs, const std::vector<std::string>& names,
                std::string* error);
    // One row for the values (one per column), stamped now. False with the reason once a write
    // fails or a sync of earlier rows has failed.
    bool WriteRow(const std::vector<double>& values, std::string* error);
    // Closes the file after its last sync; false with the reason when that sync failed.
    bool Close(std::string* error);

  private:
    bool WriteWhole(const std::string& text, std::string* error);
    std::string Failure(int error) const;

    std::string path_;
    int fd_ = -1;
    bool withMsec_ = false;
    off_t whole_ = 0;  // the bytes of whole lines in the file
    std::unique_ptr<DiskSync> sync_;
};
