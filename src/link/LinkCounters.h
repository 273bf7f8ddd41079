#pragma once
// How a link has fared, counted by the link as it works and read by whoever owns it.

#include <cstdint>

struct LinkCounters {
    uint64_t Exchanges = 0;    // replies asked of the instrument
    uint64_t FailedReads = 0;  // reads or writes the system refused (an I/O error, the line gone)
    uint64_t ChecksumErrors = 0;  // frames whose checksum did not add up
    uint64_t Timeouts = 0;        // replies that did not come, or not whole, in time
};

inline LinkCounters operator+(const LinkCounters& a, const LinkCounters& b) {
    return {a.Exchanges + b.Exchanges, a.FailedReads + b.FailedReads,
            a.ChecksumErrors + b.ChecksumErrors, a.Timeouts + b.Timeouts};
}
