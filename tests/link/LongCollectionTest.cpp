// The simulated instrument's readings blocks after a long collection still fit the program's
// receive buffer: the readings arrive over several fetches instead of one frame that is rejected.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "link/LegacyBoardUtils.h"
#include "link/SerialPort.h"
#include "sim/SimFrame.h"
#include "sim/SimModel.h"

namespace {

using namespace std::chrono_literals;

constexpr size_t kStateRecordBytes = 12;

// What the instrument answers to `command` after `collected` of collection, frame by frame, and
// the line those frames make.
struct Answers {
    std::vector<std::string> Frames;
    std::vector<uint8_t> Line;
};

Answers CollectThenFetch(const char* command, sim::SimClock::duration collected, int fetches) {
    const sim::SimClock::time_point start{};
    sim::SimModel model;
    InitModel(model, sim::SimOptions{}, start);
    HandleCommand(model, "~EFSC");
    AdvanceModel(model, start + collected);
    Answers answers;
    for (int i = 0; i < fetches; ++i) {
        answers.Frames.push_back(sim::BuildFrame(HandleCommand(model, command).Body));
        answers.Line.insert(answers.Line.end(), answers.Frames.back().begin(),
                            answers.Frames.back().end());
    }
    return answers;
}

TEST(LongCollection, StateRecordsOfFourSecondsArriveInFramesTheBufferHolds) {
    const Answers answers = CollectThenFetch("~GSV", 4s, 2);
    // 800 records: as many as the buffer holds, then the rest.
    EXPECT_EQ((answers.Frames[0].size() - 4) / kStateRecordBytes, 666u);
    EXPECT_EQ((answers.Frames[1].size() - 4) / kStateRecordBytes, 134u);

    LinkContext link;
    link.Port = std::make_unique<MemoryTransport>(answers.Line.data(), answers.Line.size());
    float* readings = nullptr;
    int count = 0;
    EXPECT_TRUE(GetFlowReadings(link, 4000, kReadingsStateRecords, &readings, &count));
    EXPECT_EQ(count, 800);
    EXPECT_EQ(GetSerialPortErrors(link), 0u);
}

// Every readings block, however long the collection, comes in frames the reader accepts.
class ReadingsBlockTest : public testing::TestWithParam<const char*> {};

TEST_P(ReadingsBlockTest, EveryFrameOfALongCollectionIsAccepted) {
    const Answers answers = CollectThenFetch(GetParam(), 60s, 8);
    LinkContext link;
    link.Port = std::make_unique<MemoryTransport>(answers.Line.data(), answers.Line.size());
    for (const std::string& frame : answers.Frames) {
        unsigned char* payload = nullptr;
        int length = 0;
        EXPECT_TRUE(GetBinaryResponse(link, &payload, &length));
        EXPECT_EQ(static_cast<size_t>(length), frame.size() - 4);
    }
    EXPECT_EQ(GetSerialPortErrors(link), 0u);
}

INSTANTIATE_TEST_SUITE_P(Blocks, ReadingsBlockTest, testing::Values("~GSV", "~GRF", "~GFF"));

}  // namespace
