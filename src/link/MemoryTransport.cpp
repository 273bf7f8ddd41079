// The in-memory transport: a line whose bytes are known in advance, for tests and fuzzing.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "link/Transport.h"

MemoryTransport::MemoryTransport(const uint8_t* bytes, size_t length)
    : bytes_(bytes, bytes + length) {}

int MemoryTransport::ReadByte(int /*waitMs*/, const std::atomic<int>* /*abort*/,
                              TransportFailure* /*failure*/) {
    ++reads_;
    return next_ < bytes_.size() ? bytes_[next_++] : -1;
}

bool MemoryTransport::Write(std::span<const unsigned char> /*bytes*/,
                            TransportFailure* /*failure*/) {
    return true;
}

const std::string& MemoryTransport::Name() const {
    static const std::string name = "memory";
    return name;
}
