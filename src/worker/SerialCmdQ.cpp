#include "worker/SerialCmdQ.h"

MessageQueue MsgQ;

namespace {

// Rung after every change the idle taker must see; it waits for the count to move.
std::atomic<uint32_t> Doorbell{0};

uint32_t NextSlot(uint32_t index) {
    return index + 1 == kQueueSlots ? 0 : index + 1;
}

}  // namespace

bool EnqueueThreadMsg(uint32_t kind, const char* command, uint32_t replyMessage,
                      uint32_t replyFormat, void* destination, uint32_t destinationSize) {
    // Only this side writes the tail; the head is read with acquire so that the taker's last
    // reads of a slot are finished before the slot is written again.
    const uint32_t tail = MsgQ.Tail.load(std::memory_order_relaxed);
    const uint32_t next = NextSlot(tail);
    if (next == MsgQ.Head.load(std::memory_order_acquire)) {
        return false;  // full: the request is dropped
    }

    char* text = MsgQ.Command[tail];
    uint32_t length = 0;
    if (command != nullptr) {
        while (length < kQueueCommandSize - 1 && command[length] != '\0') {
            text[length] = command[length];
            ++length;
        }
    }
    text[length] = '\0';

    MsgQ.Kind[tail] = kind;
    MsgQ.ReplyMessage[tail] = replyMessage;
    MsgQ.ReplyFormat[tail] = replyFormat;
    MsgQ.Destination[tail] = destination;
    MsgQ.DestinationSize[tail] = destinationSize;

    // Publish the slot only once it is completely written.
    MsgQ.Tail.store(next, std::memory_order_release);
    WakeThreadMsgTaker();
    return true;
}

uint32_t QueuedThreadMsgCount() {
    const uint32_t tail = MsgQ.Tail.load(std::memory_order_relaxed);
    const uint32_t head = MsgQ.Head.load(std::memory_order_acquire);
    return tail >= head ? tail - head : tail + kQueueSlots - head;
}

int DequeueThreadMsg(uint32_t* kind, char** command, uint32_t* replyMessage, uint32_t* replyFormat,
                     void** destination, uint32_t* destinationSize) {
    const uint32_t head = MsgQ.Head.load(std::memory_order_relaxed);
    if (head == MsgQ.Tail.load(std::memory_order_acquire)) {
        return 0;
    }

    *kind = MsgQ.Kind[head];
    *command = MsgQ.Command[head];
    *replyMessage = MsgQ.ReplyMessage[head];
    *replyFormat = MsgQ.ReplyFormat[head];
    *destination = MsgQ.Destination[head];
    if (destinationSize != nullptr) {
        *destinationSize = MsgQ.DestinationSize[head];
    }

    // The text stays untouched until the next take: the queuer never fills the slot just
    // behind the head.
    MsgQ.Head.store(NextSlot(head), std::memory_order_release);
    return 1;
}

void ClearMsgQueue() {
    // Called only while no worker runs.
    MsgQ.Head.store(0, std::memory_order_release);
    MsgQ.Tail.store(0, std::memory_order_release);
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
