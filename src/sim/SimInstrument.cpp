#include "sim/SimInstrument.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/PortAnnouncements.h"
#include "sim/SimFrame.h"
#include "sim/SimModel.h"
#include "sim/SimReplay.h"

namespace sim {

namespace {

constexpr int kServePollMs = 10;                            // wake-up period of the serving thread
constexpr auto kIdleSleep = std::chrono::milliseconds(10);  // while no one has the port open
constexpr int kWritePollMs = 100;  // a reader that stops reading loses the reply
constexpr size_t kMaxCommandLength = 512;
constexpr size_t kReadChunk = 256;
constexpr char kPrompt = '>';
constexpr char kCommandEnd = '\r';
constexpr char kIgnoredChar = '\n';
constexpr char kCorruptionMask = 0x5A;
constexpr unsigned kByteBits = 8;
constexpr unsigned kByteMask = 0xFF;

struct BaudSpeed {
    uint32_t Baud;
    speed_t Speed;
};

constexpr BaudSpeed kBaudSpeeds[] = {
    {9600, B9600},   {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400},
};

// The rate a line's settings give, 0 when it is none of the instrument's or the line echoes.
uint32_t RateOf(const termios& settings) {
    if (cfgetospeed(&settings) != cfgetispeed(&settings) || (settings.c_lflag & ECHO) != 0) {
        return 0;
    }
    for (const auto& entry : kBaudSpeeds) {
        if (entry.Speed == cfgetospeed(&settings)) {
            return entry.Baud;
        }
    }
    return 0;
}

bool SpeedOf(uint32_t baud, speed_t& speed) {
    for (const auto& entry : kBaudSpeeds) {
        if (entry.Baud == baud) {
            speed = entry.Speed;
            return true;
        }
    }
    return false;
}

// Opens a new pseudo-terminal pair in raw mode; returns the master (non-blocking) or -1.
int OpenPty(std::string& slavePath) {
    // Close-on-exec: a program the test starts must not hold the line open through a hang-up.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0) {
        return -1;
    }
    std::array<char, 128> name{};
    termios settings{};
    if (grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, name.data(), name.size()) != 0 || tcgetattr(master, &settings) != 0) {
        close(master);
        return -1;
    }
    // Raw from the start, so that a port opened without settings never echoes replies back.
    cfmakeraw(&settings);
    tcsetattr(master, TCSANOW, &settings);
    slavePath = name.data();
    return master;
}

// Points `link` at `target` in one step: a temporary symlink renamed over the old one.
bool PointLink(const std::string& link, const std::string& target) {
    const std::string temporary = link + ".tmp" + std::to_string(getpid());
    unlink(temporary.c_str());
    if (symlink(target.c_str(), temporary.c_str()) != 0) {
        return false;
    }
    if (rename(temporary.c_str(), link.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

// Writes all of `bytes`, waiting a bounded time whenever the line is full.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<size_t>(written));
            continue;
        }
        if (written < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
        pollfd pfd{fd, POLLOUT, 0};
        if (poll(&pfd, 1, kWritePollMs) <= 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

struct SimInstrument::Impl {
    SimOptions Options;

    mutable std::mutex Mutex;
    mutable std::condition_variable Received;
    // Guarded by Mutex.
    SimModel Model;
    std::vector<std::string> Log;
    std::string SlavePath;
    SimClock::time_point SilentUntil;
    std::chrono::milliseconds CharacterPause{0};
    int CorruptFrames = 0;
    int WrongLengthFrames = 0;
    std::string Garbage;
    bool HangUpRequested = false;
    std::chrono::milliseconds HangUpDowntime{0};
    uint64_t LinesClosed = 0;  // hang-ups carried out so far
    mutable std::condition_variable LineClosed;
    std::string AnnounceFile;

    // Owned by the serving thread while it runs.
    int Master = -1;
    std::string Pending;
    std::optional<ReplayBook> Replay;
    uint32_t PendingRate = 0;  // the line's rate while Pending was received (replay)

    std::thread Thread;
    std::atomic<bool> StopRequested{false};
    bool Running = false;  // touched only by Start/Stop (the owner's thread)

    void Serve();
    void HandleBytes(std::string_view bytes);
    void HandleReplayBytes(std::string_view bytes);
    bool LineAtInstrumentRate();
    std::string Respond(const std::string& command);
    void SendReply(const std::string& bytes, std::chrono::milliseconds pause);
    void DoHangUp(std::chrono::milliseconds downtime);
    void SleepUnlessStopped(std::chrono::milliseconds duration) const;
    bool OpenPort();
};

bool SimInstrument::Impl::OpenPort() {
    std::string path;
    const int master = OpenPty(path);
    if (master < 0) {
        return false;
    }
    if (!Options.LinkPath.empty() && !PointLink(Options.LinkPath, path)) {
        close(master);
        return false;
    }
    Master = master;
    std::lock_guard lock(Mutex);
    SlavePath = path;
    return true;
}

bool SimInstrument::Impl::LineAtInstrumentRate() {
    termios settings{};
    if (tcgetattr(Master, &settings) != 0) {
        return false;
    }
    speed_t expected = 0;
    {
        std::lock_guard lock(Mutex);
        if (!SpeedOf(Model.Baud, expected)) {
            return false;
        }
    }
    // A line left echoing would feed the replies back as commands; a real port never echoes.
    return cfgetospeed(&settings) == expected && cfgetispeed(&settings) == expected &&
           (settings.c_lflag & ECHO) == 0;
}

void SimInstrument::Impl::Serve() {
    std::array<char, kReadChunk> buffer{};
    while (!StopRequested.load()) {
        std::chrono::milliseconds downtime{0};
        bool hangUp = false;
        {
            std::lock_guard lock(Mutex);
            AdvanceModel(Model, SimClock::now());
            std::swap(hangUp, HangUpRequested);
            downtime = HangUpDowntime;
        }
        if (hangUp) {
            DoHangUp(downtime);
            continue;
        }
        pollfd pfd{Master, POLLIN, 0};
        poll(&pfd, 1, kServePollMs);
        const ssize_t count = read(Master, buffer.data(), buffer.size());
        if (count > 0) {
            HandleBytes(std::string_view(buffer.data(), static_cast<size_t>(count)));
        } else if (count < 0 && errno == EIO) {
            // No one has the slave open: the master reports EIO until it is reopened.
            Pending.clear();
            std::this_thread::sleep_for(kIdleSleep);
        }
    }
}

// A command is what was sent up to its carriage return, byte for byte; the trace's answer to it
// at the line's rate goes back as it was traced.
void SimInstrument::Impl::HandleReplayBytes(std::string_view bytes) {
    termios settings{};
    const uint32_t rate = tcgetattr(Master, &settings) == 0 ? RateOf(settings) : 0;
    if (rate != PendingRate) {
        Pending.clear();  // what came at another rate was noise to the instrument
        PendingRate = rate;
    }
    for (char c : bytes) {
        if (Pending.size() >= kMaxCommandLength) {
            Pending.clear();
        }
        Pending.push_back(c);
        if (c != kCommandEnd) {
            continue;
        }
        std::string sent;
        sent.swap(Pending);
        std::optional<std::string> answer = Replay->Answer(rate, sent);
        std::chrono::milliseconds pause{0};
        {
            std::lock_guard lock(Mutex);
            std::string command = sent.substr(0, sent.size() - 1);
            std::erase(command, kIgnoredChar);
            Log.push_back(std::move(command));
            pause = CharacterPause;
        }
        Received.notify_all();
        if (answer && !answer->empty()) {
            SendReply(*answer, pause);
        }
    }
}

void SimInstrument::Impl::HandleBytes(std::string_view bytes) {
    if (Replay) {
        HandleReplayBytes(bytes);
        return;
    }
    if (!LineAtInstrumentRate()) {
        Pending.clear();  // at another rate the instrument only sees noise
        return;
    }
    for (char c : bytes) {
        if (c == kIgnoredChar) {
            continue;
        }
        if (c != kCommandEnd) {
            if (Pending.size() < kMaxCommandLength) {
                Pending.push_back(c);
            }
            continue;
        }
        std::string command;
        command.swap(Pending);
        std::chrono::milliseconds pause{0};
        std::string reply;
        {
            std::lock_guard lock(Mutex);
            reply = Respond(command);
            pause = CharacterPause;
        }
        Received.notify_all();
        if (!reply.empty()) {
            SendReply(reply, pause);
        }
    }
}

// The bytes to send for `command`, faults applied; called with Mutex held.
std::string SimInstrument::Impl::Respond(const std::string& command) {
    const auto now = SimClock::now();
    Log.push_back(command);
    if (now < SilentUntil) {
        return "";
    }
    AdvanceModel(Model, now);
    const SimReply reply = HandleCommand(Model, command);
    std::string bytes;
    switch (reply.Kind) {
        case ReplyKind::None:
            return "";
        case ReplyKind::Text:
            bytes = reply.Body + LineEndText(Model.LineEnd) + kPrompt;
            break;
        case ReplyKind::Frame:
            bytes = BuildFrame(reply.Body);
            if (CorruptFrames > 0) {
                --CorruptFrames;
                bytes.back() = static_cast<char>(bytes.back() ^ kCorruptionMask);
            }
            if (WrongLengthFrames > 0) {
                // One more than sent: the reader waits for a byte that never comes.
                --WrongLengthFrames;
                const auto length = static_cast<uint16_t>(bytes.size() + 1);
                bytes[0] = static_cast<char>(length >> kByteBits);
                bytes[1] = static_cast<char>(length & kByteMask);
            }
            break;
    }
    bytes.insert(0, Garbage);
    Garbage.clear();
    return bytes;
}

void SimInstrument::Impl::SendReply(const std::string& bytes, std::chrono::milliseconds pause) {
    // The pause is the line's state at each character, so a fault lifted in the middle of a long
    // reply speeds up the rest of it.
    const std::string_view all(bytes);
    for (size_t i = 0; i < all.size() && !StopRequested.load();) {
        if (pause.count() == 0) {
            WriteAll(Master, all.substr(i));
            return;
        }
        if (i > 0) {
            SleepUnlessStopped(pause);
        }
        if (!WriteAll(Master, all.substr(i, 1))) {
            return;
        }
        ++i;
        std::lock_guard lock(Mutex);
        pause = CharacterPause;
    }
}

void SimInstrument::Impl::SleepUnlessStopped(std::chrono::milliseconds duration) const {
    const auto until = SimClock::now() + duration;
    while (!StopRequested.load()) {
        const auto left = until - SimClock::now();
        if (left <= SimClock::duration::zero()) {
            return;
        }
        std::this_thread::sleep_for(std::min<SimClock::duration>(left, kIdleSleep));
    }
}

void SimInstrument::Impl::DoHangUp(std::chrono::milliseconds downtime) {
    close(Master);
    Master = -1;
    Pending.clear();
    // The port is gone while the line is down, as an unplugged adapter's device node is: a
    // link left behind would name a pseudo-terminal number that anyone may take next.
    if (!Options.LinkPath.empty()) {
        unlink(Options.LinkPath.c_str());
    }
    {
        std::lock_guard lock(Mutex);
        ++LinesClosed;
    }
    LineClosed.notify_all();
    SleepUnlessStopped(downtime);
    // Come back even when stopping, so that Stop() finds a port to close as usual.
    while (!OpenPort()) {
        if (StopRequested.load()) {
            return;
        }
        std::this_thread::sleep_for(kIdleSleep);
    }
    std::lock_guard lock(Mutex);
    if (!AnnounceFile.empty()) {
        RemovePortAnnouncement(AnnounceFile);
        AnnounceFile = AnnouncePort(Options.LinkPath.empty() ? SlavePath : Options.LinkPath);
    }
}

SimInstrument::SimInstrument(SimOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->Options = std::move(options);
    InitModel(impl_->Model, impl_->Options, SimClock::now());
    if (impl_->Options.Replay) {
        impl_->Replay.emplace(*impl_->Options.Replay);
    }
}

SimInstrument::~SimInstrument() {
    Stop();
}

bool SimInstrument::Start() {
    if (impl_->Running) {
        return true;
    }
    speed_t speed = 0;
    if (!SpeedOf(impl_->Options.StartBaud, speed) || LineEndText(impl_->Options.LineEnd).empty()) {
        return false;
    }
    if (!impl_->OpenPort()) {
        return false;
    }
    if (impl_->Options.Announce) {
        std::string file = AnnouncePort(PortPath());
        std::lock_guard lock(impl_->Mutex);
        impl_->AnnounceFile = std::move(file);
    }
    impl_->StopRequested.store(false);
    impl_->Thread = std::thread([this] { impl_->Serve(); });
    impl_->Running = true;
    return true;
}

void SimInstrument::Stop() {
    if (!impl_->Running) {
        return;
    }
    impl_->StopRequested.store(true);
    impl_->Thread.join();
    impl_->Running = false;
    if (impl_->Master >= 0) {
        close(impl_->Master);
        impl_->Master = -1;
    }
    if (!impl_->Options.LinkPath.empty()) {
        unlink(impl_->Options.LinkPath.c_str());
    }
    std::lock_guard lock(impl_->Mutex);
    RemovePortAnnouncement(impl_->AnnounceFile);
    impl_->AnnounceFile.clear();
}

std::string SimInstrument::SlavePath() const {
    std::lock_guard lock(impl_->Mutex);
    return impl_->SlavePath;
}

std::string SimInstrument::PortPath() const {
    return impl_->Options.LinkPath.empty() ? SlavePath() : impl_->Options.LinkPath;
}

uint32_t SimInstrument::CurrentBaud() const {
    std::lock_guard lock(impl_->Mutex);
    return impl_->Model.Baud;
}

uint32_t SimInstrument::LineEnd() const {
    std::lock_guard lock(impl_->Mutex);
    return impl_->Model.LineEnd;
}

std::vector<std::string> SimInstrument::ReceivedCommands() const {
    std::lock_guard lock(impl_->Mutex);
    return impl_->Log;
}

void SimInstrument::ClearReceived() {
    std::lock_guard lock(impl_->Mutex);
    impl_->Log.clear();
}

bool SimInstrument::WaitForCommand(const std::string& command,
                                   std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->Mutex);
    return impl_->Received.wait_for(lock, timeout, [&] {
        return std::find(impl_->Log.begin(), impl_->Log.end(), command) != impl_->Log.end();
    });
}

std::string SimInstrument::Register(const std::string& name) const {
    std::lock_guard lock(impl_->Mutex);
    AdvanceModel(impl_->Model, SimClock::now());
    return HandleCommand(impl_->Model, name).Body;
}

void SimInstrument::SetRegister(const std::string& name, const std::string& value) {
    std::lock_guard lock(impl_->Mutex);
    AdvanceModel(impl_->Model, SimClock::now());
    HandleCommand(impl_->Model, name + "=" + value);
}

void SimInstrument::SetFlow(float percent) {
    std::lock_guard lock(impl_->Mutex);
    AdvanceModel(impl_->Model, SimClock::now());
    impl_->Model.Flow = percent;
    impl_->Model.Filtered = percent - impl_->Model.ZeroOffset;
}

void SimInstrument::SetAlarmBits(uint16_t bits) {
    std::lock_guard lock(impl_->Mutex);
    impl_->Model.ForcedAlarms = bits;
}

void SimInstrument::SetValveStatus(uint16_t bits) {
    std::lock_guard lock(impl_->Mutex);
    impl_->Model.ForcedValveStatus = bits;
}

void SimInstrument::SilenceFor(std::chrono::milliseconds duration) {
    std::lock_guard lock(impl_->Mutex);
    impl_->SilentUntil = SimClock::now() + duration;
}

void SimInstrument::SetCharacterPause(std::chrono::milliseconds pause) {
    std::lock_guard lock(impl_->Mutex);
    impl_->CharacterPause = pause;
}

void SimInstrument::CorruptNextChecksums(int frames) {
    std::lock_guard lock(impl_->Mutex);
    impl_->CorruptFrames = std::max(frames, 0);
}

void SimInstrument::WrongLengthNextFrames(int frames) {
    std::lock_guard lock(impl_->Mutex);
    impl_->WrongLengthFrames = std::max(frames, 0);
}

void SimInstrument::InjectGarbage(const std::string& bytes) {
    std::lock_guard lock(impl_->Mutex);
    impl_->Garbage += bytes;
}

void SimInstrument::HangUp(std::chrono::milliseconds downtime) {
    std::unique_lock lock(impl_->Mutex);
    impl_->HangUpRequested = true;
    impl_->HangUpDowntime = downtime;
    if (!impl_->Running) {
        return;
    }
    // As a pulled cable: once this returns, nothing sent is answered on the old line (the serving
    // thread would otherwise answer a command that reached it before it saw the request).
    const uint64_t closed = impl_->LinesClosed;
    impl_->LineClosed.wait(lock, [&] { return impl_->LinesClosed != closed; });
}

}  // namespace sim
