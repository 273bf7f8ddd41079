/*
 * Keeps the watched port as a string, where an empty string means nothing is watched.
 */
#include "app/InstrumentWatch.h"

namespace {

// Empty while nothing is watched.
std::string Watched;

}  // namespace

void BeginInstrumentWatch(const char* port) {
    Watched = port;
}

void EndInstrumentWatch() {
    Watched.clear();
}

bool InstrumentWatchActive() {
    return !Watched.empty();
}

const std::string& WatchedPort() {
    return Watched;
}
