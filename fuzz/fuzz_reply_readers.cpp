// The reply readers on an in-memory transport that serves the fuzzer's bytes as the line. The first
// byte is a script: two bits per call choose the reader (text, binary frame, flow values, board
// state), cycling, and the readers are called one after another until the line is used up.
//
// Each call is checked against an independent model of the exchange rules, which also says how
// many bytes the call takes from the line, so the next call must start exactly there:
// - text: accepted exactly when the prompt arrives within the reader's limit; the text is what
//   preceded it (the first 7999 characters when longer), the count includes the prompt;
// - frame: accepted exactly when the length, completeness and checksum (recomputed here) hold;
//   the payload is the frame's bytes; a failure sets the time-out or checksum flag;
// - flow values: the count and bits follow the payload, untouched values stay untouched;
// - board state: filled exactly from a valid payload of at least 44 bytes (re-encoded here and
//   compared), else left untouched;
// - no hang: the reads asked of the transport are bounded by the bytes taken plus the tolerated
//   failures.

#include <bit>
#include <cstring>
#include <memory>

#include "fuzz/FuzzSupport.h"
#include "fuzz/WireModel.h"
#include "link/LegacyBoardUtils.h"

namespace {

// The exchange rules, restated for the model.
constexpr char kPrompt = '>';
constexpr size_t kTextStored = kReplyBufferSize;          // characters kept of a text reply
constexpr size_t kTextReplyLimit = 2 * kReplyBufferSize;  // a reply without a prompt ends here
constexpr size_t kTextTriesPerChar = 4;
constexpr size_t kBinaryFailuresTolerated = 10;

enum Reader : uint8_t { kText, kBinary, kFlowValues, kBoardState };
constexpr int kScriptBits = 2;
constexpr int kScriptCalls = 4;  // per script byte, before it repeats

constexpr uint8_t kUntouched = 0xA5;  // fill of records that must stay untouched

struct FrameModel {
    bool Accepted = false;
    uint32_t ErrorBit = 0;  // set on failure
    size_t Taken = 0;       // bytes the reader takes from the line
    size_t FrameLength = 0;
};

FrameModel ModelFrame(std::span<const uint8_t> line) {
    FrameModel model;
    if (line.size() < 2) {
        model.ErrorBit = kSerialErrorTimeout;
        model.Taken = line.size();
        return model;
    }
    const size_t length = (static_cast<size_t>(line[0]) << 8) | line[1];
    model.FrameLength = length;
    if (length == 0) {
        model.ErrorBit = kSerialErrorChecksum;
        model.Taken = 2;
        return model;
    }
    const size_t after = length > 3 ? length - 2 : 1;  // at least one byte follows the length
    if (line.size() < 2 + after) {
        model.ErrorBit = kSerialErrorTimeout;
        model.Taken = line.size();
        return model;
    }
    model.Taken = 2 + after;
    const bool good = length >= static_cast<size_t>(kFrameOverhead) &&
                      length - kFrameLengthBytes <= kReplyBufferSize &&
                      ModelChecksumHolds(line.first(length));
    model.Accepted = good;
    model.ErrorBit = good ? 0 : kSerialErrorChecksum;
    return model;
}

size_t CheckText(LinkContext& link, std::span<const uint8_t> line) {
    char* text = nullptr;
    int count = -1;
    const bool result = static_cast<bool>(GetAsciiResponse(link, &text, &count));
    FUZZ_CHECK(text != nullptr);
    const size_t window = std::min(line.size(), kTextReplyLimit);
    const auto prompt = std::find(line.begin(), line.begin() + static_cast<ptrdiff_t>(window),
                                  static_cast<uint8_t>(kPrompt));
    const size_t at = static_cast<size_t>(prompt - line.begin());
    // The text stays terminated within its buffer whatever happened.
    FUZZ_CHECK(strnlen(text, kTextStored + 1) <= kTextStored);
    if (at == window) {
        FUZZ_CHECK(!result);
        FUZZ_CHECK((GetSerialPortErrors(link) & kSerialErrorTimeout) != 0);
        FUZZ_CHECK(count == 0);
        return window;
    }
    FUZZ_CHECK(result);
    FUZZ_CHECK(static_cast<size_t>(count) == at + 1);
    const size_t kept = std::min(at, kTextStored - 1);
    FUZZ_CHECK(std::memcmp(text, line.data(), kept) == 0);
    FUZZ_CHECK(text[kept] == '\0');
    return at + 1;
}

size_t CheckBinary(LinkContext& link, std::span<const uint8_t> line, const FrameModel& model) {
    unsigned char* payload = nullptr;
    int length = -1;
    const bool result = static_cast<bool>(GetBinaryResponse(link, &payload, &length));
    FUZZ_CHECK(payload != nullptr);
    FUZZ_CHECK(result == model.Accepted);
    if (model.Accepted) {
        FUZZ_CHECK(static_cast<size_t>(length) == model.FrameLength - kFrameOverhead);
        FUZZ_CHECK(std::memcmp(payload, line.data() + kFrameLengthBytes,
                               static_cast<size_t>(length)) == 0);
    } else {
        FUZZ_CHECK(length == 0);
        FUZZ_CHECK((GetSerialPortErrors(link) & model.ErrorBit) != 0);
    }
    return model.Taken;
}

size_t CheckFlowValues(LinkContext& link, std::span<const uint8_t> line, const FrameModel& model) {
    FlowValues values;
    std::memset(&values, kUntouched, sizeof values);
    GetLegacyFlowVals(link, &values);
    const size_t payload = model.Accepted ? model.FrameLength - kFrameOverhead : 0;
    const size_t count = std::min(payload / sizeof(float), static_cast<size_t>(kMaxFlowValues));
    FUZZ_CHECK(values.Count == count);
    for (size_t i = 0; i < count; ++i) {
        uint32_t bits = 0;
        for (size_t b = 0; b < sizeof bits; ++b) {
            bits |= static_cast<uint32_t>(line[kFrameLengthBytes + 4 * i + b]) << (8 * b);
        }
        FUZZ_CHECK(std::bit_cast<uint32_t>(values.Values[i]) == bits);
    }
    for (size_t i = count; i < static_cast<size_t>(kMaxFlowValues); ++i) {
        uint8_t bytes[sizeof(float)];
        std::memcpy(bytes, &values.Values[i], sizeof bytes);
        FUZZ_CHECK(std::count(bytes, bytes + sizeof bytes, kUntouched) == sizeof bytes);
    }
    return model.Taken;
}

size_t CheckBoardState(LinkContext& link, std::span<const uint8_t> line, const FrameModel& model) {
    BoardState state;
    std::memset(&state, kUntouched, sizeof state);
    BoardState before;
    std::memcpy(&before, &state, sizeof state);
    const size_t payload = model.Accepted ? model.FrameLength - kFrameOverhead : 0;
    const bool filled = model.Accepted && payload >= kShortBoardStateSize;
    FUZZ_CHECK(static_cast<bool>(GetLegacyBoardStateVals(link, &state)) == filled);
    if (filled) {
        // A 40-byte record leaves the two mode words as they were.
        uint8_t expected[kBoardStateSize];
        std::memcpy(expected, &before, sizeof expected);
        std::memcpy(expected, line.data() + kFrameLengthBytes, std::min(payload, kBoardStateSize));
        uint8_t encoded[kBoardStateSize];
        EncodeBoardState(state, encoded);
        FUZZ_CHECK(std::memcmp(encoded, expected, kBoardStateSize) == 0);
    } else {
        FUZZ_CHECK(std::memcmp(&state, &before, sizeof state) == 0);
        // A sound frame too short to use is refused without flagging the line.
        FUZZ_CHECK((GetSerialPortErrors(link) != 0) == !model.Accepted);
    }
    return model.Taken;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input{{data, size}};
    const uint8_t script = TakeByte(input);
    const std::span<const uint8_t> line = TakeRest(input);
    // The target's own link, so that no run leaves anything behind for the next.
    auto link = std::make_unique<LinkContext>();
    auto memory = std::make_unique<MemoryTransport>(line.data(), line.size());
    const MemoryTransport& port = *memory;
    link->Port = std::move(memory);
    size_t at = 0;
    // Every call takes at least one byte of a line that is not used up.
    for (int call = 0; at < line.size(); ++call) {
        ClearSerialPortErrors(*link);
        const std::span<const uint8_t> rest = line.subspan(at);
        const auto reader =
            static_cast<Reader>((script >> (kScriptBits * (call % kScriptCalls))) & 0x3);
        const size_t readsBefore = port.Reads();
        size_t taken = 0;
        const FrameModel model = ModelFrame(rest);
        switch (reader) {
            case kText:
                taken = CheckText(*link, rest);
                break;
            case kBinary:
                taken = CheckBinary(*link, rest, model);
                break;
            case kFlowValues:
                taken = CheckFlowValues(*link, rest, model);
                break;
            case kBoardState:
                taken = CheckBoardState(*link, rest, model);
                break;
        }
        // No hang: beyond the bytes taken, only the failed reads the reader tolerates.
        const size_t tolerated = reader == kText ? kTextTriesPerChar : kBinaryFailuresTolerated + 1;
        FUZZ_CHECK(port.Reads() - readsBefore <= taken + tolerated);
        FUZZ_CHECK(taken > 0);
        at += taken;
    }
    return 0;
}
