#pragma once
// The front end without a window (--headless PORT): it connects, polls, logs when asked and
// serves the control socket on a machine with no desktop. Whatever would ask the user is written
// to standard error instead. A connection that cannot be made at the start ends the program with
// status 1, for whoever started it (a service manager) to start it again; an instrument lost
// later is tried for until it answers again, or until --give-up's time has passed (status 1).

#include <string>
#include <string_view>

struct HeadlessOptions {
    bool On = false;
    std::string LogPath;  // empty: no log
    int LogIntervalMs = 0;
    std::string TracePath;  // --trace FILE, with or without a window; empty: no trace
    // --give-up SECONDS; 0: an instrument lost is tried for until it answers again.
    int GiveUpSeconds = 0;
};

constexpr int kHeadlessLogIntervalMinMs = 250;
constexpr int kHeadlessLogIntervalMaxMs = 359750;  // the log interval window's longest
constexpr int kHeadlessGiveUpMaxSeconds = 604800;  // a week

// Reads --headless, --log FILE, --interval MS, --give-up SECONDS and --trace FILE from the
// arguments. False with the reason in *error when they do not make sense together (a log or
// --give-up without --headless, a log without an interval, a value out of range, no port to
// connect to; with --headless also an option it does not know or a second port).
bool ParseHeadlessOptions(int argc, char** argv, HeadlessOptions* options, std::string* error);
// The options above that take the next argument as their value (--log, --interval, --give-up,
// --trace).
bool OptionTakesValue(std::string_view argument);

// Before the toolkit starts: no display is needed.
void PrepareHeadlessPlatform();
// Once the main window exists: questions and notices go to standard error.
void BeginHeadless(const HeadlessOptions& options);
bool HeadlessMode();
// True when a headless front end whose instrument has been lost this long is to end
// (--give-up's time has passed); never without --give-up, nor with a window.
bool HeadlessGivesUp(double secondsLost);

// Ends the program with the reason on standard error and the given status, the ordinary way
// (the instrument gets back its rate and line end).
void EndHeadless(const std::string& reason, int status);
// The status the program ends with: 0 unless EndHeadless gave another.
int HeadlessExitStatus();
