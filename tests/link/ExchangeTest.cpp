// Text and binary exchanges over a real pseudo-terminal, the test playing the instrument: good
// and bad frames, records, pauses, overlong replies and hang-ups.

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "PtyPair.h"
#include "link/LegacyBoardUtils.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// A frame with a correct checksum around the payload.
Bytes Frame(const Bytes& payload) {
    // The length field counts the whole frame, not just the payload: with the abc case's three
    // payload bytes it reads 0x0007, and an empty payload gives 0x0004.
    size_t length = payload.size() + kFrameOverhead;
    // The length goes on the wire high byte first, the opposite of the little-endian values the
    // Put helpers write into payloads.
    Bytes frame{static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    // The checksum covers the two length bytes and the payload, so it must be computed before its
    // own two bytes are appended.
    uint16_t checksum = FrameChecksum(frame);
    frame.push_back(static_cast<uint8_t>(checksum >> 8));
    frame.push_back(static_cast<uint8_t>(checksum & 0xFF));
    return frame;
}

// Writes the value least significant byte first, the order the record readers expect.
void PutU32(Bytes* bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes->push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}
// Goes through the bit pattern so the float read back on the other side compares exactly equal.
void PutF32(Bytes* bytes, float value) {
    PutU32(bytes, std::bit_cast<uint32_t>(value));
}
void PutU16(Bytes* bytes, uint16_t value) {
    bytes->push_back(static_cast<uint8_t>(value & 0xFF));
    bytes->push_back(static_cast<uint8_t>(value >> 8));
}

// Each test gets a fresh pseudo-terminal, the link opened on its slave side at 115200 8N1, and
// cleared error flags, so every flag a test checks came from that test.
class Exchange : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pty_.Ok());
        ASSERT_TRUE(OpenComPort(link_, pty_.SlavePath().c_str(), 115200, 'N', 8, 1.0f))
            << link_.ErrorReason;
        ClearSerialPortErrors(link_);
    }
    // The test side is joined before the port is closed, and the flags are cleared again
    // afterwards.
    void TearDown() override {
        pty_.Join();
        CloseComPort(link_);
        ClearSerialPortErrors(link_);
    }

    PtyPair pty_;
    LinkContext link_;
};

// Flags is the whole error mask expected after reading the case's frame alone; the good frame that
// follows must add nothing.
TEST_F(Exchange, BinaryFramesGoodAndBad) {
    struct Case {
        const char* Name;
        Bytes Wire;
        bool Result;
        uint32_t Flags;
        std::string Payload;
    };
    // The reference good frame: length 7, the payload "abc", then its checksum.
    const Bytes abc{0x00, 0x07, 0x61, 0x62, 0x63, 0xEC, 0x9F};
    // Correctly checksummed but longer than the reply buffer, so it can only be refused for its
    // length.
    Bytes overlong = Frame(Bytes(kReplyBufferSize + 6, 0x5A));  // checksum right, too long
    // Lengths 0, 1 and 3 are shorter than a frame's own overhead and must be refused without
    // reading past the bytes sent.
    std::vector<Case> cases = {
        {"abc", abc, true, 0, "abc"},
        {"payload byte changed", {0x00, 0x07, 0x61, 0x62, 0x64, 0xEC, 0x9F}, false, 2, ""},
        {"checksum high changed", {0x00, 0x07, 0x61, 0x62, 0x63, 0xED, 0x9F}, false, 2, ""},
        {"checksum low changed", {0x00, 0x07, 0x61, 0x62, 0x63, 0xEC, 0x9E}, false, 2, ""},
        {"empty payload", {0x00, 0x04, 0xED, 0xC8}, true, 0, ""},
        {"zero length", {0x00, 0x00}, false, 2, ""},
        {"length 3", {0x00, 0x03, 0x11}, false, 2, ""},
        {"length 1", {0x00, 0x01, 0x11}, false, 2, ""},
        {"overlong", overlong, false, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ClearSerialPortErrors(link_);
        // Each bad frame is followed by the good one: the line must still be in step.
        Bytes wire = c.Wire;
        wire.insert(wire.end(), abc.begin(), abc.end());
        pty_.Send(wire);
        unsigned char* payload = nullptr;
        // Starts at -1 so a failed read is shown to set the length to 0 rather than leave it
        // alone.
        int length = -1;
        EXPECT_EQ(static_cast<bool>(GetBinaryResponse(link_, &payload, &length)), c.Result);
        EXPECT_EQ(GetSerialPortErrors(link_), c.Flags);
        if (c.Result) {
            EXPECT_EQ(length, static_cast<int>(c.Payload.size()));
            EXPECT_EQ(std::string(reinterpret_cast<char*>(payload), length), c.Payload);
        } else {
            EXPECT_EQ(length, 0);
        }
        // Whatever the first read made of the bad frame, the appended good frame must come out
        // whole, proving the reader stopped at the frame's end.
        ASSERT_TRUE(GetBinaryResponse(link_, &payload, &length));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(payload), length), "abc");
        // Waits for this case's bytes to be fully sent before the next case writes more.
        pty_.Join();
    }
}

// The frame promises 16 bytes but only two payload bytes follow, so the read must run out of time
// rather than fail on a short count.
TEST_F(Exchange, FrameThatStopsHalfWayTimesOut) {
    pty_.Send(Bytes{0x00, 0x10, 0x01, 0x02});
    unsigned char* payload = nullptr;
    int length = 0;
    auto start = Clock::now();
    EXPECT_FALSE(GetBinaryResponse(link_, &payload, &length));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_EQ(GetSerialPortErrors(link_), kSerialErrorTimeout);
    EXPECT_GE(ms, 1000);  // eleven silent reads of about 152 ms
    // An upper bound so a reader that keeps waiting is caught as a failure instead of hanging the
    // suite.
    EXPECT_LE(ms, 5000);
}

// Closing the master mid-frame is a hang-up: both a binary and a text read must fail, together
// within two seconds, with at least the timeout bit among the flags.
TEST_F(Exchange, HangUpMidReplyFailsPromptly) {
    pty_.Send(Bytes{0x00, 0x10, 0x01, 0x02});
    pty_.CloseMaster();
    unsigned char* payload = nullptr;
    int length = 0;
    auto start = Clock::now();
    EXPECT_FALSE(GetBinaryResponse(link_, &payload, &length));
    char* text = nullptr;
    int count = 0;
    EXPECT_FALSE(GetAsciiResponse(link_, &text, &count));
    EXPECT_LE(Clock::now() - start, 2000ms);
    EXPECT_NE(GetSerialPortErrors(link_) & kSerialErrorTimeout, 0u);
}

// 22 bytes hold five whole floats and two leftover bytes, so Count is 5; 251 floats exceed the
// record's room and Count stops at 250; an empty payload gives 0.
TEST_F(Exchange, FlowValuesCountWholeFloatsUpToTheRecordsRoom) {
    struct Case {
        const char* Name;
        size_t PayloadBytes;
        uint32_t Count;
    } cases[] = {{"22 bytes", 22, 5}, {"empty", 0, 0}, {"251 floats", 251 * 4, 250}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes payload;
        for (size_t i = 0; i < c.PayloadBytes / 4; ++i) {
            PutF32(&payload, static_cast<float>(i) + 0.5f);
        }
        // Pads to the exact byte count with 0xEE, leaving a partial float in the 22-byte case that
        // must not be counted.
        payload.resize(c.PayloadBytes, 0xEE);
        pty_.Send(Frame(payload));
        FlowValues values{};
        // Preset so every case, the empty one included, proves Count is written rather than left
        // over.
        values.Count = 999;
        GetLegacyFlowVals(link_, &values);
        EXPECT_EQ(values.Count, c.Count);
        for (uint32_t i = 0; i < values.Count; ++i) {
            EXPECT_FLOAT_EQ(values.Values[i], static_cast<float>(i) + 0.5f);
        }
        // The reply was queued before the request was written; this checks the request the call
        // sent.
        EXPECT_EQ(pty_.Received(50ms), "~GAFV\r");
        pty_.Join();
    }
}

TEST_F(Exchange, FlowValuesAfterABadFrameCountZero) {
    // A zero-length frame is refused, and the call still resets the preset Count of 7 to 0.
    pty_.Send(Bytes{0x00, 0x00});
    FlowValues values{};
    values.Count = 7;
    GetLegacyFlowVals(link_, &values);
    EXPECT_EQ(values.Count, 0u);
    EXPECT_EQ(GetSerialPortErrors(link_), kSerialErrorChecksum);
}

// 4 + 7×4 + 6×2 = 44 bytes, in the order of the fields checked below: the measurement word, seven
// floats, then six 16-bit words.
Bytes BoardStatePayload() {
    Bytes p;
    PutU32(&p, 0xA1B2C3D4);
    for (float f : {50.25f, 49.5f, 3.0f, 4.0f, 5.0f, 6.0f, 1234.5f}) {
        PutF32(&p, f);
    }
    for (uint16_t w : {0x0102, 0x0304, 0x0506, 7, 1, 2}) {
        PutU16(&p, static_cast<uint16_t>(w));
    }
    return p;
}

TEST_F(Exchange, BoardStateFillsEveryFieldInOrder) {
    Bytes payload = BoardStatePayload();
    payload.push_back(0x99);  // a longer record: the first 44 bytes count
    pty_.Send(Frame(payload));
    BoardState s{};
    ASSERT_TRUE(GetLegacyBoardStateVals(link_, &s));
    EXPECT_EQ(pty_.Received(50ms), "~GLSV\r");
    EXPECT_EQ(s.MeasurementWord, 0xA1B2C3D4u);
    EXPECT_FLOAT_EQ(s.Flow, 50.25f);
    EXPECT_FLOAT_EQ(s.SetPoint, 49.5f);
    EXPECT_FLOAT_EQ(s.Value3, 3.0f);
    EXPECT_FLOAT_EQ(s.Value4, 4.0f);
    EXPECT_FLOAT_EQ(s.Value5, 5.0f);
    EXPECT_FLOAT_EQ(s.Value6, 6.0f);
    EXPECT_FLOAT_EQ(s.TotalizedFlow, 1234.5f);
    EXPECT_EQ(s.ValveStatus, 0x0102);
    EXPECT_EQ(s.StateWord, 0x0304);
    EXPECT_EQ(s.AlarmBits, 0x0506);
    EXPECT_EQ(s.ActiveGas, 7);
    EXPECT_EQ(s.ValveMode, 1);
    EXPECT_EQ(s.SetpointMode, 2);
    EXPECT_EQ(GetSerialPortErrors(link_), 0u);
}

TEST_F(Exchange, TheLegacyFortyByteBoardStateFillsAllButTheModes) {
    Bytes payload = BoardStatePayload();
    // Cutting the record to kShortBoardStateSize drops the last two 16-bit words, the valve and
    // setpoint modes, so those fields must keep their preset 4 and 1.
    payload.resize(kShortBoardStateSize);
    pty_.Send(Frame(payload));
    BoardState s{};
    s.ValveMode = 4;
    s.SetpointMode = 1;
    ASSERT_TRUE(GetLegacyBoardStateVals(link_, &s));
    EXPECT_FLOAT_EQ(s.Flow, 50.25f);
    EXPECT_EQ(s.ActiveGas, 7);
    EXPECT_EQ(s.ValveMode, 4);
    EXPECT_EQ(s.SetpointMode, 1);
    EXPECT_EQ(GetSerialPortErrors(link_), 0u);
}

// A bad frame flags the line; a sound frame too short to be a record is only refused.
TEST_F(Exchange, ShortOrBadBoardStateLeavesTheRecordAlone) {
    Bytes shortPayload = BoardStatePayload();
    // One byte short of the shortest record the reader accepts.
    shortPayload.resize(kShortBoardStateSize - 1);
    Bytes corrupt = Frame(BoardStatePayload());
    // Flips one bit inside the payload, two bytes past the length, so the frame's checksum no
    // longer matches.
    corrupt[10] ^= 0x01;
    const struct {
        Bytes Wire;
        uint32_t Errors;
    } cases[] = {{Frame(shortPayload), 0u}, {Frame({}), 0u}, {corrupt, kSerialErrorChecksum}};
    for (const auto& c : cases) {
        ClearSerialPortErrors(link_);
        pty_.Send(c.Wire);
        BoardState s{};
        // Preset values that must survive every refusal untouched.
        s.Flow = 12.0f;
        s.ActiveGas = 3;
        EXPECT_FALSE(GetLegacyBoardStateVals(link_, &s));
        EXPECT_FLOAT_EQ(s.Flow, 12.0f);
        EXPECT_EQ(s.ActiveGas, 3);
        EXPECT_EQ(GetSerialPortErrors(link_), c.Errors);
        pty_.Join();
    }
}

TEST_F(Exchange, TextReplyEndsAtThePrompt) {
    pty_.Send("Invalid Command>");
    char* text = nullptr;
    int count = 0;
    ASSERT_TRUE(GetAsciiResponse(link_, &text, &count));
    EXPECT_STREQ(text, "Invalid Command");
    // The count includes the prompt: fifteen characters of text plus '>', though the prompt is
    // stripped from the string.
    EXPECT_EQ(count, 16);
    EXPECT_EQ(GetSerialPortErrors(link_), 0u);
}

TEST_F(Exchange, TextReplyToleratesPausesUpToAboutSixTenthsOfASecond) {
    pty_.Send("x0D>", 500ms);
    char* text = nullptr;
    int count = 0;
    EXPECT_TRUE(GetAsciiResponse(link_, &text, &count));
    EXPECT_STREQ(text, "x0D");
    EXPECT_EQ(GetSerialPortErrors(link_), 0u);
    pty_.Join();

    // With 700 ms between characters only the first arrives before the reader gives up; the count
    // is 0 on failure, but the text still ends in a terminator.
    pty_.Send("x0D>", 700ms);
    EXPECT_FALSE(GetAsciiResponse(link_, &text, &count));
    EXPECT_EQ(count, 0);
    EXPECT_STREQ(text, "x");  // what arrived, still a printable string
    EXPECT_EQ(GetSerialPortErrors(link_), kSerialErrorTimeout);
}

TEST_F(Exchange, OverlongTextIsCutButFullyCounted) {
    std::string reply(9000, 'a');
    reply += '>';
    pty_.Send(reply);
    char* text = nullptr;
    int count = 0;
    ASSERT_TRUE(GetAsciiResponse(link_, &text, &count));
    // The text is cut to one less than the buffer, leaving room for the terminator, while the
    // count still covers all 9000 characters and the prompt.
    EXPECT_EQ(std::strlen(text), static_cast<size_t>(kReplyBufferSize - 1));
    EXPECT_EQ(count, 9001);
}

TEST_F(Exchange, EndlessTextWithoutPromptGivesUp) {
    // Three buffers' worth of text with no prompt must end the read with the timeout flag rather
    // than loop.
    pty_.Send(std::string(3 * kReplyBufferSize, 'g'));
    char* text = nullptr;
    int count = 0;
    EXPECT_FALSE(GetAsciiResponse(link_, &text, &count));
    EXPECT_EQ(std::strlen(text), static_cast<size_t>(kReplyBufferSize));
    EXPECT_EQ(GetSerialPortErrors(link_), kSerialErrorTimeout);
}

TEST_F(Exchange, SilenceSetsTheTimeoutFlagAndFlagsAccumulate) {
    char* text = nullptr;
    int count = 0;
    auto start = Clock::now();
    EXPECT_FALSE(GetAsciiResponse(link_, &text, &count));
    EXPECT_GE(Clock::now() - start, 400ms);  // four reads of about 152 ms
    EXPECT_EQ(GetSerialPortErrors(link_), kSerialErrorTimeout);
    // A second failure of another kind ORs its flag onto the first; only ClearSerialPortErrors
    // resets the mask.
    pty_.Send(Bytes{0x00, 0x00});
    unsigned char* payload = nullptr;
    EXPECT_FALSE(GetBinaryResponse(link_, &payload, &count));
    EXPECT_EQ(GetSerialPortErrors(link_), kSerialErrorTimeout | kSerialErrorChecksum);
    ClearSerialPortErrors(link_);
    EXPECT_EQ(GetSerialPortErrors(link_), 0u);
}

TEST_F(Exchange, CommandExchangeWritesTheCommandAndReadsTheReply) {
    // The reply keeps its own \r\n; only the '>' prompt is removed.
    pty_.Send("x0D0A\r\n>");
    char* reply = nullptr;
    ASSERT_TRUE(CommandExchange(link_, &reply, "S%d\r", 65));
    EXPECT_STREQ(reply, "x0D0A\r\n");
    EXPECT_EQ(pty_.Received(50ms), "S65\r");
    // A command that does not fit is not sent at all.
    std::string huge(400, 'A');
    EXPECT_FALSE(CommandExchange(link_, &reply, "%s\r", huge.c_str()));
    EXPECT_FALSE(WriteComCommand(link_, "%s\r", huge.c_str()));
    EXPECT_EQ(pty_.Received(50ms), "");
}

TEST_F(Exchange, GarbageNeverReadsPastTheBuffers) {
    // Random bytes of every kind, read as frames and as text: results only, no crash, no hang.
    uint32_t seed = 12345;
    // A fixed-seed linear congruential generator, taking bits 16 to 23, so every run sends the
    // same bytes.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<uint8_t>(seed >> 16);
    };
    Bytes garbage;
    for (int i = 0; i < 3000; ++i) {
        garbage.push_back(next());
    }
    // Ends with an empty-payload frame and a prompt, so the readers can still finish normally
    // after the noise.
    garbage.insert(garbage.end(), {0x00, 0x04, 0xED, 0xC8, '>'});
    pty_.Send(garbage);
    auto start = Clock::now();
    for (int i = 0; i < 2; ++i) {
        char* text = nullptr;
        int count = 0;
        (void)GetAsciiResponse(link_, &text, &count);
        EXPECT_LE(std::strlen(text), static_cast<size_t>(kReplyBufferSize));
        unsigned char* payload = nullptr;
        int length = 0;
        const bool result = static_cast<bool>(GetBinaryResponse(link_, &payload, &length));
        // A read that succeeds on noise must still report a non-negative length.
        EXPECT_TRUE(!result || length >= 0);
    }
    EXPECT_LE(Clock::now() - start, 30s);
}

}  // namespace
