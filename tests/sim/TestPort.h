#pragma once
// A plain termios client for the simulated instrument's port, as a program would open it:
// raw mode at a chosen rate, reads bounded by a deadline.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace simtest {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

inline speed_t SpeedFor(uint32_t baud) {
    switch (baud) {
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        default:
            return B230400;
    }
}

class TestPort {
  public:
    TestPort(const std::string& path, uint32_t baud) {
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ >= 0) {
            SetBaud(baud);
        }
    }
    ~TestPort() { Close(); }
    TestPort(const TestPort&) = delete;
    TestPort& operator=(const TestPort&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    void Close() {
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }

    bool SetBaud(uint32_t baud) {
        termios settings{};
        if (tcgetattr(fd_, &settings) != 0) {
            return false;
        }
        cfmakeraw(&settings);
        settings.c_cc[VMIN] = 0;
        settings.c_cc[VTIME] = 0;
        cfsetispeed(&settings, SpeedFor(baud));
        cfsetospeed(&settings, SpeedFor(baud));
        return tcsetattr(fd_, TCSANOW, &settings) == 0 && tcflush(fd_, TCIOFLUSH) == 0;
    }

    bool Send(const std::string& text) {
        return write(fd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

    // Reads until `stop` has been received or the time is up; returns what arrived.
    std::string ReadUntil(char stop, milliseconds timeout) {
        std::string text;
        ReadWhile(timeout, [&](char c) {
            text.push_back(c);
            return c != stop;
        });
        return text;
    }

    // Reads exactly `count` bytes unless the time is up.
    std::string ReadBytes(size_t count, milliseconds timeout) {
        std::string bytes;
        if (count == 0) {
            return bytes;
        }
        ReadWhile(timeout, [&](char c) {
            bytes.push_back(c);
            return bytes.size() < count;
        });
        return bytes;
    }

    // Sends a command and reads its text reply up to the prompt.
    std::string Ask(const std::string& command, milliseconds timeout = milliseconds(1000)) {
        Send(command + "\r");
        return ReadUntil('>', timeout);
    }

    // Sends a readings command and reads one frame by its announced length.
    std::string AskFrame(const std::string& command, milliseconds timeout = milliseconds(1000)) {
        Send(command + "\r");
        std::string frame = ReadBytes(2, timeout);
        if (frame.size() == 2) {
            const size_t length =
                (static_cast<unsigned char>(frame[0]) << 8) | static_cast<unsigned char>(frame[1]);
            frame += ReadBytes(length > 2 ? length - 2 : 0, timeout);
        }
        return frame;
    }

    // True when the line reports a hang-up (the other side closed).
    // Looks at least once, so a timeout of 0 asks whether the line is down now.
    bool HungUp(milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        do {
            pollfd pfd{fd_, POLLIN, 0};
            if (poll(&pfd, 1, timeout.count() > 0 ? 10 : 0) > 0 && (pfd.revents & POLLHUP) != 0) {
                return true;
            }
        } while (Clock::now() < deadline);
        return false;
    }

  private:
    template <typename Keep>
    void ReadWhile(milliseconds timeout, Keep keep) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                return;
            }
            pollfd pfd{fd_, POLLIN, 0};
            if (poll(&pfd, 1, static_cast<int>(left)) <= 0) {
                continue;
            }
            char c = 0;
            const ssize_t got = read(fd_, &c, 1);
            if (got == 1 && !keep(c)) {
                return;
            }
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                return;  // hung up
            }
        }
    }

    int fd_ = -1;
};

}  // namespace simtest
