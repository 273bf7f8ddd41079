/*
 * Writes k740ctl run's flow log through a descriptor of its own. Create opens a new file and
 * writes the header, each WriteRow appends a row stamped now, and Close waits for the last sync
 * before closing. Every write goes through AppendWholeLines, which keeps in whole_ the bytes of
 * whole lines, and each one that succeeds asks DiskSync for a sync. A sync's error is taken before
 * the next row and at Close.
 */
#include "ctl/RunLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "app/LogFormat.h"
#include "app/WholeLines.h"
#include "ctl/Watch.h"

namespace {

constexpr int kHeaderSize = 128;
constexpr int kMsPerSecond = 1000;
constexpr std::string_view kFlowColumn = "Flow Rate, ";

// The flow log's header, its flow column named once for each instrument:
// "Date, Time, Flow Rate A, Flow Rate B, Log Interval: 200 Msec".
std::string HeaderText(int intervalMs, const std::vector<std::string>& names) {
    // The buffer FormatLogHeader fills for the interval.
    char header[kHeaderSize];
    FormatLogHeader(header, sizeof header, intervalMs);
    std::string text = header;
    const size_t flow = text.find(kFlowColumn);
    // Without names, or with no flow column found, the flow log's own header stays as it is.
    if (names.empty() || flow == std::string::npos) {
        return text;
    }
    std::string columns;
    for (const std::string& name : names) {
        // For names A and B, "Flow Rate, " becomes "Flow Rate A, Flow Rate B, ".
        columns += "Flow Rate " + name + ", ";
    }
    return text.replace(flow, kFlowColumn.size(), columns);
}

}  // namespace

RunLog::~RunLog() {
    std::string ignored;
    // A destructor has no way to report, so a failed close is dropped.
    Close(&ignored);
}

std::string RunLog::Failure(int error) const {
    return "cannot write the log " + path_ + ": " + std::strerror(error);
}

bool RunLog::Create(const std::string& path, int intervalMs, const std::vector<std::string>& names,
                    std::string* error) {
    path_ = path;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        *error = "cannot create the log " + path + ": " + std::strerror(errno);
        return false;
    }
    sync_ = std::make_unique<DiskSync>(fd_);
    // Rows carry milliseconds only when the interval is not whole seconds: 200 ms gives them, 1000
    // ms does not.
    withMsec_ = intervalMs % kMsPerSecond != 0;
    if (WriteWhole(HeaderText(intervalMs, names), error)) {
        sync_->Request();
        return true;
    }
    // Created here and holding not even its header: nothing of it is worth keeping.
    std::string ignored;
    Close(&ignored);
    ::unlink(path.c_str());
    return false;
}

bool RunLog::WriteWhole(const std::string& text, std::string* error) {
    if (const int failure = AppendWholeLines(fd_, text, &whole_); failure != 0) {
        *error = Failure(failure);
        return false;
    }
    return true;
}

bool RunLog::WriteRow(const std::vector<double>& values, std::string* error) {
    // A row for a log never created, or closed already, fails as EBADF.
    if (fd_ < 0) {
        *error = Failure(EBADF);
        return false;
    }
    // A failed sync of earlier rows ends the log before another row is written.
    if (const int failed = sync_->TakeError(); failed != 0) {
        *error = Failure(failed);
        return false;
    }
    if (!WriteWhole(FlowRowNow(values, withMsec_), error)) {
        return false;
    }
    sync_->Request();
    return true;
}

bool RunLog::Close(std::string* error) {
    if (fd_ < 0) {
        return true;
    }
    const int failed = sync_->FinishAndWait();
    sync_.reset();
    // errno is read straight after close; fd_ goes to -1 either way, so a second Close returns
    // true.
    const bool closed = ::close(fd_) == 0;
    const int closeError = errno;
    fd_ = -1;
    if (failed != 0 || !closed) {
        *error = Failure(failed != 0 ? failed : closeError);
        return false;
    }
    return true;
}
