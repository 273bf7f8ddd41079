// The pure wire-format functions on arbitrary bytes:
// - FrameIsValid accepts exactly the frames whose length field is their size and whose bytes,
//   the seed and the big-endian checksum add up to 0 modulo 65536 (recomputed here);
// - FrameChecksum seals any payload into a valid frame, and changing any one byte of that frame
//   makes it invalid;
// - DecodeBoardState fills the record from the first 44 bytes, which it re-encodes to; from 40
//   to 43 bytes the two mode words keep what they held; below 40 it leaves the record untouched;
// - DecodeFlowValues copies whole floats bit for bit, never more than its room, and touches
//   nothing past what it copied.

#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "fuzz/WireModel.h"
#include "link/LegacyBoardUtils.h"

namespace {

constexpr size_t kMaxFrameLength = 0xFFFF;
constexpr uint8_t kUntouched = 0xA5;

bool ModelFrameIsValid(std::span<const uint8_t> frame) {
    return frame.size() >= static_cast<size_t>(kFrameOverhead) &&
           frame.size() == ((static_cast<size_t>(frame[0]) << 8) | frame[1]) &&
           ModelChecksumHolds(frame);
}

void CheckFrame(std::span<const uint8_t> bytes) {
    FUZZ_CHECK(FrameIsValid(bytes) == ModelFrameIsValid(bytes));
}

// Seals the payload, then spoils one byte of the frame (chosen by `spoil`) by a non-zero amount.
void CheckSealedFrame(std::span<const uint8_t> payload, uint16_t spoil, uint8_t amount) {
    if (payload.size() + kFrameOverhead > kMaxFrameLength) {
        return;
    }
    const size_t length = payload.size() + kFrameOverhead;
    std::vector<uint8_t> frame{static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    const uint16_t checksum = FrameChecksum(frame);
    frame.push_back(static_cast<uint8_t>(checksum >> 8));
    frame.push_back(static_cast<uint8_t>(checksum));
    FUZZ_CHECK(FrameIsValid(frame));
    FUZZ_CHECK(ModelFrameIsValid(frame));
    frame[spoil % frame.size()] += static_cast<uint8_t>(amount == 0 ? 1 : amount);
    FUZZ_CHECK(!FrameIsValid(frame));
}

void CheckBoardState(std::span<const uint8_t> payload) {
    BoardState state;
    std::memset(&state, kUntouched, sizeof state);
    uint8_t before[kBoardStateSize];
    std::memcpy(before, &state, sizeof before);
    const bool filled = DecodeBoardState(payload, &state);
    FUZZ_CHECK(filled == (payload.size() >= kShortBoardStateSize));
    uint8_t expected[kBoardStateSize];
    std::memcpy(expected, before, sizeof expected);
    if (filled) {
        // The first 40 bytes always; the two mode words only when all 44 came.
        const size_t taken =
            payload.size() >= kBoardStateSize ? kBoardStateSize : kShortBoardStateSize;
        std::memcpy(expected, payload.data(), taken);
    }
    uint8_t encoded[kBoardStateSize];
    EncodeBoardState(state, encoded);
    FUZZ_CHECK(std::memcmp(encoded, expected, kBoardStateSize) == 0);
}

void CheckFlowValues(std::span<const uint8_t> payload, uint8_t room) {
    const size_t capacity = room % (kMaxFlowValues + 1);
    // One more slot than the room given, to see that nothing is written past it.
    std::vector<float> values(capacity + 1);
    std::memset(values.data(), kUntouched, values.size() * sizeof(float));
    const uint32_t count = DecodeFlowValues(payload, std::span<float>(values.data(), capacity));
    FUZZ_CHECK(count == std::min(payload.size() / sizeof(float), capacity));
    for (size_t i = 0; i < values.size(); ++i) {
        uint8_t bytes[sizeof(float)];
        std::memcpy(bytes, &values[i], sizeof bytes);
        if (i < count) {
            FUZZ_CHECK(std::memcmp(bytes, payload.data() + i * sizeof(float), sizeof bytes) == 0);
        } else {
            FUZZ_CHECK(std::count(bytes, bytes + sizeof bytes, kUntouched) == sizeof bytes);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> all(data, size);
    CheckFrame(all);
    FuzzInput input{all};
    const uint16_t spoil = TakeU16(input);
    const uint8_t amount = TakeByte(input);
    const uint8_t room = TakeByte(input);
    const std::span<const uint8_t> payload = TakeRest(input);
    CheckSealedFrame(payload, spoil, amount);
    CheckBoardState(payload);
    CheckFlowValues(payload, room);
    return 0;
}
