#pragma once
// Binary reply frames of the instrument: a big-endian length counting the whole frame, the
// payload, and a big-endian checksum that brings the 16-bit sum (seed included) to zero.
//
//   offset 0..1   length L (high byte first), L = payload + 4
//   offset 2..    payload (L - 4 bytes)
//   offset L-2..  checksum (high byte first)

#include <cstdint>
#include <string>
#include <string_view>

namespace sim {

// The checksum that completes `lengthHigh + lengthLow + payload` over the seed to 0 mod 65536.
uint16_t FrameChecksum(uint16_t length, std::string_view payload);

// The whole frame for `payload`.
std::string BuildFrame(std::string_view payload);

}  // namespace sim
