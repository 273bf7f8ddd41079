/*
 * Wraps another transport and records its traffic. Each write becomes one sent event. The bytes
 * read between writes or pauses gather into one received event, stamped with the time its first
 * byte came.
 */
#include "link/TracingTransport.h"

#include <utility>

TracingTransport::TracingTransport(std::unique_ptr<Transport> line, WireTraceWriter& trace,
                                   uint32_t rate)
    : line_(std::move(line)), trace_(trace), rate_(rate) {
    trace_.Write({trace_.SecondsNow(), rate_, TraceEventKind::Open, line_->Name()});
}

TracingTransport::~TracingTransport() {
    WriteReceived();
    trace_.Write({trace_.SecondsNow(), rate_, TraceEventKind::Close, {}});
}

int TracingTransport::ReadByte(int waitMs, const std::atomic<int>* abort,
                               TransportFailure* failure) {
    const int byte = line_->ReadByte(waitMs, abort, failure);
    if (byte < 0) {
        WriteReceived();  // a pause ends what came back
        return byte;
    }
    // Only the first byte of a run sets the time, so a reply is stamped when it began.
    if (received_.empty()) {
        receivedAt_ = trace_.SecondsNow();
    }
    received_.push_back(static_cast<char>(byte));
    return byte;
}

bool TracingTransport::Write(std::span<const unsigned char> bytes, TransportFailure* failure) {
    // Flushed first: the pending reply must be masked with the previous command's code before Sent
    // replaces it, and the trace keeps wire order.
    WriteReceived();
    trace_.Write(
        {trace_.SecondsNow(), rate_, TraceEventKind::Sent,
         mask_.Sent(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))});
    return line_->Write(bytes, failure);
}

void TracingTransport::WriteReceived() {
    if (received_.empty()) {
        return;
    }
    trace_.Write({receivedAt_, rate_, TraceEventKind::Received, mask_.Received(received_)});
    received_.clear();
}
