// The serial port over a real pseudo-terminal: line settings, bounded reads and writes,
// exclusive use and the error codes of a failed open.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "LinkLogCapture.h"
#include "PtyPair.h"
#include "link/LegacyBoardUtils.h"
#include "link/SerialPort.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

long ElapsedMs(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Waits until the line holds `count` bytes not yet read by anyone, so that the next read takes
// them all at once; false when they did not arrive within a generous deadline.
bool LineHolds(const PtyPair& pty, int count) {
    const auto deadline = Clock::now() + 5s;
    int held = 0;
    while (ioctl(pty.SlaveFd(), FIONREAD, &held) == 0 && held < count && Clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    return held >= count;
}

// Opens the port as the link's, 8 data bits, no parity.
bool Open(LinkContext& link, const std::string& path, uint32_t baud = 19200,
          float stopBits = 1.0f) {
    return static_cast<bool>(OpenComPort(link, path.c_str(), baud, 'N', 8, stopBits));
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
        LinkContext link;
        ASSERT_TRUE(Open(link, pty.SlavePath(), c.Baud, c.StopBits)) << c.Baud;
        termios tio = pty.MasterTermios();
        EXPECT_EQ(cfgetospeed(&tio), c.Code) << c.Baud;
        EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.TwoStopBits) << c.Baud;
        EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
        EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
        EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0u);
        CloseComPort(link);
    }
}

TEST(SerialPort, RefusesARateItCannotSetWithoutAnErrorCode) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    LinkContext link;
    link.SystemError = 12345;
    EXPECT_FALSE(Open(link, pty.SlavePath(), 12345, 1.0f));
    EXPECT_EQ(link.SystemError, 0);
    EXPECT_TRUE(link.Port == nullptr);
    // Nothing stayed open: the port can be had again.
    EXPECT_TRUE(Open(link, pty.SlavePath()));
    CloseComPort(link);
}

TEST(SerialPort, ReadsBytesAsUnsignedValues) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    LinkContext link;
    ASSERT_TRUE(Open(link, pty.SlavePath()));
    pty.Send(std::vector<uint8_t>{0x00, 0xFF, 'A', '\r', '\n'});
    EXPECT_EQ(GetComChar(link), 0x00);
    EXPECT_EQ(GetComChar(link), 0xFF);
    EXPECT_EQ(GetComChar(link), 'A');
    EXPECT_EQ(GetComChar(link), '\r');  // raw line: no translation of line ends
    EXPECT_EQ(GetComChar(link), '\n');
    CloseComPort(link);
}

TEST(SerialPort, ReadGivesUpAfterAbout152MsAndWaitsAgainNextTime) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    LinkContext link;
    ASSERT_TRUE(Open(link, pty.SlavePath()));
    for (int call = 0; call < 2; ++call) {
        auto start = Clock::now();
        EXPECT_EQ(GetComChar(link), -1);
        long ms = ElapsedMs(start);
        EXPECT_GE(ms, 100) << "call " << call;
        EXPECT_LE(ms, 600) << "call " << call;
    }
    CloseComPort(link);
}

TEST(SerialPort, ReadAfterHangUpFailsWithoutWaitingLong) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    LinkContext link;
    ASSERT_TRUE(Open(link, pty.SlavePath()));
    pty.CloseMaster();
    auto start = Clock::now();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(GetComChar(link), -1);
    }
    EXPECT_LE(ElapsedMs(start), 1500);
    // The failed read is kept, with what failed, and logged.
    EXPECT_EQ(link.ErrorReason.rfind("read " + pty.SlavePath() + ": ", 0), 0u) << link.ErrorReason;
    const LinkLogCapture log;
    EXPECT_FALSE(WriteComStr(link, "V1\r"));
    EXPECT_EQ(link.ErrorReason.rfind("write " + pty.SlavePath() + ": ", 0), 0u) << link.ErrorReason;
    EXPECT_EQ(log.Text(), link.ErrorReason + "\n");
    CloseComPort(link);
}

// Character reads are served from what one read of the line took; none of that may change what
// a read returns or when it gives up.
TEST(BufferedReads, AByteReceivedIsServedAtOnceAndTheWaitBeginsOnlyWhenNoneIsLeft) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    LinkContext link;
    ASSERT_TRUE(Open(link, pty.SlavePath()));
    pty.Send("AB");
    ASSERT_TRUE(LineHolds(pty, 2));
    EXPECT_EQ(GetComChar(link), 'A');  // takes both from the line
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * kCharReadTimeoutMs));
    EXPECT_EQ(GetComChar(link), 'B');  // long after it came: still there, not a time-out
    // Nothing left: the whole time-out is waited from this call on, not from when B came.
    const auto start = Clock::now();
    EXPECT_EQ(GetComChar(link), -1);
    EXPECT_GE(ElapsedMs(start), 100);
    EXPECT_EQ(link.ErrorReason, "");  // a time-out is no failed read
    pty.Send("C");
    EXPECT_EQ(GetComChar(link), 'C');
    CloseComPort(link);
}

TEST(BufferedReads, AReplySplitOverManyLineReadsComesWhole) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    LinkContext link;
    ASSERT_TRUE(Open(link, pty.SlavePath()));
    // One byte per write, 20 ms apart: every read of the line finds one byte.
    pty.Send("Invalid Command\r>", 20ms);
    char* text = nullptr;
    int count = 0;
    ASSERT_TRUE(GetAsciiResponse(link, &text, &count));
    EXPECT_STREQ(text, "Invalid Command\r");
    pty.Join();
    pty.Send(std::vector<uint8_t>{0x00, 0x07, 'a', 'b', 'c', 0xEC, 0x9F}, 20ms);
    unsigned char* payload = nullptr;
    ASSERT_TRUE(GetBinaryResponse(link, &payload, &count));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(payload), static_cast<size_t>(count)), "abc");
    EXPECT_EQ(GetSerialPortErrors(link), 0u);
    CloseComPort(link);
}

TEST(BufferedReads, BytesAfterAReplyAreKeptForTheNextOne) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    LinkContext link;
    ASSERT_TRUE(Open(link, pty.SlavePath()));
    // Three replies of both kinds arrive together, ahead of the reads that ask for them.
    std::string line = "x0D>";
    line +=
        std::string{0x00, 0x07, 'a', 'b', 'c', static_cast<char>(0xEC), static_cast<char>(0x9F)};
    line += "Invalid Command>";
    pty.Send(line);
    ASSERT_TRUE(LineHolds(pty, static_cast<int>(line.size())));
    char* text = nullptr;
    int count = 0;
    ASSERT_TRUE(GetAsciiResponse(link, &text, &count));
    EXPECT_STREQ(text, "x0D");
    unsigned char* payload = nullptr;
    int length = 0;
    ASSERT_TRUE(GetBinaryResponse(link, &payload, &length));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(payload), static_cast<size_t>(length)), "abc");
    ASSERT_TRUE(GetAsciiResponse(link, &text, &count));
    EXPECT_STREQ(text, "Invalid Command");
    EXPECT_EQ(GetSerialPortErrors(link), 0u);
    CloseComPort(link);
}

TEST(BufferedReads, AHangUpIsReportedOnceWhatCameBeforeItIsRead) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    LinkContext link;
    ASSERT_TRUE(Open(link, pty.SlavePath()));
    pty.Send("ab>");
    ASSERT_TRUE(LineHolds(pty, 3));
    EXPECT_EQ(GetComChar(link), 'a');
    pty.CloseMaster();
    const auto start = Clock::now();
    EXPECT_EQ(GetComChar(link), 'b');
    EXPECT_EQ(GetComChar(link), '>');
    EXPECT_EQ(link.ErrorReason, "");
    EXPECT_EQ(GetComChar(link), -1);
    EXPECT_LE(ElapsedMs(start), 1500);  // the hang-up itself, not a time-out of silence
    EXPECT_EQ(link.ErrorReason.rfind("read " + pty.SlavePath() + ": ", 0), 0u) << link.ErrorReason;
    CloseComPort(link);
}

TEST(SerialPort, WritesTextAndSingleBytes) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    LinkContext link;
    ASSERT_TRUE(Open(link, pty.SlavePath()));
    EXPECT_TRUE(WriteComStr(link, "S1\r"));
    EXPECT_TRUE(WriteComChar(link, 0xA5));
    EXPECT_EQ(pty.Received(), "S1\r\xA5");
    CloseComPort(link);
}

TEST(SerialPort, WriteToAStalledLineGivesUpInBoundedTime) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    LinkContext link;
    ASSERT_TRUE(Open(link, pty.SlavePath()));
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
    EXPECT_FALSE(WriteComStr(link, "V5=50.000000\r"));  // allowed 13 * 10 + 50 ms
    long ms = ElapsedMs(start);
    EXPECT_GE(ms, 100);
    EXPECT_LE(ms, 1500);
    CloseComPort(link);
}

TEST(SerialPort, SecondOpenIsRefusedWhileThePortIsHeld) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    LinkContext first;
    ASSERT_TRUE(Open(first, pty.SlavePath()));

    // Another name for the same device (a symlink) is refused too.
    auto alias =
        std::filesystem::temp_directory_path() / ("k740-port-link-" + std::to_string(getpid()));
    std::filesystem::remove(alias);
    std::filesystem::create_symlink(pty.SlavePath(), alias);
    for (const std::string& name : {pty.SlavePath(), alias.string()}) {
        LinkContext second;
        EXPECT_FALSE(Open(second, name)) << name;
        EXPECT_EQ(second.SystemError, EBUSY) << name;
        EXPECT_EQ(second.ErrorReason, "open " + name + ": " + std::strerror(EBUSY));
        EXPECT_EQ(GetComPortState(name.c_str()), static_cast<uint32_t>(EBUSY)) << name;
    }

    CloseComPort(first);
    EXPECT_EQ(GetComPortState(pty.SlavePath().c_str()), 0u);
    LinkContext again;
    EXPECT_TRUE(Open(again, alias.string()));  // a path with a slash is used as given
    std::filesystem::remove(alias);
}

TEST(SerialPort, MissingPortGivesNoSuchFile) {
    for (const char* name : {"/dev/k740-no-such-port", "k740-no-such-port", ""}) {
        LinkContext link;
        EXPECT_FALSE(Open(link, name)) << name;
        EXPECT_EQ(link.SystemError, ENOENT) << name;
        EXPECT_EQ(GetComPortState(name), static_cast<uint32_t>(ENOENT)) << name;
    }
}

TEST(SerialPort, BareNameLivesInDevAndANonTerminalIsNoPort) {
    // "null" means /dev/null: present, but not a terminal.
    EXPECT_EQ(GetComPortState("null"), static_cast<uint32_t>(ENOTTY));
    const LinkLogCapture log;
    LinkContext link;
    link.SystemError = 99;
    EXPECT_FALSE(Open(link, "null"));
    EXPECT_EQ(link.SystemError, 0);  // it opened, then refused the settings
    EXPECT_EQ(log.Text(), "SetCommTimeouts Failed\nopen /dev/null: refused the line settings\n");
}

TEST(SerialPort, ClosingOrUsingNoPortIsHarmless) {
    LinkContext link;
    CloseComPort(link);
    EXPECT_EQ(GetComChar(link), -1);
    EXPECT_FALSE(WriteComStr(link, "S1\r"));
    EXPECT_FALSE(WriteComChar(link, 'x'));
}

}  // namespace
