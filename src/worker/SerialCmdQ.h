#pragma once
// The request queue from the GUI thread to the device worker: a fixed ring with one queuing
// thread and one taking thread, no locks.
//
// A slot holds plain values (an id, the kind, the command text, the reply message): nothing of
// the queuing thread's memory crosses to the worker. Where the answer goes (destination, format,
// capacity) stays on the queuing thread, bound to the request's id until its reply is delivered.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

constexpr uint32_t kQueueSlots = 1000;
constexpr uint32_t kQueueCommandSize = 256;

// Request kinds.
constexpr uint32_t REQ_TEXT_COMMAND = 0;
constexpr uint32_t REQ_FLOW_VALUES = 1;
constexpr uint32_t REQ_BOARD_STATE = 2;

// Reply formats of text requests.
constexpr uint32_t FMT_TEXT = 0;
constexpr uint32_t FMT_DECIMAL = 1;
constexpr uint32_t FMT_FLOAT = 2;
constexpr uint32_t FMT_HEX = 3;
// Stored nowhere: the text travels with the reply message alone (DeliveredReplyText); the
// requester finds its request by the id the message brings back.
constexpr uint32_t FMT_CARRIED = 4;

// One request as the worker sees it.
struct ThreadMsg {
    uint32_t Id = 0;
    uint32_t Kind = 0;
    char Command[kQueueCommandSize] = {};
    uint32_t ReplyMessage = 0;
};

struct MessageQueue {
    std::atomic<uint32_t> Head{0};  // next slot to take; written by the taker
    std::atomic<uint32_t> Tail{0};  // next free slot; written by the queuer
    ThreadMsg Slot[kQueueSlots];
};

extern MessageQueue MsgQ;

// Where a request's answer is stored when its reply is delivered; queuing thread only.
struct ReplyBinding {
    void* Destination = nullptr;
    uint32_t Format = FMT_TEXT;
    uint32_t Capacity = 0;  // of a text destination, NUL included
};

// Text destinations (format 0) hold at least kTextResultSize characters unless a larger
// capacity is given; no more than the capacity is ever stored.
constexpr uint32_t kTextResultSize = 128;
// The request's id (never 0), or 0 when the queue was full and the request was dropped: callers
// that must not lose a request check it (and keep out of the last slots, QueuedThreadMsgCount).
uint32_t EnqueueThreadMsg(uint32_t kind, const char* command, uint32_t replyMessage,
                          uint32_t replyFormat, void* destination,
                          uint32_t destinationSize = kTextResultSize);
// How many requests wait to be taken; read on the queuing side.
uint32_t QueuedThreadMsgCount();
// Copies the next request out of its slot: 1, or 0 (taken untouched) when the queue is empty.
int DequeueThreadMsg(ThreadMsg* taken);
// Empties the queue; called only while no worker runs. The bindings go with it: no request
// queued before can be answered any more.
void ClearMsgQueue();

// Queuing thread. The binding of a request whose reply has not been delivered, or null.
const ReplyBinding* FindReplyBinding(uint32_t id);
// Removes a request's binding as its reply is delivered; none for an unknown id.
std::optional<ReplyBinding> TakeReplyBinding(uint32_t id);
// How many requests are bound and not yet delivered.
size_t ReplyBindingCount();

// The taker's idle wait: returns once the queue holds a request, the stop flag is set, or the
// taker was woken. EnqueueThreadMsg wakes it; whoever sets the stop flag calls
// WakeThreadMsgTaker after.
void WaitForThreadMsg(const std::atomic<int>& stopRequest);
void WakeThreadMsgTaker();
