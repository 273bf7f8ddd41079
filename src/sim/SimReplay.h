#pragma once
// Replaying a wire trace: the simulated instrument answers each command as the traced one did.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/WireTrace.h"

namespace sim {

class ReplayBook {
  public:
    explicit ReplayBook(std::vector<TraceExchange> exchanges);

    // The traced answer to these bytes sent at this rate: the first such exchange after the one
    // answered last (so a command asked again gets the trace's next answer, as the values move
    // on), else the first in the trace; none when the trace never saw them at this rate. An
    // answer may be empty: the traced instrument stayed silent.
    std::optional<std::string> Answer(uint32_t rate, const std::string& sent);

  private:
    std::optional<size_t> Find(uint32_t rate, const std::string& sent, size_t from,
                               size_t to) const;

    std::vector<TraceExchange> exchanges_;
    size_t next_ = 0;
};

}  // namespace sim
