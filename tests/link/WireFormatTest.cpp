// The pure pieces of the link: frame checksums, record decoding, reply parsing and the identity
// code, each as a table; and random input that must never read or write out of bounds.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <vector>

#include "link/LegacyBoardUtils.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A frame starts with a two-byte, high-byte-first count of its whole length, 7 here for three
// payload bytes plus two of length and two of checksum; the checksum covers every byte before it
// and sits in the last two bytes, high byte first.
TEST(FrameChecksum, MatchesTheKnownFrames) {
    EXPECT_EQ(FrameChecksum(Bytes{0x00, 0x07, 'a', 'b', 'c'}), 0xEC9F);
    EXPECT_EQ(FrameChecksum(Bytes{0x00, 0x04}), 0xEDC8);
}

// A frame is valid only when the length field equals its byte count, it has at least the two
// length and two checksum bytes, and its last two bytes match the checksum of the rest; each false
// case breaks one of these.
TEST(FrameIsValid, JudgesWholeFrames) {
    struct Case {
        const char* Name;
        Bytes Frame;
        bool Valid;
    } cases[] = {
        {"abc", {0x00, 0x07, 0x61, 0x62, 0x63, 0xEC, 0x9F}, true},
        {"empty payload", {0x00, 0x04, 0xED, 0xC8}, true},
        {"payload changed", {0x00, 0x07, 0x61, 0x62, 0x62, 0xEC, 0x9F}, false},
        {"checksum changed", {0x00, 0x07, 0x61, 0x62, 0x63, 0xEC, 0xA0}, false},
        {"length says more than given", {0x00, 0x08, 0x61, 0x62, 0x63, 0xEC, 0x9F}, false},
        {"length says less than given", {0x00, 0x06, 0x61, 0x62, 0x63, 0xEC, 0x9F}, false},
        {"zero length", {0x00, 0x00}, false},
        {"too short for a checksum", {0x00, 0x03, 0x11}, false},
        {"nothing", {}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FrameIsValid(c.Frame), c.Valid) << c.Name;
    }
}

TEST(DecodeBoardState, FollowsTheByteMap) {
    // Byte i set to i makes every field show the offsets it was read from, low byte first:
    // MeasurementWord 0x03020100 is bytes 0 to 3. Floats are compared by their bits, since these
    // bytes make no meaningful numbers.
    Bytes p(kBoardStateSize);
    for (size_t i = 0; i < p.size(); ++i) {
        p[i] = static_cast<uint8_t>(i);
    }
    BoardState s{};
    ASSERT_TRUE(DecodeBoardState(p, &s));
    EXPECT_EQ(s.MeasurementWord, 0x03020100u);
    EXPECT_EQ(std::bit_cast<uint32_t>(s.Flow), 0x07060504u);
    EXPECT_EQ(std::bit_cast<uint32_t>(s.SetPoint), 0x0B0A0908u);
    EXPECT_EQ(std::bit_cast<uint32_t>(s.TotalizedFlow), 0x1F1E1D1Cu);
    EXPECT_EQ(s.ValveStatus, 0x2120);
    EXPECT_EQ(s.StateWord, 0x2322);
    EXPECT_EQ(s.AlarmBits, 0x2524);
    EXPECT_EQ(s.ActiveGas, 0x2726);
    EXPECT_EQ(s.ValveMode, 0x2928);
    EXPECT_EQ(s.SetpointMode, 0x2B2A);
}

// The legacy model's record ends after the active gas: 40 bytes or more fill the record, the
// mode words only when they came; anything shorter leaves it untouched.
TEST(DecodeBoardState, TakesFortyBytesOrMoreAndKeepsTheModesItWasNotSent) {
    Bytes p(kBoardStateSize + 1);
    for (size_t i = 0; i < p.size(); ++i) {
        p[i] = static_cast<uint8_t>(i);
    }
    struct Case {
        size_t Size;
        bool Filled;
        uint16_t ValveMode;
        uint16_t SetpointMode;
    };
    // The sizes straddle both borders: 39 is one byte short of the active gas at bytes 38 and 39;
    // 40 to 43 reach it but not both mode words, so the ValveMode 1 and SetpointMode 2 set
    // beforehand survive; 44 brings both.
    const Case cases[] = {
        {0, false, 1, 2}, {39, false, 1, 2},          {40, true, 1, 2},
        {43, true, 1, 2}, {44, true, 0x2928, 0x2B2A}, {45, true, 0x2928, 0x2B2A},
    };
    for (const Case& c : cases) {
        BoardState s{};
        s.ActiveGas = 9;
        s.ValveMode = 1;
        s.SetpointMode = 2;
        // first(c.Size) hands the decoder exactly c.Size bytes of the same pattern.
        EXPECT_EQ(DecodeBoardState(std::span<const uint8_t>(p).first(c.Size), &s), c.Filled)
            << c.Size;
        EXPECT_EQ(s.ActiveGas, c.Filled ? 0x2726 : 9) << c.Size;
        EXPECT_EQ(s.ValveMode, c.ValveMode) << c.Size;
        EXPECT_EQ(s.SetpointMode, c.SetpointMode) << c.Size;
    }
}

// 22 bytes hold five whole four-byte floats with two bytes over; the count is also capped by the
// array given, so the three-slot array gets 3 and the ten-slot one gets 5.
TEST(DecodeFlowValues, TakesWholeFloatsThatFit) {
    Bytes p(22, 0);
    p[4 * 4 + 3] = 0x3F;  // the fifth value: 0x3F000000 = 0.5
    p[4 * 4 + 2] = 0x00;
    float values[3] = {};
    EXPECT_EQ(DecodeFlowValues(p, values), 3u);
    float room[10] = {};
    EXPECT_EQ(DecodeFlowValues(p, room), 5u);
    EXPECT_FLOAT_EQ(room[4], 0.5f);
}

// The V1.01 name is tried before the bare model name, so text holding both gives the V1.01 id; a
// match may start anywhere in the text, letter case must match, and a null text gives the unknown
// id.
TEST(DeviceIdFromVersionText, SearchesTheModelNamesInOrder) {
    struct Case {
        const char* Text;
        int Id;
    } cases[] = {
        {"KORVANE 740B V1.01 SN 000123", kDeviceId740BV101},
        {"xx KORVANE 740B V1.01", kDeviceId740BV101},
        {"KORVANE 740B V1.02", kDeviceId740B},
        {"KORVANE 740B", kDeviceId740B},
        {"KORVANE 740 V3.4", kDeviceId740V3},
        {"KORVANE 740 V2", kDeviceIdUnknown},
        {"korvane 740b v1.01", kDeviceIdUnknown},
        {"", kDeviceIdUnknown},
        {nullptr, kDeviceIdUnknown},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DeviceIdFromVersionText(c.Text), c.Id) << (c.Text ? c.Text : "(null)");
    }
}

// The text must begin with "Invalid Command" in exactly that case; anything after the fifteenth
// character is ignored, and fourteen characters are too few.
TEST(IsProbeReply, ComparesTheFirstFifteenCharacters) {
    EXPECT_TRUE(IsProbeReply("Invalid Command"));
    EXPECT_TRUE(IsProbeReply("Invalid Command\r\n"));
    EXPECT_TRUE(IsProbeReply("Invalid Commander"));
    EXPECT_FALSE(IsProbeReply("Invalid command"));
    EXPECT_FALSE(IsProbeReply("\r\nInvalid Command"));
    EXPECT_FALSE(IsProbeReply("Invalid Comman"));
    EXPECT_FALSE(IsProbeReply(nullptr));
}

// On failure the output keeps its 77. Hex wants an x followed by at least one hex digit and
// refuses x1FFFFFFFF, which does not fit in 32 bits. The unsigned parse skips a leading space and
// stops at the first non-digit, so "0D0A" gives 0, and refuses 99999999999 as too large for 32
// bits.
TEST(ParseReplies, HexNeedsTheLeadingXAndUnsignedTakesDigits) {
    struct Case {
        const char* Text;
        bool Hex;
        uint32_t HexValue;
        bool Unsigned;
        uint32_t UnsignedValue;
    } cases[] = {
        {"x0D0A", true, 0x0D0A, false, 0},  {"x0d\r\n", true, 0x0D, false, 0},
        {"0D0A", false, 0, true, 0},        {"x", false, 0, false, 0},
        {"xZZ", false, 0, false, 0},        {"42\r\n", false, 0, true, 42},
        {" 7", false, 0, true, 7},          {"", false, 0, false, 0},
        {"x1FFFFFFFF", false, 0, false, 0}, {"99999999999", false, 0, false, 0},
    };
    for (const Case& c : cases) {
        uint32_t hex = 77;
        uint32_t number = 77;
        EXPECT_EQ(ParseHexReply(c.Text, &hex), c.Hex) << c.Text;
        EXPECT_EQ(hex, c.Hex ? c.HexValue : 77u) << c.Text;
        EXPECT_EQ(ParseUnsignedReply(c.Text, &number), c.Unsigned) << c.Text;
        EXPECT_EQ(number, c.Unsigned ? c.UnsignedValue : 77u) << c.Text;
    }
}

TEST(WireFormatFuzz, RandomBytesOfEveryLength) {
    // The fixed seed feeds the same bytes on every run; lengths cycle through 0 to 96. Only the
    // DecodeFlowValues count is asserted, and the other results are dropped.
    std::mt19937 random(740);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 20000; ++round) {
        Bytes data(static_cast<size_t>(round % 97));
        for (uint8_t& b : data) {
            b = static_cast<uint8_t>(byte(random));
        }
        // A matching length field lets a random frame get past the length check into the checksum
        // comparison.
        if (data.size() >= 2 && round % 2 == 0) {  // half of them with a matching length field
            data[0] = static_cast<uint8_t>(data.size() >> 8);
            data[1] = static_cast<uint8_t>(data.size() & 0xFF);
        }
        FrameIsValid(data);
        BoardState s{};
        DecodeBoardState(data, &s);
        float values[5];
        EXPECT_LE(DecodeFlowValues(data, values), 5u);
        // The appended zero ends the bytes as a C string for the text parsers; a zero among the
        // random bytes only ends the string sooner.
        data.push_back(0);
        uint32_t value = 0;
        ParseHexReply(reinterpret_cast<const char*>(data.data()), &value);
        ParseUnsignedReply(reinterpret_cast<const char*>(data.data()), &value);
        DeviceIdFromVersionText(reinterpret_cast<const char*>(data.data()));
    }
}

}  // namespace
