#include "worker/SerialCmdQ.h"

#include <unordered_map>

MessageQueue MsgQ;

namespace {

// Rung after every change the idle taker must see; it waits for the count to move.
std::atomic<uint32_t> Doorbell{0};

// Queuing thread only. Ids run on across clears, so an id of a request that was cleared away is
// never given to a new one.
uint32_t LastId = 0;
std::unordered_map<uint32_t, ReplyBinding> Bindings;

uint32_t NextSlot(uint32_t index) {
    return index + 1 == kQueueSlots ? 0 : index + 1;
}

uint32_t NextId() {
    return ++LastId == 0 ? ++LastId : LastId;
}

}  // namespace

uint32_t EnqueueThreadMsg(uint32_t kind, const char* command, uint32_t replyMessage,
                          uint32_t replyFormat, void* destination, uint32_t destinationSize) {
    // Only this side writes the tail; the head is read with acquire so that the taker's last
    // reads of a slot are finished before the slot is written again.
    const uint32_t tail = MsgQ.Tail.load(std::memory_order_relaxed);
    const uint32_t next = NextSlot(tail);
    if (next == MsgQ.Head.load(std::memory_order_acquire)) {
        return 0;  // full: the request is dropped
    }

    ThreadMsg& slot = MsgQ.Slot[tail];
    uint32_t length = 0;
    if (command != nullptr) {
        while (length < kQueueCommandSize - 1 && command[length] != '\0') {
            slot.Command[length] = command[length];
            ++length;
        }
    }
    slot.Command[length] = '\0';
    slot.Id = NextId();
    slot.Kind = kind;
    slot.ReplyMessage = replyMessage;
    Bindings[slot.Id] = ReplyBinding{destination, replyFormat, destinationSize};
    const uint32_t id = slot.Id;

    // Publish the slot only once it is completely written.
    MsgQ.Tail.store(next, std::memory_order_release);
    WakeThreadMsgTaker();
    return id;
}

uint32_t QueuedThreadMsgCount() {
    const uint32_t tail = MsgQ.Tail.load(std::memory_order_relaxed);
    const uint32_t head = MsgQ.Head.load(std::memory_order_acquire);
    return tail >= head ? tail - head : tail + kQueueSlots - head;
}

int DequeueThreadMsg(ThreadMsg* taken) {
    const uint32_t head = MsgQ.Head.load(std::memory_order_relaxed);
    if (head == MsgQ.Tail.load(std::memory_order_acquire)) {
        return 0;
    }
    *taken = MsgQ.Slot[head];
    // Released only once copied: the queuer may write the slot from then on.
    MsgQ.Head.store(NextSlot(head), std::memory_order_release);
    return 1;
}

void ClearMsgQueue() {
    // Called only while no worker runs.
    MsgQ.Head.store(0, std::memory_order_release);
    MsgQ.Tail.store(0, std::memory_order_release);
    Bindings.clear();
}

const ReplyBinding* FindReplyBinding(uint32_t id) {
    const auto found = Bindings.find(id);
    return found != Bindings.end() ? &found->second : nullptr;
}

std::optional<ReplyBinding> TakeReplyBinding(uint32_t id) {
    const auto found = Bindings.find(id);
    if (found == Bindings.end()) {
        return std::nullopt;
    }
    const ReplyBinding binding = found->second;
    Bindings.erase(found);
    return binding;
}

size_t ReplyBindingCount() {
    return Bindings.size();
}

void WaitForThreadMsg(const std::atomic<int>& stopRequest) {
    // The count is read before the checks: a request or stop that comes after them has moved it,
    // so the wait returns at once instead of sleeping through it.
    const uint32_t rung = Doorbell.load();
    if (stopRequest.load() != 0 || MsgQ.Head.load() != MsgQ.Tail.load()) {
        return;
    }
    Doorbell.wait(rung);
}

void WakeThreadMsgTaker() {
    Doorbell.fetch_add(1);
    Doorbell.notify_all();
}
