/*
 * Turns wire-trace events into text lines and back, writes them as they happen, and reads a whole
 * trace. Bytes are escaped when formatted and unescaped when parsed, so an event's line gives back
 * the same event. UnlockCodeMask is fed each write in order and remembers the code it hid, so that
 * the reply can be masked too. TraceExchanges pairs parsed events into what was sent and what came
 * back. The writer's mutex serializes Open and Write for links on several threads.
 */
#include "link/WireTrace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr std::string_view kOpenWord = "open";
constexpr std::string_view kCloseWord = "close";
constexpr std::string_view kUnlockCommand = "FLOK=";
// Only the first 64 characters of a code are kept, so a line that never ends cannot grow code_
// without bound; the rest is still left out of the trace.
constexpr size_t kLongestCode = 64;  // a code is four digits; what is kept to find its echo
constexpr mode_t kTraceFileMode = 0600;

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// The next space-separated word of the line, taken off its front.
std::string_view TakeWord(std::string_view& line) {
    const size_t space = line.find(' ');
    const std::string_view word = line.substr(0, space);
    line = space == line.npos ? std::string_view() : line.substr(space + 1);
    return word;
}

}  // namespace

std::string EscapeTraceBytes(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        // A space is escaped only as the last byte: "ab " becomes "ab\x20", while "a b" stays as
        // it is.
        const bool lastSpace = byte == ' ' && i + 1 == bytes.size();
        // Tested before the printable range, which includes the backslash; written bare, it would
        // be read back as the start of an escape.
        if (byte == '\\') {
            text += "\\\\";
        } else if (byte >= ' ' && byte <= '~' && !lastSpace) {
            text += static_cast<char>(byte);
        } else {
            text += "\\x";
            // High nibble, then low: byte 0x0D becomes \x0D.
            text += kHexDigits[byte >> 4];
            text += kHexDigits[byte & 0xF];
        }
    }
    return text;
}

bool UnescapeTraceBytes(std::string_view text, std::string* bytes) {
    bytes->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes->push_back(text[i]);
            continue;
        }
        // A doubled backslash is checked first; any other backslash needs an x and two hex digits.
        if (i + 1 < text.size() && text[i + 1] == '\\') {
            bytes->push_back('\\');
            ++i;
            continue;
        }
        // With i + 3 at or past the end, fewer than three characters follow the backslash, so a
        // line ending in "\x4" is refused.
        if (i + 3 >= text.size() || text[i + 1] != 'x') {
            return false;
        }
        const int high = HexValue(text[i + 2]);
        const int low = HexValue(text[i + 3]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes->push_back(static_cast<char>(high * 16 + low));
        // Skips the x and the first digit; the loop's ++i passes the second.
        i += 3;
    }
    return true;
}

std::string FormatTraceEvent(const TraceEvent& event) {
    char stamp[64];
    // The stamp ends in a space, so each kind appends its word directly.
    std::snprintf(stamp, sizeof stamp, "%.6f %u ", event.Seconds, event.Rate);
    switch (event.Kind) {
        case TraceEventKind::Open:
            return stamp + std::string(kOpenWord) + " " + EscapeTraceBytes(event.Bytes);
        case TraceEventKind::Close:
            return stamp + std::string(kCloseWord);
        case TraceEventKind::Sent:
            return stamp + std::string("> ") + EscapeTraceBytes(event.Bytes);
        case TraceEventKind::Received:
            return stamp + std::string("< ") + EscapeTraceBytes(event.Bytes);
    }
    // Reached only for a kind outside the four, giving the stamp alone.
    return stamp;
}

std::optional<TraceEvent> ParseTraceEvent(std::string_view line) {
    TraceEvent event;
    // Seconds and rate are copied into strings so that strtod and strtoul stop at a terminator.
    const std::string seconds(TakeWord(line));
    const std::string rate(TakeWord(line));
    char* end = nullptr;
    event.Seconds = std::strtod(seconds.c_str(), &end);
    // An empty word parses as 0 with end at its terminator, so emptiness is checked apart; *end !=
    // '\0' refuses trailing text such as "1.5x".
    if (seconds.empty() || *end != '\0') {
        return std::nullopt;
    }
    const unsigned long parsedRate = std::strtoul(rate.c_str(), &end, 10);
    // A value that fits unsigned long but not 32 bits is refused rather than cut down.
    if (rate.empty() || *end != '\0' || parsedRate > UINT32_MAX) {
        return std::nullopt;
    }
    event.Rate = static_cast<uint32_t>(parsedRate);
    const std::string_view word = TakeWord(line);
    // "close" must be the whole rest of the line; the other kinds take the remainder, possibly
    // empty, as escaped bytes.
    if (word == kCloseWord && line.empty()) {
        event.Kind = TraceEventKind::Close;
        return event;
    }
    if (word == kOpenWord) {
        event.Kind = TraceEventKind::Open;
    } else if (word == ">") {
        event.Kind = TraceEventKind::Sent;
    } else if (word == "<") {
        event.Kind = TraceEventKind::Received;
    } else {
        return std::nullopt;
    }
    if (!UnescapeTraceBytes(line, &event.Bytes)) {
        return std::nullopt;
    }
    return event;
}

// Works byte by byte, so "FLOK=" split across writes is still found. Example: "flok =1234\r" is
// traced as "flok =****\r", and 1234 becomes the code looked for in the reply.
std::string UnlockCodeMask::Sent(std::string_view bytes) {
    if (!inCode_) {
        answeredCode_.clear();  // whatever is sent now is answered next
    }
    std::string traced;
    traced.reserve(bytes.size());
    for (const char c : bytes) {
        if (c == '\r' || c == '\n') {
            if (inCode_) {
                // A line end closes the code; from then on it is the one searched for in what
                // comes back.
                answeredCode_ = code_;
                inCode_ = false;
            }
            // Cleared so that "FLOK=" is matched only within one line.
            line_.clear();
            traced += c;
        } else if (inCode_) {
            if (code_.size() < kLongestCode) {
                code_ += c;
            }
        } else {
            traced += c;
            if (c != ' ' && c != '\t') {
                line_ += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                if (line_.size() > kUnlockCommand.size()) {
                    line_.erase(0, 1);  // only its end is looked at
                }
            }
            if (line_.ends_with(kUnlockCommand)) {
                inCode_ = true;
                code_.clear();
                traced += kMaskedUnlockCode;
            }
        }
    }
    return traced;
}

std::string UnlockCodeMask::Received(std::string_view bytes) const {
    std::string traced(bytes);
    if (answeredCode_.empty()) {
        return traced;
    }
    // The next search starts past the inserted mask, so the mask text is never searched again;
    // every occurrence is replaced.
    for (size_t at = traced.find(answeredCode_); at != std::string::npos;
         at = traced.find(answeredCode_, at + kMaskedUnlockCode.size())) {
        traced.replace(at, answeredCode_.size(), kMaskedUnlockCode);
    }
    return traced;
}

std::string MaskUnlockCode(std::string_view command) {
    // A fresh mask for each call, so no earlier command affects the result.
    return UnlockCodeMask().Sent(command);
}

// Sends at one rate join the open exchange until a reply, an open or a close ends it; a rate
// change starts a new exchange even without a reply. Example: > A, > B, < x, > C gives {AB, x} and
// {C, empty}.
std::vector<TraceExchange> TraceExchanges(const std::vector<TraceEvent>& events) {
    std::vector<TraceExchange> exchanges;
    bool open = false;  // the last exchange still takes what is sent (nothing came back yet)
    for (const TraceEvent& event : events) {
        switch (event.Kind) {
            case TraceEventKind::Sent:
                if (!open || exchanges.back().Rate != event.Rate) {
                    exchanges.push_back({event.Rate, {}, {}});
                    open = true;
                }
                exchanges.back().Sent += event.Bytes;
                break;
            case TraceEventKind::Received:
                // Bytes received before anything was sent have no exchange and are dropped.
                if (!exchanges.empty()) {
                    exchanges.back().Received += event.Bytes;
                }
                open = false;
                break;
            case TraceEventKind::Open:
            case TraceEventKind::Close:
                open = false;
                break;
        }
    }
    return exchanges;
}

bool ReadWireTrace(const std::string& path, std::vector<TraceEvent>* events, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    // *events is cleared only after the header passes, so a file that is not a trace leaves it as
    // it was; a bad later line leaves the events read before it.
    if (!std::getline(in, line) || line != kWireTraceHeader) {
        *error = path + ": line 1: not a wire trace (it begins \"" + std::string(kWireTraceHeader) +
                 "\")";
        return false;
    }
    events->clear();
    for (int number = 2; std::getline(in, line); ++number) {
        const std::optional<TraceEvent> event = ParseTraceEvent(line);
        if (!event) {
            *error = path + ": line " + std::to_string(number) + ": not an event: " + line;
            return false;
        }
        events->push_back(*event);
    }
    return true;
}

WireTraceWriter::~WireTraceWriter() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

bool WireTraceWriter::Open(const std::string& path, std::string* error) {
    std::lock_guard lock(mutex_);
    // O_EXCL with O_CREAT refuses any existing name, O_NOFOLLOW refuses a symbolic link at the
    // path, and O_CLOEXEC keeps the descriptor out of child processes.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kTraceFileMode);
    if (fd < 0) {
        *error = "cannot write the trace " + path + ": " +
                 (errno == EEXIST ? std::string("it exists already (a trace never replaces a file)")
                                  : std::strerror(errno));
        return false;
    }
    file_ = ::fdopen(fd, "w");
    if (file_ == nullptr) {
        *error = "cannot write the trace " + path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    path_ = path;
    // Set before the header, so SecondsNow counts from the trace's opening.
    start_ = std::chrono::steady_clock::now();
    // Flushed at once, like every event, so a crash still leaves at least the header.
    if (std::fprintf(file_, "%s\n", std::string(kWireTraceHeader).c_str()) < 0 ||
        std::fflush(file_) != 0) {
        *error = "cannot write the trace " + path + ": " + std::strerror(errno);
        std::fclose(file_);
        file_ = nullptr;
        return false;
    }
    return true;
}

double WireTraceWriter::SecondsNow() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

bool WireTraceWriter::Write(const TraceEvent& event) {
    std::lock_guard lock(mutex_);
    if (file_ == nullptr) {
        return false;
    }
    const std::string line = FormatTraceEvent(event) + "\n";
    // A short write or failed flush closes the file for good: later calls find file_ null and
    // return false.
    if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fflush(file_) != 0) {
        std::fclose(file_);
        file_ = nullptr;
        return false;
    }
    return true;
}
