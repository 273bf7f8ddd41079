#include "sim/SimReplay.h"

#include <utility>

namespace sim {

ReplayBook::ReplayBook(std::vector<TraceExchange> exchanges) : exchanges_(std::move(exchanges)) {}

std::optional<size_t> ReplayBook::Find(uint32_t rate, const std::string& sent, size_t from,
                                       size_t to) const {
    for (size_t i = from; i < to; ++i) {
        if (exchanges_[i].Rate == rate && exchanges_[i].Sent == sent) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<std::string> ReplayBook::Answer(uint32_t rate, const std::string& sent) {
    // A trace holds the unlock command with its code masked: it answers whatever code is sent.
    const std::string traced = MaskUnlockCode(sent);
    std::optional<size_t> found = Find(rate, traced, next_, exchanges_.size());
    if (!found) {
        found = Find(rate, traced, 0, next_);
    }
    if (!found) {
        return std::nullopt;
    }
    next_ = *found + 1;
    return exchanges_[*found].Received;
}

}  // namespace sim
