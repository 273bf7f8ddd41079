#pragma once
// A wire trace: every byte a link sent and received, with the time and the line's rate, as text
// a person can read and the simulated instrument can replay.
//
//   k740 wire trace 1
//   0.000000 19200 open /dev/ttyUSB0
//   0.000310 19200 > 2\x0D
//   0.151902 19200 < Invalid Command\x0D>
//   0.152040 19200 close
//
// After the first line, one event per line: seconds since the trace began (monotonic clock, six
// decimals), the rate in force, then "open PORT", "close", "> BYTES" (sent) or "< BYTES"
// (received). BYTES are written as they are where printable, "\\" for a backslash and "\xHH" for
// any other byte (a space at the end of a line too, so that no editor can lose it).

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

constexpr std::string_view kWireTraceHeader = "k740 wire trace 1";

enum class TraceEventKind { Open, Close, Sent, Received };

struct TraceEvent {
    double Seconds = 0;
    uint32_t Rate = 0;
    TraceEventKind Kind = TraceEventKind::Open;
    std::string Bytes;  // the bytes sent or received; the port of an Open
};

std::string EscapeTraceBytes(std::string_view bytes);
// False on a malformed escape.
bool UnescapeTraceBytes(std::string_view text, std::string* bytes);
std::string FormatTraceEvent(const TraceEvent& event);  // one line, without its line break
std::optional<TraceEvent> ParseTraceEvent(std::string_view line);

// What was sent at a rate and what came back before the next thing was sent.
struct TraceExchange {
    uint32_t Rate = 0;
    std::string Sent;
    std::string Received;
};
// The exchanges of a trace, in order; bytes sent in several writes before anything came back
// make one exchange.
std::vector<TraceExchange> TraceExchanges(const std::vector<TraceEvent>& events);

// The factory unlock code never reaches a trace: what follows "FLOK=" (in any case, blanks
// allowed before the "=") up to the line end is written as kMaskedUnlockCode, however the command
// was split into writes, and the code is masked in the reply to it too, should the instrument
// echo it. One per direction of a line, fed in order.
constexpr std::string_view kMaskedUnlockCode = "****";
class UnlockCodeMask {
  public:
    std::string Sent(std::string_view bytes);
    std::string Received(std::string_view bytes) const;

  private:
    std::string line_;  // the end of what was sent since the last line end, upper case, no blanks
    bool inCode_ = false;
    std::string code_;          // the code being sent
    std::string answeredCode_;  // the code of the unlock whose reply comes now, if any
};
// A whole command with its code masked, as a trace holds it.
std::string MaskUnlockCode(std::string_view command);

// Reads a whole trace; false with the line number and what is wrong in *error.
bool ReadWireTrace(const std::string& path, std::vector<TraceEvent>* events, std::string* error);

// Writes a trace as it goes: each event reaches the file when it is written, so a trace of a
// program that crashes ends with the last event before the crash. Links on several threads may
// share one.
class WireTraceWriter {
  public:
    WireTraceWriter() = default;
    WireTraceWriter(const WireTraceWriter&) = delete;
    WireTraceWriter& operator=(const WireTraceWriter&) = delete;
    ~WireTraceWriter();

    // Creates the file, for its owner alone (0600), and writes the first line; false with the
    // reason in *error. A file or link that exists already is refused: a trace is handed on to
    // others, and no earlier file is to be lost or written through a link planted in its place.
    bool Open(const std::string& path, std::string* error);
    const std::string& Path() const { return path_; }
    // Seconds since the trace was opened, for an event's time.
    double SecondsNow() const;
    // False once a write has failed (a full disk): the trace stops there and says so no more.
    bool Write(const TraceEvent& event);

  private:
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
    std::string path_;
    std::chrono::steady_clock::time_point start_;
};
