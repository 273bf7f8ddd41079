/*
 * Owns one file descriptor and closes it on destruction; a negative value means it holds none.
 */
#pragma once
// A file descriptor closed when it goes out of scope.

#include <unistd.h>

#include <utility>

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    // The source is left at -1, so only the new owner closes it.
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor& operator=(Descriptor&&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }

  private:
    int fd_;
};
