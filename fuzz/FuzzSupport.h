#pragma once
// Shared by the fuzz targets: a check that stops the run with a message (libFuzzer then keeps
// the input that broke it), and helpers that take the fuzzer's bytes as parameters and text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

[[noreturn]] inline void FuzzFail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    std::abort();
}

// Unlike assert, stays on in every build.
#define FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : FuzzFail(#condition, __FILE__, __LINE__))

// The fuzzer's bytes, taken from the front.
struct FuzzInput {
    std::span<const uint8_t> Bytes;
    size_t At = 0;
};

inline size_t Remaining(const FuzzInput& input) {
    return input.Bytes.size() - input.At;
}

// The next byte, or 0 once the bytes are used up.
inline uint8_t TakeByte(FuzzInput& input) {
    return Remaining(input) > 0 ? input.Bytes[input.At++] : 0;
}

inline uint16_t TakeU16(FuzzInput& input) {
    const uint16_t high = TakeByte(input);
    return static_cast<uint16_t>((high << 8) | TakeByte(input));
}

inline std::span<const uint8_t> TakeRest(FuzzInput& input) {
    std::span<const uint8_t> rest = input.Bytes.subspan(input.At);
    input.At = input.Bytes.size();
    return rest;
}

inline std::string AsText(std::span<const uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The bytes up to the separator (which is consumed, not returned), or all that are left.
inline std::string TakeUntil(FuzzInput& input, uint8_t separator) {
    const std::span<const uint8_t> rest = input.Bytes.subspan(input.At);
    const auto end = std::find(rest.begin(), rest.end(), separator);
    const size_t length = static_cast<size_t>(end - rest.begin());
    input.At += std::min(length + 1, rest.size());
    return std::string(rest.begin(), end);
}
