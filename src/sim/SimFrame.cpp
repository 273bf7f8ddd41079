/*
 * Builds the instrument's binary reply frames: BuildFrame works out the whole-frame length, has
 * FrameChecksum find the value that completes the seeded byte sum, then writes length, payload and
 * checksum with the high byte first.
 */
#include "sim/SimFrame.h"

namespace sim {

namespace {
constexpr uint32_t kChecksumSeed = 4660;
constexpr uint32_t kChecksumModulus = 65536;
constexpr size_t kFramingBytes = 4;
constexpr unsigned kByteBits = 8;
constexpr uint32_t kByteMask = 0xFF;
}  // namespace

uint16_t FrameChecksum(uint16_t length, std::string_view payload) {
    uint32_t sum = kChecksumSeed + (length >> kByteBits) + (length & kByteMask);
    for (char c : payload) {
        sum += static_cast<unsigned char>(c);
    }
    // The outer modulo turns a sum already at a multiple of 65536 into 0. For an empty payload,
    // 4660 + 0 + 4 = 4664, which gives 65536 - 4664 = 60872.
    return static_cast<uint16_t>((kChecksumModulus - sum % kChecksumModulus) % kChecksumModulus);
}

std::string BuildFrame(std::string_view payload) {
    const auto length = static_cast<uint16_t>(payload.size() + kFramingBytes);
    const uint16_t checksum = FrameChecksum(length, payload);
    std::string frame;
    frame.reserve(length);
    frame.push_back(static_cast<char>(length >> kByteBits));
    frame.push_back(static_cast<char>(length & kByteMask));
    frame.append(payload);
    frame.push_back(static_cast<char>(checksum >> kByteBits));
    frame.push_back(static_cast<char>(checksum & kByteMask));
    return frame;
}

}  // namespace sim
