// Exchanges with the instrument: text replies ended by the prompt, checksummed binary frames,
// the records decoded from them, and the serial error flags the worker reports.

#include "link/LegacyBoardUtils.h"

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "link/Commands.h"

namespace {

constexpr int kTextReadTries = 4;                 // per character: about 0.6 s of silence
constexpr int kBinaryReadFailuresTolerated = 10;  // over the whole frame: about 1.7 s
// A line that streams without ever sending the prompt must not hold the reader forever.
constexpr int kMaxTextReplyChars = 2 * kReplyBufferSize;
constexpr int kCommandSize = 256;

bool Aborted(const LinkContext& link) {
    return link.AbortRequest != nullptr && link.AbortRequest->load() != 0;
}

// A reply cut short by a stop request is no line error. One that is, is counted, and says why
// unless the failed read already did.
void FlagError(LinkContext& link, uint32_t bit) {
    if (Aborted(link)) {
        return;
    }
    link.SerialPortErrors |= bit;
    const std::string name = link.Port != nullptr ? link.Port->Name() : "the line";
    if (bit == kSerialErrorChecksum) {
        ++link.Counters.ChecksumErrors;
        if (link.ErrorReason.empty()) {
            link.ErrorReason = "a reply on " + name + " failed its checksum";
        }
    } else {
        ++link.Counters.Timeouts;
        if (link.ErrorReason.empty()) {
            link.ErrorReason = "no whole reply on " + name + " in time";
        }
    }
}

uint16_t ReadU16(std::span<const uint8_t> bytes, size_t offset) {
    return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

uint32_t ReadU32(std::span<const uint8_t> bytes, size_t offset) {
    return static_cast<uint32_t>(bytes[offset]) | (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
           (static_cast<uint32_t>(bytes[offset + 2]) << 16) |
           (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

float ReadF32(std::span<const uint8_t> bytes, size_t offset) {
    return std::bit_cast<float>(ReadU32(bytes, offset));
}

// Bytes of the frame before its checksum, summed with the seed.
uint16_t FrameSum(std::span<const uint8_t> lengthAndPayload) {
    uint32_t sum = kFrameChecksumSeed;
    for (uint8_t byte : lengthAndPayload) {
        sum += byte;
    }
    return static_cast<uint16_t>(sum);
}

// False when the command does not fit; nothing of it is then sent.
bool FormatCommand(char (&command)[kCommandSize], const char* format, va_list args) {
    int length = std::vsnprintf(command, sizeof command, format, args);
    return length >= 0 && length < kCommandSize;
}

// A text reply up to the prompt. Each character may take kTextReadTries reads; the first, when
// a wait is given for it, only one read of that long.
LinkResult ReadTextReply(LinkContext& link, char** text, int* count,
                         std::optional<int> firstCharWaitMs) {
    ++link.Counters.Exchanges;
    char* buffer = link.TextBuffer;
    *text = buffer;
    *count = 0;
    buffer[0] = '\0';
    int stored = 0;
    for (int received = 0; received < kMaxTextReplyChars;) {
        int c = -1;
        if (received == 0 && firstCharWaitMs) {
            c = Aborted(link) ? -1 : GetComCharWithin(link, *firstCharWaitMs);
        } else {
            for (int tries = 0; tries < kTextReadTries && c < 0 && !Aborted(link); ++tries) {
                c = GetComChar(link);
            }
        }
        if (c < 0) {
            FlagError(link, kSerialErrorTimeout);
            return LinkResult::Failure();
        }
        ++received;
        // Characters past the buffer are counted but dropped; the text stays NUL-terminated so
        // that partial replies can be printed.
        if (stored < kReplyBufferSize) {
            buffer[stored++] = static_cast<char>(c);
            buffer[stored] = '\0';
        }
        if (c == kPromptChar) {
            buffer[stored - 1] = '\0';
            *count = received;
            return LinkResult::Success();
        }
    }
    FlagError(link, kSerialErrorTimeout);
    return LinkResult::Failure();
}

}  // namespace

uint16_t FrameChecksum(std::span<const uint8_t> lengthAndPayload) {
    return static_cast<uint16_t>(0x10000u - FrameSum(lengthAndPayload));
}

bool FrameIsValid(std::span<const uint8_t> frame) {
    if (frame.size() < static_cast<size_t>(kFrameOverhead)) {
        return false;
    }
    const size_t declared = (static_cast<size_t>(frame[0]) << 8) | frame[1];
    if (declared != frame.size()) {
        return false;
    }
    const size_t checksumAt = frame.size() - 2;
    const uint16_t checksum =
        static_cast<uint16_t>((frame[checksumAt] << 8) | frame[checksumAt + 1]);
    return static_cast<uint16_t>(FrameSum(frame.first(checksumAt)) + checksum) == 0;
}

bool DecodeBoardState(std::span<const uint8_t> payload, BoardState* state) {
    if (payload.size() < kShortBoardStateSize) {
        return false;
    }
    state->MeasurementWord = ReadU32(payload, 0);
    state->Flow = ReadF32(payload, 4);
    state->SetPoint = ReadF32(payload, 8);
    state->Value3 = ReadF32(payload, 12);
    state->Value4 = ReadF32(payload, 16);
    state->Value5 = ReadF32(payload, 20);
    state->Value6 = ReadF32(payload, 24);
    state->TotalizedFlow = ReadF32(payload, 28);
    state->ValveStatus = ReadU16(payload, 32);
    state->StateWord = ReadU16(payload, 34);
    state->AlarmBits = ReadU16(payload, 36);
    state->ActiveGas = ReadU16(payload, 38);
    if (payload.size() >= kBoardStateSize) {
        state->ValveMode = ReadU16(payload, 40);
        state->SetpointMode = ReadU16(payload, 42);
    }
    return true;
}

uint32_t DecodeFlowValues(std::span<const uint8_t> payload, std::span<float> values) {
    size_t count = payload.size() / sizeof(float);
    if (count > values.size()) {
        count = values.size();
    }
    for (size_t i = 0; i < count; ++i) {
        values[i] = ReadF32(payload, i * sizeof(float));
    }
    return static_cast<uint32_t>(count);
}

bool ParseHexReply(const char* text, uint32_t* value) {
    if (text == nullptr || text[0] != 'x') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    unsigned long parsed = std::strtoul(text + 1, &end, 16);
    if (end == text + 1 || errno == ERANGE || parsed > UINT32_MAX) {
        return false;
    }
    *value = static_cast<uint32_t>(parsed);
    return true;
}

bool ParseUnsignedReply(const char* text, uint32_t* value) {
    if (text == nullptr) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    unsigned long parsed = std::strtoul(text, &end, 10);
    if (end == text || errno == ERANGE || parsed > UINT32_MAX) {
        return false;
    }
    *value = static_cast<uint32_t>(parsed);
    return true;
}

void SetExchangeAbort(LinkContext& link, const std::atomic<int>* stopRequest) {
    link.AbortRequest = stopRequest;
}

LinkResult GetAsciiResponse(LinkContext& link, char** text, int* count) {
    return ReadTextReply(link, text, count, std::nullopt);
}

LinkResult GetAsciiResponseWithin(LinkContext& link, char** text, int* count, int firstCharWaitMs) {
    return ReadTextReply(link, text, count, firstCharWaitMs);
}

LinkResult GetBinaryResponse(LinkContext& link, unsigned char** payload, int* length) {
    ++link.Counters.Exchanges;
    unsigned char* frame = link.FrameBuffer;
    unsigned char* body = frame + kFrameLengthBytes;
    *payload = body;
    *length = 0;
    body[0] = 0;
    int failures = 0;
    auto next = [&]() {
        for (;;) {
            int c = GetComChar(link);
            if (c >= 0 || ++failures > kBinaryReadFailuresTolerated || Aborted(link)) {
                return c;
            }
        }
    };

    for (int i = 0; i < kFrameLengthBytes; ++i) {
        int c = next();
        if (c < 0) {
            FlagError(link, kSerialErrorTimeout);
            return LinkResult::Failure();
        }
        frame[i] = static_cast<unsigned char>(c);
    }
    const int frameLength = (frame[0] << 8) | frame[1];
    if (frameLength == 0) {
        FlagError(link, kSerialErrorChecksum);
        return LinkResult::Failure();
    }
    // Read the whole frame even when it is too long to keep, so the next reply starts in step.
    const int toRead = frameLength > kFrameLengthBytes + 1 ? frameLength - kFrameLengthBytes : 1;
    int stored = 0;
    for (int i = 0; i < toRead; ++i) {
        int c = next();
        if (c < 0) {
            FlagError(link, kSerialErrorTimeout);
            return LinkResult::Failure();
        }
        if (stored < kReplyBufferSize) {
            body[stored++] = static_cast<unsigned char>(c);
            body[stored] = 0;
        }
    }
    // Too short to hold a checksum, or too long for the buffer: rejected like a bad checksum.
    const bool complete =
        frameLength >= kFrameOverhead && stored == frameLength - kFrameLengthBytes;
    if (!complete || !FrameIsValid(std::span<const uint8_t>(frame, frameLength))) {
        FlagError(link, kSerialErrorChecksum);
        return LinkResult::Failure();
    }
    *length = frameLength - kFrameOverhead;
    return LinkResult::Success();
}

void GetLegacyFlowVals(LinkContext& link, FlowValues* values) {
    // As everywhere, a failed write shows up as a missing reply.
    (void)WriteComStr(link, CMD_GET_FLOW_VALUES);
    unsigned char* payload = nullptr;
    int length = 0;
    uint32_t count = 0;
    if (GetBinaryResponse(link, &payload, &length) && length > 0) {
        count = DecodeFlowValues(std::span<const uint8_t>(payload, static_cast<size_t>(length)),
                                 values->Values);
    }
    values->Count = count;
}

LinkResult GetLegacyBoardStateVals(LinkContext& link, BoardState* state, bool* withModes) {
    (void)WriteComStr(link, CMD_GET_BOARD_STATE);
    unsigned char* payload = nullptr;
    int length = 0;
    if (!GetBinaryResponse(link, &payload, &length) || length < 0) {
        return LinkResult::Failure();
    }
    // A record too short to use is refused, but the line itself is sound: flagging it would
    // only reconnect to the same record.
    const auto size = static_cast<size_t>(length);
    if (withModes != nullptr) {
        *withModes = size >= kBoardStateSize;
    }
    return LinkResult::From(DecodeBoardState(std::span<const uint8_t>(payload, size), state));
}

uint32_t GetSerialPortErrors(const LinkContext& link) {
    return link.SerialPortErrors;
}

void ClearSerialPortErrors(LinkContext& link) {
    link.SerialPortErrors = 0;
    link.SystemError = 0;
    link.ErrorReason.clear();
}

LinkResult WriteComCommand(LinkContext& link, const char* format, ...) {
    char command[kCommandSize];
    va_list args;
    va_start(args, format);
    bool fits = FormatCommand(command, format, args);
    va_end(args);
    return fits ? WriteComStr(link, command) : LinkResult::Failure();
}

LinkResult CommandExchange(LinkContext& link, char** reply, const char* format, ...) {
    char command[kCommandSize];
    va_list args;
    va_start(args, format);
    bool fits = FormatCommand(command, format, args);
    va_end(args);
    if (!fits) {
        *reply = link.TextBuffer;
        link.TextBuffer[0] = '\0';
        return LinkResult::Failure();
    }
    // As everywhere, a failed write shows up as a missing reply.
    (void)WriteComStr(link, command);
    int count = 0;
    return GetAsciiResponse(link, reply, &count);
}
