#pragma once
// A transport that writes every byte it carries to a wire trace (link/WireTrace.h): what is
// written as one "sent" event, what is read until the next write or a pause as one "received"
// event, with the line's rate and the time of each. The factory unlock code is masked on its way
// in (UnlockCodeMask), whoever sent it.

#include <memory>

#include "link/Transport.h"
#include "link/WireTrace.h"

class TracingTransport final : public Transport {
  public:
    // Writes the opening of the line now; the trace must outlive the transport.
    TracingTransport(std::unique_ptr<Transport> line, WireTraceWriter& trace, uint32_t rate);
    ~TracingTransport() override;  // what was received, then the closing

    int ReadByte(int waitMs, const std::atomic<int>* abort, TransportFailure* failure) override;
    bool Write(std::span<const unsigned char> bytes, TransportFailure* failure) override;
    const std::string& Name() const override { return line_->Name(); }

  private:
    void WriteReceived();

    std::unique_ptr<Transport> line_;
    WireTraceWriter& trace_;
    uint32_t rate_;
    UnlockCodeMask mask_;
    std::string received_;
    double receivedAt_ = 0;  // when its first byte came
};
