#pragma once
// k740ctl watch: the flow as comma-separated rows, one per interval, in the flow log's row
// format (date, time, flow in percent of full scale), until a count is reached or the user
// interrupts it.

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "ctl/RunProgram.h"
#include "link/LinkContext.h"

constexpr int kWatchDefaultIntervalMs = 1000;
constexpr int kWatchMinIntervalMs = 50;
constexpr int kWatchMaxIntervalMs = 86400000;  // a day

struct WatchOptions {
    int IntervalMs = kWatchDefaultIntervalMs;
    long Count = 0;  // rows to print; 0 until interrupted
};

// Reads "--interval MS" and "--count N" from the arguments after the port. False, with the
// reason on standard error, for anything else or a value out of range.
bool ParseWatchOptions(int argc, char** argv, WatchOptions* options);

// Prints a row at once and then one per interval. The caller holds the stop signals (StopSignals)
// blocked while connected; any of them ends the watch here, between rows, so that the caller
// disconnects. True when it ended so (or by its count, or because standard output went away);
// false when the instrument stopped giving valid board states.
bool Watch(LinkContext& link, const WatchOptions& options);

// Rows for several instruments at once, a flow column each in the order given, on the same
// schedule: a reading that fails is -1000.0 in its column (as in the flow log while the front end
// reconnects) and a message on standard error. False, with the instrument in *failed, once one
// has stopped answering (three failed readings in a row, or a front end that lost it or went
// away); true when ended by the count, a stop signal or a closed standard output.
bool WatchSeveral(const std::vector<SetpointTarget*>& targets,
                  const std::vector<std::string>& names, const WatchOptions& options,
                  size_t* failed);

// One flow log row for the values (one column each), stamped with the local time now, its line
// end included.
std::string FlowRowNow(const std::vector<double>& values, bool withMsec);

// One flow log row for the reading (percent of full scale), stamped with the local time now.
// False when the row could not be written (the reader of a pipe went away).
bool WriteFlowRow(std::FILE* out, float flow, bool withMsec);
