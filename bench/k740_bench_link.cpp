// Link benchmark against the simulated instrument over a pseudo-terminal: board-state exchanges
// per second at the working rate (with the line traced and without), and how long connecting takes
// on a port whose rate is not known, to an instrument at each rate searched, and on one whose rate
// is, at the last of them.
// Prints figures only; nothing is asserted or stored.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "link/LegacyBoardUtils.h"
#include "link/WireTrace.h"
#include "sim/SimInstrument.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kDefaultSeconds = 3.0;
constexpr int kSearchRuns = 3;
// The rates the connection search tries, in its order.
constexpr uint32_t kSearchedRates[] = {19200, 9600, 115200, 38400, 57600, 230400};

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Board-state exchanges per second, with every byte written to a wire trace or without.
bool ExchangeRate(double seconds, WireTraceWriter* trace) {
    sim::SimInstrument instrument;
    LinkContext link;
    link.Trace = trace;
    if (!instrument.Start() || !ConnectToK740(link, instrument.PortPath().c_str())) {
        std::fprintf(stderr, "k740-bench-link: the simulated instrument did not answer\n");
        return false;
    }
    BoardState state{};
    long good = 0;
    long failed = 0;
    const auto start = Clock::now();
    while (SecondsSince(start) < seconds) {
        if (GetLegacyBoardStateVals(link, &state)) {
            ++good;
        } else {
            ++failed;
        }
    }
    const double elapsed = SecondsSince(start);
    DisconnectFromK740(link);
    std::printf("~GLSV exchanges at 115200 baud%s: %ld in %.2f s = %.1f per second (%ld failed)\n",
                trace != nullptr ? ", traced" : "", good, elapsed,
                static_cast<double>(good) / elapsed, failed);
    return true;
}

bool TracedExchangeRate(double seconds) {
    const std::string path = "/tmp/k740-bench-trace-" + std::to_string(getpid());
    WireTraceWriter trace;
    std::string error;
    if (!trace.Open(path, &error)) {
        std::fprintf(stderr, "k740-bench-link: %s\n", error.c_str());
        return false;
    }
    const bool measured = ExchangeRate(seconds, &trace);
    std::remove(path.c_str());
    return measured;
}

// Seconds to connect to an instrument set to `rate`, the mean of a few runs, on a port whose rate
// is not known or is (the rate the port last answered at, as the front end and k740ctl remember
// it); negative when it was not found.
double ConnectSeconds(uint32_t rate, bool known) {
    double total = 0.0;
    for (int run = 0; run < kSearchRuns; ++run) {
        sim::SimOptions options;
        options.StartBaud = rate;
        sim::SimInstrument instrument(options);
        LinkContext link;
        link.FirstRate = known ? rate : 0;
        if (!instrument.Start()) {
            return -1.0;
        }
        const auto start = Clock::now();
        const bool found = static_cast<bool>(ConnectToK740(link, instrument.PortPath().c_str()));
        const double elapsed = SecondsSince(start);
        if (!found) {
            return -1.0;
        }
        DisconnectFromK740(link);
        total += elapsed;
    }
    return total / kSearchRuns;
}

// Connecting on an unknown port to an instrument at each rate, in the order the search tries
// them, then on a known port at the last of them.
bool SearchTime() {
    for (const uint32_t rate : kSearchedRates) {
        const double seconds = ConnectSeconds(rate, false);
        if (seconds < 0) {
            std::fprintf(stderr, "k740-bench-link: no instrument found at %u baud\n", rate);
            return false;
        }
        std::printf("Connected at %u baud, an unknown port: %.3f s (mean of %d)\n", rate, seconds,
                    kSearchRuns);
    }
    const uint32_t last = kSearchedRates[std::size(kSearchedRates) - 1];
    const double seconds = ConnectSeconds(last, true);
    if (seconds < 0) {
        std::fprintf(stderr, "k740-bench-link: no instrument found at %u baud\n", last);
        return false;
    }
    std::printf("Connected at %u baud, a known port: %.3f s (mean of %d)\n", last, seconds,
                kSearchRuns);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = kDefaultSeconds;
    if (argc > 1) {
        char* end = nullptr;
        seconds = std::strtod(argv[1], &end);
        if (end == argv[1] || *end != '\0' || seconds <= 0.0) {
            std::fprintf(stderr, "Usage: k740-bench-link [SECONDS of exchanges, default 3]\n");
            return 2;
        }
    }
    return ExchangeRate(seconds, nullptr) && TracedExchangeRate(seconds) && SearchTime() ? 0 : 1;
}
