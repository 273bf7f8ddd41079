#pragma once
// The bytes under the instrument link: a serial line (link/SerialPort.h) or, for tests and
// fuzzing, bytes held in memory. One transport belongs to one link and is used by its thread only.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Why a read or write failed: the system's error, or 0 with a detail of the line's own.
struct TransportFailure {
    int SystemError = 0;
    const char* Detail = nullptr;  // used when SystemError is 0: "line hung up", "timed out"
};

class Transport {
  public:
    virtual ~Transport() = default;
    Transport() = default;
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // The next byte 0..255, or -1: after waitMs without one, soon after *abort is set, or on a
    // failed read, which then fills *failure (left alone otherwise).
    virtual int ReadByte(int waitMs, const std::atomic<int>* abort, TransportFailure* failure) = 0;
    // True when every byte was written in time; otherwise fills *failure.
    virtual bool Write(std::span<const unsigned char> bytes, TransportFailure* failure) = 0;
    // What the link's reasons name: the device's path, or "memory".
    virtual const std::string& Name() const = 0;
};

// Serves a copy of the bytes in order and then fails at once, as a silent line would; writes
// succeed and are discarded.
class MemoryTransport final : public Transport {
  public:
    MemoryTransport(const uint8_t* bytes, size_t length);

    int ReadByte(int waitMs, const std::atomic<int>* abort, TransportFailure* failure) override;
    bool Write(std::span<const unsigned char> bytes, TransportFailure* failure) override;
    const std::string& Name() const override;

    // Reads asked of it, failed ones included.
    size_t Reads() const { return reads_; }

  private:
    std::vector<uint8_t> bytes_;
    size_t next_ = 0;
    size_t reads_ = 0;
};
