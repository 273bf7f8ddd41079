// The serial port over a real pseudo-terminal: line settings, bounded reads and writes,
// exclusive use and the error codes of a failed open.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "LinkLogCapture.h"
#include "PtyPair.h"
#include "link/SerialPort.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

long ElapsedMs(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

PortHandle Open(const std::string& path, uint32_t baud = 19200, float stopBits = 1.0f,
                uint32_t* error = nullptr) {
    uint32_t code = 0;
    PortHandle port = OpenComPort(path.c_str(), baud, 'N', 8, stopBits, &code);
    if (error != nullptr) {
        *error = code;
    }
    return port;
}

TEST(ParityFromLetter, MapsLettersCaseInsensitively) {
    struct Case {
        char Letter;
        ParityCode Code;
    } cases[] = {
        {'O', ParityCode::Odd},   {'o', ParityCode::Odd},   {'E', ParityCode::Even},
        {'e', ParityCode::Even},  {'M', ParityCode::Mark},  {'m', ParityCode::Mark},
        {'S', ParityCode::Space}, {'s', ParityCode::Space}, {'N', ParityCode::None},
        {'n', ParityCode::None},  {'X', ParityCode::None},  {'\0', ParityCode::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParityFromLetter(c.Letter), c.Code) << "letter " << int(c.Letter);
    }
}

TEST(StopBitsFromValue, TwoOnlyStrictlyBetween19And21) {
    struct Case {
        float Value;
        int Bits;
    } cases[] = {{1.0f, 1}, {1.5f, 1}, {2.0f, 2}, {1.95f, 2}, {2.05f, 2},
                 {1.9f, 1}, {2.1f, 1}, {0.0f, 1}, {3.0f, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(StopBitsFromValue(c.Value), c.Bits) << "value " << c.Value;
    }
}

TEST(SerialPort, AppliesRateAndStopBitsSeenFromTheOtherSide) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    struct Case {
        uint32_t Baud;
        speed_t Code;
        float StopBits;
        bool TwoStopBits;
    } cases[] = {{19200, B19200, 1.0f, false},   {9600, B9600, 2.0f, true},
                 {115200, B115200, 1.5f, false}, {38400, B38400, 1.0f, false},
                 {57600, B57600, 2.0f, true},    {230400, B230400, 1.0f, false}};
    for (const Case& c : cases) {
        PortHandle port = Open(pty.SlavePath(), c.Baud, c.StopBits);
        ASSERT_NE(port, 0u) << c.Baud;
        termios tio = pty.MasterTermios();
        EXPECT_EQ(cfgetospeed(&tio), c.Code) << c.Baud;
        EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.TwoStopBits) << c.Baud;
        EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
        EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
        EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0u);
        CloseComPort(port);
    }
}

TEST(SerialPort, RefusesARateItCannotSetWithoutAnErrorCode) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    uint32_t error = 12345;
    EXPECT_EQ(Open(pty.SlavePath(), 12345, 1.0f, &error), 0u);
    EXPECT_EQ(error, 0u);
    // Nothing stayed open: the port can be had again.
    PortHandle port = Open(pty.SlavePath());
    EXPECT_NE(port, 0u);
    CloseComPort(port);
}

TEST(SerialPort, ReadsBytesAsUnsignedValues) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    PortHandle port = Open(pty.SlavePath());
    ASSERT_NE(port, 0u);
    pty.Send(std::vector<uint8_t>{0x00, 0xFF, 'A', '\r', '\n'});
    EXPECT_EQ(GetComChar(port), 0x00);
    EXPECT_EQ(GetComChar(port), 0xFF);
    EXPECT_EQ(GetComChar(port), 'A');
    EXPECT_EQ(GetComChar(port), '\r');  // raw line: no translation of line ends
    EXPECT_EQ(GetComChar(port), '\n');
    CloseComPort(port);
}

TEST(SerialPort, ReadGivesUpAfterAbout152MsAndWaitsAgainNextTime) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    PortHandle port = Open(pty.SlavePath());
    ASSERT_NE(port, 0u);
    for (int call = 0; call < 2; ++call) {
        auto start = Clock::now();
        EXPECT_EQ(GetComChar(port), -1);
        long ms = ElapsedMs(start);
        EXPECT_GE(ms, 100) << "call " << call;
        EXPECT_LE(ms, 600) << "call " << call;
    }
    CloseComPort(port);
}

TEST(SerialPort, ReadAfterHangUpFailsWithoutWaitingLong) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    PortHandle port = Open(pty.SlavePath());
    ASSERT_NE(port, 0u);
    pty.CloseMaster();
    auto start = Clock::now();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(GetComChar(port), -1);
    }
    EXPECT_LE(ElapsedMs(start), 1500);
    EXPECT_EQ(WriteComStr(port, "V1\r"), -1);
    CloseComPort(port);
}

TEST(SerialPort, WritesTextAndSingleBytes) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    PortHandle port = Open(pty.SlavePath());
    ASSERT_NE(port, 0u);
    EXPECT_EQ(WriteComStr(port, "S1\r"), 0);
    EXPECT_EQ(WriteComChar(port, 0xA5), 0);
    EXPECT_EQ(pty.Received(), "S1\r\xA5");
    CloseComPort(port);
}

TEST(SerialPort, WriteToAStalledLineGivesUpInBoundedTime) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    PortHandle port = Open(pty.SlavePath());
    ASSERT_NE(port, 0u);
    // Nobody reads the master: fill the line's buffer until it refuses more.
    int fd = pty.SlaveFd();
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    // The kernel moves data on to the master's side in the background: fill until a pause
    // frees no more room.
    std::string block(4096, 'x');
    for (int round = 0; round < 100; ++round) {
        long written = 0;
        for (ssize_t n = 1; n > 0; written += n > 0 ? n : 0) {
            n = write(fd, block.data(), block.size());
        }
        if (written == 0) {
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    auto start = Clock::now();
    EXPECT_EQ(WriteComStr(port, "V5=50.000000\r"), -1);  // allowed 13 * 10 + 50 ms
    long ms = ElapsedMs(start);
    EXPECT_GE(ms, 100);
    EXPECT_LE(ms, 1500);
    CloseComPort(port);
}

TEST(SerialPort, SecondOpenIsRefusedWhileThePortIsHeld) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    PortHandle first = Open(pty.SlavePath());
    ASSERT_NE(first, 0u);

    // Another name for the same device (a symlink) is refused too.
    auto link =
        std::filesystem::temp_directory_path() / ("k740-port-link-" + std::to_string(getpid()));
    std::filesystem::remove(link);
    std::filesystem::create_symlink(pty.SlavePath(), link);
    for (const std::string& name : {pty.SlavePath(), link.string()}) {
        uint32_t error = 0;
        EXPECT_EQ(Open(name, 19200, 1.0f, &error), 0u) << name;
        EXPECT_EQ(error, static_cast<uint32_t>(EBUSY)) << name;
        EXPECT_EQ(GetComPortState(name.c_str()), static_cast<uint32_t>(EBUSY)) << name;
    }

    CloseComPort(first);
    EXPECT_EQ(GetComPortState(pty.SlavePath().c_str()), 0u);
    PortHandle again = Open(link.string());  // a path with a slash is used as given
    EXPECT_NE(again, 0u);
    CloseComPort(again);
    std::filesystem::remove(link);
}

TEST(SerialPort, MissingPortGivesNoSuchFile) {
    for (const char* name : {"/dev/k740-no-such-port", "k740-no-such-port", ""}) {
        uint32_t error = 0;
        EXPECT_EQ(OpenComPort(name, 19200, 'N', 8, 1.0f, &error), 0u) << name;
        EXPECT_EQ(error, static_cast<uint32_t>(ENOENT)) << name;
        EXPECT_EQ(GetComPortState(name), static_cast<uint32_t>(ENOENT)) << name;
    }
}

TEST(SerialPort, BareNameLivesInDevAndANonTerminalIsNoPort) {
    // "null" means /dev/null: present, but not a terminal.
    EXPECT_EQ(GetComPortState("null"), static_cast<uint32_t>(ENOTTY));
    const LinkLogCapture log;
    uint32_t error = 99;
    EXPECT_EQ(OpenComPort("null", 19200, 'N', 8, 1.0f, &error), 0u);
    std::string out = log.Text();
    EXPECT_EQ(error, 0u);  // it opened, then refused the settings
    EXPECT_EQ(out, "SetCommTimeouts Failed\n");
}

TEST(SerialPort, ClosingOrUsingNoPortIsHarmless) {
    CloseComPort(0);
    EXPECT_EQ(GetComChar(0), -1);
    EXPECT_EQ(WriteComStr(0, "S1\r"), -1);
    EXPECT_EQ(WriteComChar(0, 'x'), -1);
}

}  // namespace
