// The worker request queue: its limits, its order, and one queuing and one taking thread
// working at once without locks.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "worker/SerialCmdQ.h"

namespace {

constexpr uint32_t kPending = kQueueSlots - 1;  // one slot always stays empty
constexpr uint32_t kReply = 0x8000 + 0x1A;

struct Taken {
    uint32_t Kind = 0;
    std::string Command;
    uint32_t ReplyMessage = 0;
    uint32_t ReplyFormat = 0;
    void* Destination = nullptr;
    uint32_t DestinationSize = 0;
};

bool Take(Taken* taken) {
    char* command = nullptr;
    if (!DequeueThreadMsg(&taken->Kind, &command, &taken->ReplyMessage, &taken->ReplyFormat,
                          &taken->Destination, &taken->DestinationSize)) {
        return false;
    }
    taken->Command = command;
    return true;
}

void* DestinationFor(uintptr_t number) {
    return reinterpret_cast<void*>(number + 1);
}

class SerialCmdQTest : public ::testing::Test {
  protected:
    void SetUp() override { ClearMsgQueue(); }
    void TearDown() override { ClearMsgQueue(); }
};

struct TextCase {
    const char* Name;
    uint32_t Kind;
    std::string Text;  // the text queued
    bool Null;         // queue a null pointer instead
    std::string Expected;
};

class CommandTextTest : public SerialCmdQTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(CommandTextTest, IsCopiedAndCutTo255) {
    const TextCase& c = GetParam();
    EnqueueThreadMsg(c.Kind, c.Null ? nullptr : c.Text.c_str(), kReply, FMT_TEXT, nullptr);
    Taken taken;
    ASSERT_TRUE(Take(&taken));
    EXPECT_EQ(taken.Command, c.Expected);
    EXPECT_EQ(taken.Kind, c.Kind);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CommandTextTest,
    ::testing::Values(
        TextCase{"Plain", REQ_TEXT_COMMAND, "V5=12.5\r", false, "V5=12.5\r"},
        TextCase{"Cut", REQ_TEXT_COMMAND, std::string(300, 'a'), false, std::string(255, 'a')},
        TextCase{"Exactly255", REQ_TEXT_COMMAND, std::string(255, 'b'), false,
                 std::string(255, 'b')},
        TextCase{"Of256", REQ_TEXT_COMMAND, std::string(256, 'c'), false, std::string(255, 'c')},
        TextCase{"Empty", REQ_TEXT_COMMAND, "", false, ""},
        TextCase{"NullForFlowValues", REQ_FLOW_VALUES, "", true, ""},
        TextCase{"NullForBoardState", REQ_BOARD_STATE, "", true, ""}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return info.param.Name; });

TEST_F(SerialCmdQTest, HoldsAtMost999AndDropsThe1000th) {
    for (uintptr_t i = 0; i <= kPending; ++i) {
        EnqueueThreadMsg(REQ_TEXT_COMMAND, "S2\r", kReply, FMT_FLOAT, DestinationFor(i));
    }
    std::vector<void*> destinations;
    Taken taken;
    while (Take(&taken)) {
        destinations.push_back(taken.Destination);
    }
    ASSERT_EQ(destinations.size(), kPending);
    EXPECT_EQ(destinations.front(), DestinationFor(0));
    EXPECT_EQ(destinations.back(), DestinationFor(kPending - 1));
}

TEST_F(SerialCmdQTest, TakingOneMakesRoomForOneMore) {
    for (uintptr_t i = 0; i < kPending; ++i) {
        EXPECT_EQ(QueuedThreadMsgCount(), i);
        EXPECT_TRUE(
            EnqueueThreadMsg(REQ_TEXT_COMMAND, "S2\r", kReply, FMT_FLOAT, DestinationFor(i)));
    }
    Taken taken;
    ASSERT_TRUE(Take(&taken));
    EXPECT_EQ(QueuedThreadMsgCount(), kPending - 1);
    EXPECT_TRUE(
        EnqueueThreadMsg(REQ_TEXT_COMMAND, "last\r", kReply, FMT_FLOAT, DestinationFor(kPending)));
    // The caller hears of the drop.
    EXPECT_FALSE(EnqueueThreadMsg(REQ_TEXT_COMMAND, "dropped\r", kReply, FMT_FLOAT, nullptr));
    EXPECT_EQ(QueuedThreadMsgCount(), kPending);
    uint32_t count = 0;
    while (Take(&taken)) {
        ++count;
        // Counted across the wrap of the ring too.
        EXPECT_EQ(QueuedThreadMsgCount(), kPending - count);
    }
    EXPECT_EQ(count, kPending);
    EXPECT_EQ(taken.Command, "last\r");
    EXPECT_EQ(taken.Destination, DestinationFor(kPending));
}

TEST_F(SerialCmdQTest, KeepsOrderAndEveryFieldAcrossTheWrap) {
    // 2.5 laps of the ring with a few requests pending at any time.
    constexpr uintptr_t kTotal = kQueueSlots * 5 / 2;
    uintptr_t next = 0;
    const auto drain = [&next] {
        Taken taken;
        while (Take(&taken)) {
            ASSERT_EQ(taken.Command, std::to_string(next));
            ASSERT_EQ(taken.Kind, next % 3);
            ASSERT_EQ(taken.ReplyMessage, kReply + next);
            ASSERT_EQ(taken.ReplyFormat, next % 4);
            ASSERT_EQ(taken.Destination, DestinationFor(next));
            ASSERT_EQ(taken.DestinationSize, next);
            ++next;
        }
    };
    for (uintptr_t queued = 0; queued < kTotal; ++queued) {
        EnqueueThreadMsg(static_cast<uint32_t>(queued % 3), std::to_string(queued).c_str(),
                         static_cast<uint32_t>(kReply + queued), static_cast<uint32_t>(queued % 4),
                         DestinationFor(queued), static_cast<uint32_t>(queued));
        if (queued % 3 == 2) {
            drain();
        }
    }
    drain();
    EXPECT_EQ(next, kTotal);
}

TEST_F(SerialCmdQTest, TextCapacityDefaultsAndCanBeGiven) {
    char small[kTextResultSize];
    char large[5000];
    EnqueueThreadMsg(REQ_TEXT_COMMAND, "S1\r", kReply, FMT_TEXT, small);
    EnqueueThreadMsg(REQ_TEXT_COMMAND, "S1\r", kReply, FMT_TEXT, large, sizeof large);
    Taken taken;
    ASSERT_TRUE(Take(&taken));
    EXPECT_EQ(taken.DestinationSize, kTextResultSize);
    ASSERT_TRUE(Take(&taken));
    EXPECT_EQ(taken.DestinationSize, sizeof large);

    // The capacity is optional for the taker.
    EnqueueThreadMsg(REQ_TEXT_COMMAND, "S1\r", kReply, FMT_TEXT, small);
    uint32_t kind = 0;
    uint32_t reply = 0;
    uint32_t format = 0;
    char* command = nullptr;
    void* destination = nullptr;
    ASSERT_EQ(DequeueThreadMsg(&kind, &command, &reply, &format, &destination), 1);
    EXPECT_EQ(destination, small);
}

TEST_F(SerialCmdQTest, TakingFromAnEmptyQueueLeavesTheOutValuesAlone) {
    uint32_t kind = 77;
    char sentinel[] = "untouched";
    char* command = sentinel;
    uint32_t reply = 78;
    uint32_t format = 79;
    void* destination = sentinel;
    uint32_t size = 80;
    EXPECT_EQ(DequeueThreadMsg(&kind, &command, &reply, &format, &destination, &size), 0);
    EXPECT_EQ(kind, 77u);
    EXPECT_EQ(command, sentinel);
    EXPECT_EQ(reply, 78u);
    EXPECT_EQ(format, 79u);
    EXPECT_EQ(destination, sentinel);
    EXPECT_EQ(size, 80u);
}

TEST_F(SerialCmdQTest, ClearDropsEverythingPending) {
    for (int i = 0; i < 10; ++i) {
        EnqueueThreadMsg(REQ_BOARD_STATE, nullptr, kReply, FMT_TEXT, nullptr);
    }
    ClearMsgQueue();
    Taken taken;
    EXPECT_FALSE(Take(&taken));
    // And the queue works as new afterwards.
    EnqueueThreadMsg(REQ_FLOW_VALUES, nullptr, kReply, FMT_TEXT, nullptr);
    EXPECT_TRUE(Take(&taken));
    EXPECT_EQ(taken.Kind, REQ_FLOW_VALUES);
}

// One thread queues numbered requests as fast as it can while another takes them. Every request
// that was not dropped for a full queue must arrive, in order, with all its fields intact; the
// queuing thread knows which ones were dropped because only it moves the tail.
TEST_F(SerialCmdQTest, OneQueuerAndOneTakerLoseNothingButFullQueueDrops) {
    constexpr uint32_t kRequests = 100000;
    std::vector<uint32_t> accepted;
    accepted.reserve(kRequests);
    std::atomic<bool> producerDone{false};

    std::thread producer([&] {
        char text[32];
        for (uint32_t i = 0; i < kRequests; ++i) {
            std::snprintf(text, sizeof text, "CMD %u\r", i);
            const uint32_t tailBefore = MsgQ.Tail.load(std::memory_order_relaxed);
            EnqueueThreadMsg(i % 3, text, i, i % 4, DestinationFor(i), i);
            if (MsgQ.Tail.load(std::memory_order_relaxed) != tailBefore) {
                accepted.push_back(i);
            }
            if (i % 4096 == 0) {
                std::this_thread::yield();  // let the taker drain now and then
            }
        }
        producerDone.store(true, std::memory_order_release);
    });

    std::vector<uint32_t> received;
    received.reserve(kRequests);
    bool fieldsIntact = true;
    char expectedText[32];
    for (;;) {
        const bool done = producerDone.load(std::memory_order_acquire);
        Taken taken;
        if (Take(&taken)) {
            const auto i = taken.ReplyMessage;
            std::snprintf(expectedText, sizeof expectedText, "CMD %u\r", i);
            fieldsIntact = fieldsIntact && taken.Command == expectedText && taken.Kind == i % 3 &&
                           taken.ReplyFormat == i % 4 && taken.Destination == DestinationFor(i) &&
                           taken.DestinationSize == i;
            received.push_back(i);
        } else if (done) {
            break;  // the producer finished before this empty take: nothing more will come
        }
    }
    producer.join();

    EXPECT_TRUE(fieldsIntact);
    EXPECT_EQ(received, accepted);
    EXPECT_FALSE(accepted.empty());
}

}  // namespace
