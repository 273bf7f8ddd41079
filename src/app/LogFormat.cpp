/*
 * Writes the flow log's header line and its data rows as text into buffers the caller owns. The
 * header is built piece by piece through TextAppender, which tracks how much of the buffer is used
 * so each piece lands after the last and nothing runs past the end. Each row is one bounded
 * snprintf call.
 */
#include "app/LogFormat.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr const char* kLogHeader = "Date, Time, Flow Rate, Log Interval: ";

// Bounded appending into a fixed text.
class TextAppender {
  public:
    TextAppender(char* out, size_t size) : out_(out), size_(size) {
        if (size_ > 0) {
            out_[0] = '\0';
        }
    }
    template <typename... Args>
    void Append(const char* format, Args... args) {
        // Full once only the terminator's slot is left; with a size of 0 this returns at once, so
        // nothing is ever written.
        if (used_ + 1 >= size_) {
            return;
        }
        int n = 0;
        // Text passed with no arguments goes through "%s", so a '%' in it prints as itself.
        if constexpr (sizeof...(args) == 0) {
            n = std::snprintf(out_ + used_, size_ - used_, "%s", format);  // plain text
        } else {
            n = std::snprintf(out_ + used_, size_ - used_, format, args...);
        }
        if (n > 0) {
            // snprintf returns the length it wanted, not what fit, so after a cut the count is
            // capped at size-1 and every later Append stops.
            used_ = std::min(size_ - 1, used_ + static_cast<size_t>(n));
        }
    }

  private:
    char* out_;
    size_t size_;
    size_t used_ = 0;
};

}  // namespace

void FormatLogHeader(char* out, size_t size, int intervalMs) {
    // 90500 ms splits into 1 minute, 30 seconds and 500 ms; a part that is zero is left out.
    const int minutes = intervalMs / 60000;
    const int seconds = (intervalMs % 60000) / 1000;
    const int msec = intervalMs % 1000;
    TextAppender text(out, size);
    text.Append("%s", kLogHeader);
    if (minutes == 1) {
        text.Append("1 Minute");
    } else if (minutes >= 2) {
        text.Append("%d Minutes", minutes);
    }
    if (seconds == 1) {
        text.Append("1 Second");
    } else if (seconds >= 2) {
        text.Append("%d Seconds", seconds);
    }
    if (msec != 0) {
        text.Append("%d Msec", msec);
    }
    text.Append("\n");
}

void FormatLogRow(char* out, size_t size, const std::tm& when, int milliseconds, bool withMsec,
                  double value) {
    // tm_mon counts from 0 and tm_year from 1900, so both are shifted before printing.
    const int month = when.tm_mon + 1;
    const int year = when.tm_year + 1900;
    if (withMsec) {
        std::snprintf(out, size, "%02d/%02d/%02d,%02d:%02d:%02d.%03d,%f\n", month, when.tm_mday,
                      year, when.tm_hour, when.tm_min, when.tm_sec, milliseconds, value);
    } else {
        std::snprintf(out, size, "%02d/%02d/%02d,%02d:%02d:%02d,%f\n", month, when.tm_mday, year,
                      when.tm_hour, when.tm_min, when.tm_sec, value);
    }
}
