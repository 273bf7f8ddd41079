// Serial port on POSIX termios. Reads and writes run on a non-blocking descriptor with
// VMIN = VTIME = 0 and wait in poll() against an absolute deadline on the monotonic clock, so
// every wait is bounded whatever the line does.

#include "link/SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

#include "link/LinkLog.h"
#include "link/TracingTransport.h"

namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC on Linux

constexpr const char* kDeviceDir = "/dev/";
constexpr int kOpenFlags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
// A wait for a character looks at the abort flag this often.
constexpr int kAbortCheckMs = 10;
constexpr float kTwoStopBitsLow = 1.9f;
constexpr float kTwoStopBitsHigh = 2.1f;
// What a failure without an errno says.
constexpr const char* kHungUp = "line hung up";
constexpr const char* kTimedOut = "timed out";
constexpr const char* kRefusedSettings = "refused the line settings";
constexpr const char* kUnknownFailure = "failed";

struct BaudEntry {
    uint32_t Rate;
    speed_t Code;
};
constexpr BaudEntry kBaudTable[] = {
    {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
    {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},
};

bool BaudCode(uint32_t rate, speed_t* code) {
    for (const BaudEntry& entry : kBaudTable) {
        if (entry.Rate == rate) {
            *code = entry.Code;
            return true;
        }
    }
    return false;
}

tcflag_t DataBitsFlag(uint8_t dataBits, bool* ok) {
    *ok = true;
    switch (dataBits) {
        case 5:
            return CS5;
        case 6:
            return CS6;
        case 7:
            return CS7;
        case 8:
            return CS8;
        default:
            *ok = false;
            return CS8;
    }
}

// Milliseconds left until the deadline, rounded up so poll never spins on a fraction.
int MsUntil(Clock::time_point deadline) {
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
        return 0;
    }
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// The device a port name stands for (a bare name lives in /dev), links resolved; 0 or the errno.
int ResolveDevice(const char* portName, char (&resolved)[PATH_MAX]) {
    if (portName == nullptr || portName[0] == '\0') {
        return ENOENT;
    }
    char path[PATH_MAX];
    const bool bare = std::strchr(portName, '/') == nullptr;
    int len = std::snprintf(path, sizeof path, "%s%s", bare ? kDeviceDir : "", portName);
    if (len < 0 || static_cast<size_t>(len) >= sizeof path) {
        return ENAMETOOLONG;
    }
    return realpath(path, resolved) == nullptr ? errno : 0;
}

// Opens the device for exclusive use; 0 or the errno. Gives the device's path in `resolved`.
int OpenDevice(const char* portName, int* fdOut, char (&resolved)[PATH_MAX]) {
    *fdOut = -1;
    resolved[0] = '\0';
    // Lock the device itself, not a symlink's name, so two names for one port still collide.
    if (int error = ResolveDevice(portName, resolved); error != 0) {
        return error;
    }
    int fd = open(resolved, kOpenFlags);
    if (fd < 0) {
        return errno;
    }
    // TIOCEXCL (set by the caller) does not stop root; the advisory lock does.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = (errno == EWOULDBLOCK) ? EBUSY : errno;
        close(fd);
        return error;
    }
    *fdOut = fd;
    return 0;
}

void CloseDevice(int fd) {
    // What was written last (the instrument's own rate given back) leaves the line before the
    // port is let go: a driver may drop unsent output at close, and the next opener's purge
    // would. Without flow control this takes at most the bytes' time on the wire.
    tcdrain(fd);
    // The exclusive flag belongs to the tty, not to this descriptor: drop it for the next opener.
    ioctl(fd, TIOCNXCL);
    close(fd);  // also releases the lock
}

// Read time-outs live in the descriptor: no byte-count or timer wait inside read().
bool ApplyTimeouts(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        return false;
    }
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

bool BuildLineSettings(int fd, uint32_t baudRate, char parity, uint8_t dataBits, float stopBits,
                       termios* tio) {
    speed_t speed = 0;
    bool dataBitsOk = false;
    tcflag_t size = DataBitsFlag(dataBits, &dataBitsOk);
    if (!dataBitsOk || !BaudCode(baudRate, &speed) || tcgetattr(fd, tio) != 0) {
        return false;
    }
    cfmakeraw(tio);  // binary: no translation, no echo, no null stripping or error marking
    tio->c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    tio->c_cflag |= size | CLOCAL | CREAD;
    tio->c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    switch (ParityFromLetter(parity)) {
        case ParityCode::None:
            break;
        case ParityCode::Odd:
            tio->c_cflag |= PARENB | PARODD;
            break;
        case ParityCode::Even:
            tio->c_cflag |= PARENB;
            break;
        case ParityCode::Mark:
            tio->c_cflag |= PARENB | CMSPAR | PARODD;
            break;
        case ParityCode::Space:
            tio->c_cflag |= PARENB | CMSPAR;
            break;
    }
    if ((tio->c_cflag & PARENB) != 0) {
        tio->c_iflag |= INPCK;
    }
    if (StopBitsFromValue(stopBits) == 2) {
        tio->c_cflag |= CSTOPB;
    }
    tio->c_cc[VMIN] = 0;
    tio->c_cc[VTIME] = 0;
    return cfsetispeed(tio, speed) == 0 && cfsetospeed(tio, speed) == 0;
}

bool SettingsTookEffect(int fd, const termios& wanted) {
    termios now{};
    return tcgetattr(fd, &now) == 0 && cfgetospeed(&now) == cfgetospeed(&wanted) &&
           (now.c_cflag & CSTOPB) == (wanted.c_cflag & CSTOPB);
}

bool WriteToFd(int fd, std::span<const unsigned char> bytes, TransportFailure* failure) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWriteTotalConstantMs) +
                          std::chrono::milliseconds(kWriteTotalPerByteMs) * bytes.size();
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            failure->SystemError = errno;
            return false;
        }
        int waitMs = MsUntil(deadline);
        if (waitMs == 0) {
            failure->Detail = kTimedOut;
            return false;
        }
        pollfd pfd{fd, POLLOUT, 0};
        int rc = poll(&pfd, 1, waitMs);
        if (rc < 0 && errno != EINTR) {
            failure->SystemError = errno;
            return false;
        }
        if (rc > 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            failure->Detail = kHungUp;
            return false;
        }
    }
    return true;
}

// What the line has delivered and the link has not read yet. Each read() takes all the line
// holds (up to the buffer's size), so a reply costs one system call rather than one per byte.
class ReceiveBuffer {
  public:
    bool Empty() const { return next_ == end_; }
    int Take() { return bytes_[next_++]; }
    // One read() into the empty buffer: the bytes read, 0 for none, or -1 with errno.
    ssize_t Fill(int fd) {
        const ssize_t n = read(fd, bytes_, sizeof bytes_);
        next_ = 0;
        end_ = n > 0 ? static_cast<size_t>(n) : 0;
        return n;
    }

  private:
    static constexpr size_t kSize = 1024;  // more than any reply but the longest readings
    unsigned char bytes_[kSize] = {};
    size_t next_ = 0;
    size_t end_ = 0;
};

// A byte already received is served at once, as one waiting in the driver always was; only when
// none is left does the wait of waitMs begin.
int ReadFromFd(int fd, ReceiveBuffer& received, int waitMs, const std::atomic<int>* abort,
               TransportFailure* failure) {
    if (!received.Empty()) {
        return received.Take();
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    bool saidReadable = false;
    for (;;) {
        const ssize_t n = received.Fill(fd);
        if (n > 0) {
            return received.Take();
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // With VMIN = VTIME = 0 an idle line reads as 0 bytes; 0 bytes right after poll()
        // reported input means end of file. Other errors are line errors.
        if (n < 0 && errno != EAGAIN) {
            failure->SystemError = errno;
            return -1;
        }
        if (n == 0 && saidReadable) {
            failure->Detail = kHungUp;
            return -1;
        }
        int leftMs = MsUntil(deadline);
        if (leftMs == 0 || (abort != nullptr && abort->load() != 0)) {
            return -1;
        }
        // Waited in slices, so that a stop request ends the wait well before the time-out.
        pollfd pfd{fd, POLLIN, 0};
        int rc = poll(&pfd, 1, std::min(leftMs, kAbortCheckMs));
        if (rc < 0 && errno != EINTR) {
            failure->SystemError = errno;
            return -1;
        }
        if (rc > 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            failure->Detail = kHungUp;  // nothing more will come
            return -1;
        }
        saidReadable = rc > 0 && (pfd.revents & POLLIN) != 0;
    }
}

// A serial line opened with the instrument's settings; closing it lets the next opener in, and
// drops whatever was received and not read, as the next open's purge would.
class SerialTransport final : public Transport {
  public:
    SerialTransport(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    ~SerialTransport() override { CloseDevice(fd_); }

    int ReadByte(int waitMs, const std::atomic<int>* abort, TransportFailure* failure) override {
        return ReadFromFd(fd_, received_, waitMs, abort, failure);
    }
    bool Write(std::span<const unsigned char> bytes, TransportFailure* failure) override {
        return WriteToFd(fd_, bytes, failure);
    }
    const std::string& Name() const override { return name_; }

  private:
    int fd_;
    std::string name_;
    ReceiveBuffer received_;
};

}  // namespace

ParityCode ParityFromLetter(char parity) {
    switch (std::toupper(static_cast<unsigned char>(parity))) {
        case 'O':
            return ParityCode::Odd;
        case 'E':
            return ParityCode::Even;
        case 'M':
            return ParityCode::Mark;
        case 'S':
            return ParityCode::Space;
        default:
            return ParityCode::None;
    }
}

int StopBitsFromValue(float stopBits) {
    return (stopBits > kTwoStopBitsLow && stopBits < kTwoStopBitsHigh) ? 2 : 1;
}

LinkResult OpenComPort(LinkContext& link, const char* portName, uint32_t baudRate, char parity,
                       uint8_t dataBits, float stopBits) {
    link.Port.reset();
    char resolved[PATH_MAX];
    int fd = -1;
    int error = OpenDevice(portName, &fd, resolved);
    if (error != 0) {
        RecordLinkFailure(link, "open", portName != nullptr ? portName : "", {error, nullptr});
        return LinkResult::Failure();
    }
    // Keeps other (non-root) programs from opening the port while it is ours.
    ioctl(fd, TIOCEXCL);

    if (!ApplyTimeouts(fd)) {
        LinkLog("SetCommTimeouts Failed\n");
    }
    termios tio{};
    bool ok = BuildLineSettings(fd, baudRate, parity, dataBits, stopBits, &tio);
    // Clearing a break and lowering DTR/RTS fail on lines without them (pseudo-terminals):
    // best effort. The purge and the settings themselves must succeed.
    ioctl(fd, TIOCCBRK);
    ok = ok && tcflush(fd, TCIOFLUSH) == 0 && tcsetattr(fd, TCSANOW, &tio) == 0 &&
         SettingsTookEffect(fd, tio);
    if (!ok) {
        CloseDevice(fd);
        RecordLinkFailure(link, "open", resolved, {0, kRefusedSettings});
        return LinkResult::Failure();
    }
    int modemLines = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd, TIOCMBIC, &modemLines);
    std::unique_ptr<Transport> line = std::make_unique<SerialTransport>(fd, resolved);
    if (link.Trace != nullptr) {
        line = std::make_unique<TracingTransport>(std::move(line), *link.Trace, baudRate);
    }
    link.Port = std::move(line);
    return LinkResult::Success();
}

int GetComChar(LinkContext& link) {
    return GetComCharWithin(link, kCharReadTimeoutMs);
}

int GetComCharWithin(LinkContext& link, int waitMs) {
    if (link.Port == nullptr) {
        return -1;
    }
    TransportFailure failure;
    const int c = link.Port->ReadByte(waitMs, link.AbortRequest, &failure);
    if (c < 0 && (failure.SystemError != 0 || failure.Detail != nullptr)) {
        RecordLinkFailure(link, "read", link.Port->Name(), failure);
    }
    return c;
}

namespace {

LinkResult WriteToLink(LinkContext& link, std::span<const unsigned char> bytes) {
    if (link.Port == nullptr) {
        return LinkResult::Failure();
    }
    TransportFailure failure;
    if (!link.Port->Write(bytes, &failure)) {
        RecordLinkFailure(link, "write", link.Port->Name(), failure);
        return LinkResult::Failure();
    }
    return LinkResult::Success();
}

}  // namespace

LinkResult WriteComStr(LinkContext& link, const char* text) {
    if (text == nullptr) {
        return LinkResult::Failure();
    }
    return WriteToLink(link,
                       std::span(reinterpret_cast<const unsigned char*>(text), std::strlen(text)));
}

LinkResult WriteComChar(LinkContext& link, unsigned char byte) {
    return WriteToLink(link, std::span(&byte, 1));
}

uint32_t GetComPortState(const char* portName) {
    char resolved[PATH_MAX];
    int fd = -1;
    int error = OpenDevice(portName, &fd, resolved);
    if (error != 0) {
        return static_cast<uint32_t>(error);
    }
    if (isatty(fd) == 0) {
        error = ENOTTY;
    }
    close(fd);  // this probe never set the exclusive flag
    return static_cast<uint32_t>(error);
}

std::string ComPortDevicePath(const char* portName) {
    char resolved[PATH_MAX];
    return ResolveDevice(portName, resolved) == 0 ? std::string(resolved) : std::string();
}

void CloseComPort(LinkContext& link) {
    link.Port.reset();
}

void RecordLinkFailure(LinkContext& link, const char* operation, const std::string& name,
                       const TransportFailure& failure) {
    link.SystemError = failure.SystemError;
    // The category's message, unlike strerror, is safe with links on several threads.
    const std::string why = failure.SystemError != 0
                                ? std::generic_category().message(failure.SystemError)
                            : failure.Detail != nullptr ? failure.Detail
                                                        : kUnknownFailure;
    link.ErrorReason = std::string(operation) + " " + name + ": " + why;
    if (std::string_view(operation) != "open") {
        ++link.Counters.FailedReads;
    }
    LinkLog("%s\n", link.ErrorReason.c_str());
}
