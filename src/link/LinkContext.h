#pragma once
// Everything one instrument link holds: its transport, reply buffers, error flags, the values the
// instrument had before it was connected and the stop flag. Whoever opens a link owns its context
// (a worker run, a k740ctl connection, a test); two links share nothing, and a context is used
// by one thread at a time.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "link/ConnectFailure.h"
#include "link/LinkCounters.h"
#include "link/Transport.h"
#include "link/WireTrace.h"

// Receive buffers, one per reply kind.
constexpr int kReplyBufferSize = 8000;
constexpr int kFrameLengthBytes = 2;
// Readings collected by GetFlowReadings (one per 5 ms).
constexpr int kFlowReadingsCapacity = 5000;

// The outcome of a link operation; why it failed is in the link's context. Explicit, so that a
// caller cannot compare it with a number of the old 1/0 and 0/-1 conventions by mistake.
class [[nodiscard]] LinkResult {
  public:
    static constexpr LinkResult Success() { return LinkResult(true); }
    static constexpr LinkResult Failure() { return LinkResult(false); }
    static constexpr LinkResult From(bool ok) { return LinkResult(ok); }
    constexpr explicit operator bool() const { return ok_; }

  private:
    constexpr explicit LinkResult(bool ok) : ok_(ok) {}
    bool ok_;
};

// A reconnection after a line fault first probes only the rates the instrument can be at (the
// working rate it was left at, its own after a restart), this many times: a short fault is ridden
// out as fast as the line comes back. On a silent line an attempt takes about 0.2 s (two rates'
// waits for the probe's answer), so they span about 4 s. Once they have all found nothing, the
// instrument may have been set to another rate meanwhile, and every later attempt searches all
// rates.
constexpr uint32_t kQuickProbes = 16;

// The rate and line end the instrument had before the first connection, and the port it was
// found on; 0 = not recorded.
struct OriginalLineSettings {
    uint32_t BaudRate = 0;
    uint32_t NewLine = 0;
    std::string PortName;
    // The quick probes since the fault that found nothing (up to kQuickProbes).
    uint32_t QuickProbesFailed = 0;
};

struct LinkContext {
    LinkContext() = default;
    LinkContext(const LinkContext&) = delete;
    LinkContext& operator=(const LinkContext&) = delete;

    // The open line; nullptr while none is.
    std::unique_ptr<Transport> Port;

    char TextBuffer[kReplyBufferSize + 1] = {};
    // The frame as received: the two length bytes, then payload and checksum, then a NUL.
    unsigned char FrameBuffer[kFrameLengthBytes + kReplyBufferSize + 1] = {};
    float FlowVals[kFlowReadingsCapacity] = {};

    // Serial error flags (kSerialError*), with the last failed read, write or open: its errno
    // (0 when none or when the line gave no errno) and a line that says what failed.
    uint32_t SerialPortErrors = 0;
    int SystemError = 0;
    std::string ErrorReason;

    // Once set, replies are abandoned at the next character without flagging an error.
    const std::atomic<int>* AbortRequest = nullptr;

    OriginalLineSettings Original;
    ConnectFailure LastConnectFailure;
    // A rate to try before the search: the one the port's instrument last answered at (0: none).
    uint32_t FirstRate = 0;

    // How the link has fared since it was made (the connection search not counted).
    LinkCounters Counters;

    // When set, every line the link opens is traced there (bytes, rates, times); the trace
    // outlives the link.
    WireTraceWriter* Trace = nullptr;

    // Saved on entering calibration mode, restored on leaving it.
    uint32_t OriginalV1 = 0;
    uint32_t OriginalV12 = 0;
    uint32_t OriginalV2 = 0;
};
