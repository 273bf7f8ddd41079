#pragma once
// The link's health over this run of the program: what every connection's link counted, the
// reconnections after a loss and the last error with its time. Main window's thread only.

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "link/LinkCounters.h"

struct LinkHealthReport {
    LinkCounters Counters;  // every connection together
    uint64_t Reconnections = 0;
    std::string LastError;  // empty while there has been none
    std::time_t LastErrorTime = 0;
};

// The counts of a worker run so far (each run has a link of its own, counting from 0).
void NoteRunCounters(uint32_t run, const LinkCounters& counters);
void NoteReconnection();
void NoteLinkError(const std::string& reason);  // an empty reason changes nothing
LinkHealthReport CurrentLinkHealth();
// Back to nothing counted (a new program run in tests).
void ResetLinkHealth();

// The report as the window shows it: a label and a value per row.
std::vector<std::pair<std::string, std::string>> LinkHealthRows(const LinkHealthReport& report);
