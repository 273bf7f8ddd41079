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

// What the worker takes, and what stays bound to it on the queuing side.
struct Taken {
    uint32_t Id = 0;
    uint32_t Kind = 0;
    std::string Command;
    uint32_t ReplyMessage = 0;
    ReplyBinding Binding;
};

// Takes the next request; with its binding unless the queuing side is another thread.
bool Take(Taken* taken, bool withBinding = true) {
    ThreadMsg request;
    if (!DequeueThreadMsg(&request)) {
        return false;
    }
    taken->Id = request.Id;
    taken->Kind = request.Kind;
    taken->Command = request.Command;
    taken->ReplyMessage = request.ReplyMessage;
    if (withBinding) {
        const ReplyBinding* binding = FindReplyBinding(request.Id);
        EXPECT_NE(binding, nullptr) << request.Id;
        taken->Binding = binding != nullptr ? *binding : ReplyBinding{};
    }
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
        destinations.push_back(taken.Binding.Destination);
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
    EXPECT_EQ(EnqueueThreadMsg(REQ_TEXT_COMMAND, "dropped\r", kReply, FMT_FLOAT, nullptr), 0u);
    EXPECT_EQ(QueuedThreadMsgCount(), kPending);
    // Nothing is bound for the dropped one; the one taken stays bound until it is delivered.
    EXPECT_EQ(ReplyBindingCount(), kPending + 1);
    uint32_t count = 0;
    while (Take(&taken)) {
        ++count;
        // Counted across the wrap of the ring too.
        EXPECT_EQ(QueuedThreadMsgCount(), kPending - count);
    }
    EXPECT_EQ(count, kPending);
    EXPECT_EQ(taken.Command, "last\r");
    EXPECT_EQ(taken.Binding.Destination, DestinationFor(kPending));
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
            ASSERT_EQ(taken.Binding.Format, next % 4);
            ASSERT_EQ(taken.Binding.Destination, DestinationFor(next));
            ASSERT_EQ(taken.Binding.Capacity, next);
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
    EXPECT_EQ(taken.Binding.Capacity, kTextResultSize);
    EXPECT_EQ(taken.Binding.Destination, small);
    ASSERT_TRUE(Take(&taken));
    EXPECT_EQ(taken.Binding.Capacity, sizeof large);
    EXPECT_EQ(taken.Binding.Destination, large);
}

TEST_F(SerialCmdQTest, TakingFromAnEmptyQueueLeavesTheOutValuesAlone) {
    ThreadMsg taken;
    taken.Id = 76;
    taken.Kind = 77;
    std::snprintf(taken.Command, sizeof taken.Command, "untouched");
    taken.ReplyMessage = 78;
    EXPECT_EQ(DequeueThreadMsg(&taken), 0);
    EXPECT_EQ(taken.Id, 76u);
    EXPECT_EQ(taken.Kind, 77u);
    EXPECT_STREQ(taken.Command, "untouched");
    EXPECT_EQ(taken.ReplyMessage, 78u);
}

// Every request gets an id of its own, never 0, and ids run on across a clear, so a reply
// to a request cleared away can never be taken for a new request's.
TEST_F(SerialCmdQTest, IdsAreDistinctAcrossClears) {
    std::vector<uint32_t> ids;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 5; ++i) {
            ids.push_back(EnqueueThreadMsg(REQ_BOARD_STATE, nullptr, kReply, FMT_TEXT, nullptr));
        }
        ClearMsgQueue();
    }
    for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_NE(ids[i], 0u) << i;
        for (size_t j = 0; j < i; ++j) {
            EXPECT_NE(ids[i], ids[j]) << i << " " << j;
        }
    }
}

TEST_F(SerialCmdQTest, ClearDropsEverythingPending) {
    for (int i = 0; i < 10; ++i) {
        EnqueueThreadMsg(REQ_BOARD_STATE, nullptr, kReply, FMT_TEXT, nullptr);
    }
    ClearMsgQueue();
    Taken taken;
    EXPECT_FALSE(Take(&taken));
    EXPECT_EQ(ReplyBindingCount(), 0u);  // none of them will ever be answered
    // And the queue works as new afterwards.
    EnqueueThreadMsg(REQ_FLOW_VALUES, nullptr, kReply, FMT_TEXT, nullptr);
    EXPECT_TRUE(Take(&taken));
    EXPECT_EQ(taken.Kind, REQ_FLOW_VALUES);
}

// One thread queues numbered requests as fast as it can while another takes them. Every request
// that was not dropped for a full queue must arrive, in order, with all its fields intact (its
// binding, kept on the queuing side, looked up once that thread is done); a dropped one gets no
// id.
TEST_F(SerialCmdQTest, OneQueuerAndOneTakerLoseNothingButFullQueueDrops) {
    constexpr uint32_t kRequests = 100000;
    std::vector<uint32_t> accepted;
    accepted.reserve(kRequests);
    std::atomic<bool> producerDone{false};

    std::thread producer([&] {
        char text[32];
        for (uint32_t i = 0; i < kRequests; ++i) {
            std::snprintf(text, sizeof text, "CMD %u\r", i);
            if (EnqueueThreadMsg(i % 3, text, i, i % 4, DestinationFor(i), i) != 0) {
                accepted.push_back(i);
            }
            if (i % 4096 == 0) {
                std::this_thread::yield();  // let the taker drain now and then
            }
        }
        producerDone.store(true, std::memory_order_release);
    });

    std::vector<uint32_t> received;
    std::vector<uint32_t> ids;
    received.reserve(kRequests);
    ids.reserve(kRequests);
    bool fieldsIntact = true;
    char expectedText[32];
    for (;;) {
        const bool done = producerDone.load(std::memory_order_acquire);
        Taken taken;
        if (Take(&taken, false)) {
            const auto i = taken.ReplyMessage;
            std::snprintf(expectedText, sizeof expectedText, "CMD %u\r", i);
            fieldsIntact = fieldsIntact && taken.Command == expectedText && taken.Kind == i % 3;
            received.push_back(i);
            ids.push_back(taken.Id);
        } else if (done) {
            break;  // the producer finished before this empty take: nothing more will come
        }
    }
    producer.join();
    for (size_t n = 0; n < ids.size(); ++n) {
        const uint32_t i = received[n];
        const ReplyBinding* binding = FindReplyBinding(ids[n]);
        fieldsIntact = fieldsIntact && binding != nullptr && binding->Format == i % 4 &&
                       binding->Destination == DestinationFor(i) && binding->Capacity == i;
    }

    EXPECT_TRUE(fieldsIntact);
    EXPECT_EQ(received, accepted);
    EXPECT_FALSE(accepted.empty());
}

}  // namespace
