#pragma once
// A pseudo-terminal for tests that play the instrument's side of the line by hand: the code under
// test opens the slave path like a serial port; the test writes and reads the master.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

class PtyPair {
  public:
    PtyPair() {
        char name[256] = {};
        if (openpty(&master_, &slave_, name, nullptr, nullptr) == 0) {
            path_ = name;
            fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        }
    }
    ~PtyPair() {
        Join();
        CloseMaster();
        if (slave_ >= 0) {
            close(slave_);
        }
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool Ok() const { return !path_.empty(); }
    const std::string& SlavePath() const { return path_; }
    int SlaveFd() const { return slave_; }

    // Writes the bytes from a background thread, pausing between them when asked, so the
    // caller can read at the same time.
    void Send(std::vector<uint8_t> bytes,
              std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
        Join();
        feeder_ = std::thread([this, bytes = std::move(bytes), pause] {
            for (size_t at = 0; at < bytes.size();) {
                size_t chunk = pause.count() > 0 ? 1 : bytes.size() - at;
                if (pause.count() > 0 && at > 0) {
                    std::this_thread::sleep_for(pause);
                }
                // A reader that stopped reading must not leave the feeder stuck.
                pollfd pfd{master_, POLLOUT, 0};
                if (poll(&pfd, 1, kFeederStallMs) <= 0) {
                    return;
                }
                ssize_t n = write(master_, bytes.data() + at, chunk);
                if (n < 0 && errno == EAGAIN) {
                    continue;
                }
                if (n <= 0) {
                    return;
                }
                at += static_cast<size_t>(n);
            }
        });
    }
    void Send(const std::string& text,
              std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
        Send(std::vector<uint8_t>(text.begin(), text.end()), pause);
    }
    void Join() {
        if (feeder_.joinable()) {
            feeder_.join();
        }
    }

    // What the code under test wrote, collected until `quiet` passes without a byte.
    std::string Received(std::chrono::milliseconds quiet = std::chrono::milliseconds(100)) {
        std::string text;
        pollfd pfd{master_, POLLIN, 0};
        while (poll(&pfd, 1, static_cast<int>(quiet.count())) > 0) {
            char buffer[256];
            ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            text.append(buffer, static_cast<size_t>(n));
        }
        return text;
    }

    termios MasterTermios() const {
        termios tio{};
        tcgetattr(master_, &tio);
        return tio;
    }

    // The instrument hangs up: the slave side sees the line drop.
    void CloseMaster() {
        Join();
        if (master_ >= 0) {
            close(master_);
            master_ = -1;
        }
    }
    // The test's own slave descriptor keeps the line alive between opens; some tests drop it.
    void CloseSlave() {
        if (slave_ >= 0) {
            close(slave_);
            slave_ = -1;
        }
    }

  private:
    static constexpr int kFeederStallMs = 2000;
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::thread feeder_;
};
