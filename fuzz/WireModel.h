#pragma once
// An independent statement of the wire format, for the link's fuzz targets to check against:
// the frame checksum and the board-state record's byte order.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/FuzzSupport.h"
#include "link/LegacyBoardUtils.h"

constexpr uint32_t kModelChecksumSeed = 4660;

// The seed, every byte before the last two and those two read big-endian add up to 0 modulo
// 65536. The frame holds at least its two checksum bytes.
inline bool ModelChecksumHolds(std::span<const uint8_t> frame) {
    uint32_t sum = kModelChecksumSeed;
    for (size_t i = 0; i + 2 < frame.size(); ++i) {
        sum += frame[i];
    }
    sum += (static_cast<uint32_t>(frame[frame.size() - 2]) << 8) | frame.back();
    return (sum & 0xFFFF) == 0;
}

// The record written back in wire order: one word, seven floats, six half-words, little-endian.
inline void EncodeBoardState(const BoardState& state, uint8_t (&out)[kBoardStateSize]) {
    size_t at = 0;
    auto put = [&](uint32_t value, size_t width) {
        for (size_t b = 0; b < width; ++b) {
            out[at++] = static_cast<uint8_t>(value >> (8 * b));
        }
    };
    put(state.MeasurementWord, sizeof(uint32_t));
    for (float value : {state.Flow, state.SetPoint, state.Value3, state.Value4, state.Value5,
                        state.Value6, state.TotalizedFlow}) {
        put(std::bit_cast<uint32_t>(value), sizeof(float));
    }
    for (uint16_t value : {state.ValveStatus, state.StateWord, state.AlarmBits, state.ActiveGas,
                           state.ValveMode, state.SetpointMode}) {
        put(value, sizeof(uint16_t));
    }
    FUZZ_CHECK(at == kBoardStateSize);
}
