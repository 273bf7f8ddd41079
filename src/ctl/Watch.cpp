/*
 * Prints the flow as timestamped CSV rows on a fixed schedule, either for one instrument over a
 * link or for several targets at once. FlowRowNow builds a row through the flow log's formatter,
 * putting its first value there and appending the rest. WriteFlowRow and both watch loops write
 * each row to standard output and flush it at once. ParseWatchOptions fills the options both loops
 * read. Each loop counts failed readings and, between rows, sleeps to the next scheduled time in
 * StopRequestedBefore, which also ends the loop on a held stop signal.
 */
#include "ctl/Watch.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "app/LogFormat.h"
#include "ctl/StopSignals.h"
#include "ctl/Text.h"
#include "link/LegacyBoardUtils.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reset by every good reading, so only consecutive failures end a watch.
constexpr int kMaxMissedReadings = 3;  // in a row: the instrument has stopped answering
constexpr int kRowSize = 128;
constexpr int kMsPerSecond = 1000;

}  // namespace

std::string FlowRowNow(const std::vector<double>& values, bool withMsec) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The millisecond part of the same instant the seconds come from: 12345 ms since the epoch
    // gives 345.
    const int milliseconds = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        kMsPerSecond);
    std::tm local{};
    localtime_r(&seconds, &local);
    char row[kRowSize];
    // values must not be empty: its first element is the one the formatter writes.
    FormatLogRow(row, sizeof row, local, milliseconds, withMsec, values.front());
    std::string text = row;
    // The further columns in the row's own number format, before its line end.
    text.pop_back();
    for (size_t i = 1; i < values.size(); ++i) {
        // %f writes six decimals, so a lost reading appears as ",-1000.000000".
        std::snprintf(row, sizeof row, ",%f", values[i]);
        text += row;
    }
    return text + "\n";
}

bool WriteFlowRow(std::FILE* out, float flow, bool withMsec) {
    return std::fputs(FlowRowNow({static_cast<double>(flow)}, withMsec).c_str(), out) >= 0 &&
           std::fflush(out) == 0;
}

bool ParseWatchOptions(int argc, char** argv, WatchOptions* options) {
    // Options come as name/value pairs, so i steps by two; argv starts at the first option, and a
    // repeated option overwrites the earlier value.
    for (int i = 0; i < argc; i += 2) {
        const bool interval = std::strcmp(argv[i], "--interval") == 0;
        const bool count = std::strcmp(argv[i], "--count") == 0;
        if (!interval && !count) {
            std::fprintf(stderr, "k740ctl: watch: unknown option %s\n", argv[i]);
            return false;
        }
        long value = 0;
        if (i + 1 >= argc) {
            std::fprintf(stderr, "k740ctl: watch: %s needs a value\n", argv[i]);
            return false;
        }
        if (interval) {
            if (!ParseWholeNumber(argv[i + 1], kWatchMinIntervalMs, kWatchMaxIntervalMs, &value)) {
                std::fprintf(stderr, "k740ctl: watch: --interval takes %d to %d milliseconds\n",
                             kWatchMinIntervalMs, kWatchMaxIntervalMs);
                return false;
            }
            options->IntervalMs = static_cast<int>(value);
        } else {
            // 0 is refused here, though a Count of 0 is how the default means no limit.
            if (!ParseWholeNumber(argv[i + 1], 1, LONG_MAX, &value)) {
                std::fprintf(stderr, "k740ctl: watch: --count takes a number of rows from 1\n");
                return false;
            }
            options->Count = value;
        }
    }
    return true;
}

bool Watch(LinkContext& link, const WatchOptions& options) {
    // A closed pipe must end the watch through a failed write, not kill it while connected.
    signal(SIGPIPE, SIG_IGN);
    // Rows carry milliseconds when the interval has a millisecond part, as in the flow log.
    const bool withMsec = options.IntervalMs % kMsPerSecond != 0;
    const auto interval = std::chrono::milliseconds(options.IntervalMs);
    auto next = Clock::now();
    long rows = 0;
    int missed = 0;
    // With Count 0 only a stop signal, a failed write or three missed readings end the loop.
    while (options.Count == 0 || rows < options.Count) {
        BoardState state{};
        if (GetLegacyBoardStateVals(link, &state)) {
            missed = 0;
            ++rows;
            // A failed write means the reader went away (SIGPIPE is ignored above), which ends the
            // watch as done, not as an instrument failure.
            if (!WriteFlowRow(stdout, state.Flow, withMsec)) {
                return true;
            }
        } else if (++missed >= kMaxMissedReadings) {
            return false;
        } else {
            std::fprintf(stderr, "k740ctl: watch: no valid board state, trying again\n");
        }
        // Checked before sleeping, so the last row is not followed by a wasted interval.
        if (options.Count != 0 && rows >= options.Count) {
            break;
        }
        // Keep to the schedule, but a slow reading delays the next row rather than bunching.
        next = std::max(next + interval, Clock::now());
        if (StopRequestedBefore(next)) {
            return true;
        }
    }
    return true;
}

bool WatchSeveral(const std::vector<SetpointTarget*>& targets,
                  const std::vector<std::string>& names, const WatchOptions& options,
                  size_t* failed) {
    signal(SIGPIPE, SIG_IGN);
    const bool withMsec = options.IntervalMs % kMsPerSecond != 0;
    const auto interval = std::chrono::milliseconds(options.IntervalMs);
    std::vector<int> missed(targets.size(), 0);
    auto next = Clock::now();
    // rows counts every printed row, including rows with a lost column, whereas Watch counts only
    // good readings.
    for (long rows = 0; options.Count == 0 || rows < options.Count; ++rows) {
        std::vector<double> flows;
        for (size_t i = 0; i < targets.size(); ++i) {
            float flow = 0.0f;
            if (targets[i]->ReadFlow(&flow)) {
                missed[i] = 0;
                flows.push_back(flow);
                continue;
            }
            // The column keeps its place, so each row has one value per target, in the order
            // given.
            flows.push_back(kLostFlowValue);
            // A front end that is getting its instrument back is waited for, as its own
            // watch waits; anything else that fails three times in a row has gone.
            const LinkState link = targets[i]->Link();
            // Lost, Gone and Exited end the watch at once; only an Answering link gets three
            // tries, and any other state is waited on without counting.
            if (link == LinkState::Lost || link == LinkState::Gone || link == LinkState::Exited ||
                (link == LinkState::Answering && ++missed[i] >= kMaxMissedReadings)) {
                *failed = i;
                return false;
            }
            std::fprintf(stderr, "k740ctl: watch: no valid reading from %s, trying again\n",
                         names[i].c_str());
        }
        if (std::fputs(FlowRowNow(flows, withMsec).c_str(), stdout) < 0 ||
            std::fflush(stdout) != 0) {
            return true;
        }
        next = std::max(next + interval, Clock::now());
        // Skipped after the last counted row, so the watch ends without sleeping.
        if ((options.Count == 0 || rows + 1 < options.Count) && StopRequestedBefore(next)) {
            return true;
        }
    }
    return true;
}
