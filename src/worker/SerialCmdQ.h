#pragma once
// The request queue from the GUI thread to the device worker: a fixed ring with one queuing
// thread and one taking thread, no locks.

#include <atomic>
#include <cstdint>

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
// Stored nowhere: the text travels with the reply message alone (DeliveredReplyText), so the
// destination is only a tag that the reply carries back and is never written through.
constexpr uint32_t FMT_CARRIED = 4;

struct MessageQueue {
    std::atomic<uint32_t> Head{0};  // next slot to take; written by the taker
    std::atomic<uint32_t> Tail{0};  // next free slot; written by the queuer
    uint32_t Kind[kQueueSlots];
    char Command[kQueueSlots][kQueueCommandSize];
    uint32_t ReplyMessage[kQueueSlots];
    uint32_t ReplyFormat[kQueueSlots];
    void* Destination[kQueueSlots];
    uint32_t DestinationSize[kQueueSlots];  // capacity of a text destination, NUL included
};

extern MessageQueue MsgQ;

// Text destinations (format 0) hold at least kTextResultSize characters unless a larger
// capacity is given; the worker never copies more than the capacity.
constexpr uint32_t kTextResultSize = 128;
// False when the queue was full and the request was dropped: callers that must not lose a
// request check it (and keep out of the last slots, QueuedThreadMsgCount).
bool EnqueueThreadMsg(uint32_t kind, const char* command, uint32_t replyMessage,
                      uint32_t replyFormat, void* destination,
                      uint32_t destinationSize = kTextResultSize);
// How many requests wait to be taken; read on the queuing side.
uint32_t QueuedThreadMsgCount();
int DequeueThreadMsg(uint32_t* kind, char** command, uint32_t* replyMessage, uint32_t* replyFormat,
                     void** destination, uint32_t* destinationSize = nullptr);
void ClearMsgQueue();

// The taker's idle wait: returns once the queue holds a request, the stop flag is set, or the
// taker was woken. EnqueueThreadMsg wakes it; whoever sets the stop flag calls
// WakeThreadMsgTaker after.
void WaitForThreadMsg(const std::atomic<int>& stopRequest);
void WakeThreadMsgTaker();
