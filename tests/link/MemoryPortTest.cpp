// The in-memory transport that stands in for the line in the fuzz targets: it serves its bytes to
// the reply readers like a port, then reads as a silent line; writes go nowhere.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "link/LegacyBoardUtils.h"
#include "link/SerialPort.h"

namespace {

// Gives the link a memory transport over the bytes; returns it for its read count.
MemoryTransport& UseMemory(LinkContext& link, const std::vector<uint8_t>& bytes) {
    auto memory = std::make_unique<MemoryTransport>(bytes.data(), bytes.size());
    MemoryTransport& used = *memory;
    link.Port = std::move(memory);
    return used;
}

std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(MemoryPort, ServesItsBytesToTheReadersThenReadsAsSilence) {
    std::vector<uint8_t> line = Bytes("Invalid Command>");
    const std::vector<uint8_t> frame{0x00, 0x07, 'a', 'b', 'c', 0xEC, 0x9F};
    line.insert(line.end(), frame.begin(), frame.end());

    LinkContext link;
    MemoryTransport& memory = UseMemory(link, line);
    EXPECT_TRUE(WriteComStr(link, "~GLSV\r"));

    char* reply = nullptr;
    int count = 0;
    ASSERT_TRUE(GetAsciiResponse(link, &reply, &count));
    EXPECT_STREQ(reply, "Invalid Command");
    EXPECT_EQ(count, 16);
    unsigned char* payload = nullptr;
    int length = 0;
    ASSERT_TRUE(GetBinaryResponse(link, &payload, &length));
    ASSERT_EQ(length, 3);
    EXPECT_EQ(std::memcmp(payload, "abc", 3), 0);
    EXPECT_EQ(GetSerialPortErrors(link), 0u);
    EXPECT_EQ(memory.Reads(), line.size());

    // Used up: every read fails at once, as a silent line's would after its time-out.
    EXPECT_EQ(GetComChar(link), -1);
    EXPECT_FALSE(GetAsciiResponse(link, &reply, &count));
    EXPECT_EQ(GetSerialPortErrors(link), kSerialErrorTimeout);
    EXPECT_EQ(link.SystemError, 0);  // silence is no failed read
    CloseComPort(link);
    EXPECT_EQ(GetComChar(link), -1);
}

// Two links in one process, read in turns: each reads its own bytes from its own place, keeps
// its own reply and its own flags.
TEST(MemoryPort, TwoLinksDoNotShareReads) {
    LinkContext first;
    LinkContext second;
    MemoryTransport& firstMemory = UseMemory(first, Bytes("one>two>"));
    MemoryTransport& secondMemory = UseMemory(second, Bytes("alpha>"));

    char* firstReply = nullptr;
    char* secondReply = nullptr;
    int count = 0;
    ASSERT_TRUE(GetAsciiResponse(first, &firstReply, &count));
    ASSERT_TRUE(GetAsciiResponse(second, &secondReply, &count));
    EXPECT_STREQ(firstReply, "one");
    EXPECT_STREQ(secondReply, "alpha");
    EXPECT_EQ(firstMemory.Reads(), 4u);
    EXPECT_EQ(secondMemory.Reads(), 6u);

    // The second is used up and flags it; the first goes on from where it stood.
    EXPECT_FALSE(GetAsciiResponse(second, &secondReply, &count));
    ASSERT_TRUE(GetAsciiResponse(first, &firstReply, &count));
    EXPECT_STREQ(firstReply, "two");
    EXPECT_STREQ(secondReply, "");
    EXPECT_EQ(GetSerialPortErrors(first), 0u);
    EXPECT_EQ(GetSerialPortErrors(second), kSerialErrorTimeout);
    EXPECT_EQ(firstMemory.Reads(), 8u);
}

}  // namespace
