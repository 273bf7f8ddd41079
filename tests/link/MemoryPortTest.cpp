// The in-memory port that stands in for the line in the fuzz targets: it serves its bytes to
// the reply readers like a port, then reads as a silent line; writes go nowhere.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "link/LegacyBoardUtils.h"
#include "link/SerialPort.h"

namespace {

TEST(MemoryPort, ServesItsBytesToTheReadersThenReadsAsSilence) {
    const char text[] = "Invalid Command>";
    std::vector<uint8_t> line(text, text + std::strlen(text));
    const std::vector<uint8_t> frame{0x00, 0x07, 'a', 'b', 'c', 0xEC, 0x9F};
    line.insert(line.end(), frame.begin(), frame.end());

    ClearSerialPortErrors();
    const PortHandle port = OpenMemoryPort(line.data(), line.size());
    ASSERT_NE(port, 0u);
    EXPECT_EQ(WriteComStr(port, "~GLSV\r"), 0);

    char* reply = nullptr;
    int count = 0;
    ASSERT_EQ(GetAsciiResponse(port, &reply, &count), 1);
    EXPECT_STREQ(reply, "Invalid Command");
    EXPECT_EQ(count, 16);
    unsigned char* payload = nullptr;
    int length = 0;
    ASSERT_EQ(GetBinaryResponse(port, &payload, &length), 1);
    ASSERT_EQ(length, 3);
    EXPECT_EQ(std::memcmp(payload, "abc", 3), 0);
    EXPECT_EQ(GetSerialPortErrors(), 0u);
    EXPECT_EQ(MemoryPortReads(), line.size());

    // Used up: every read fails at once, as a silent line's would after its time-out.
    EXPECT_EQ(GetComChar(port), -1);
    EXPECT_EQ(GetAsciiResponse(port, &reply, &count), 0);
    EXPECT_EQ(GetSerialPortErrors(), kSerialErrorTimeout);
    CloseComPort(port);
    EXPECT_EQ(GetComChar(port), -1);
    ClearSerialPortErrors();
}

}  // namespace
