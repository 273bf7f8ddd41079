#pragma once
// The watch for a lost instrument. Once the reconnection after a line fault has used up its time,
// the front end goes on trying the lost port now and then, quietly, until the instrument answers
// there or someone decides otherwise (another port, Cancel in the port dialog, Disconnect). The
// window offers the port dialog meanwhile; a headless front end has nobody to ask.

#include <string>

// GUI thread only.
void BeginInstrumentWatch(const char* port);
void EndInstrumentWatch();
bool InstrumentWatchActive();
// The port watched; empty while there is no watch.
const std::string& WatchedPort();
