#pragma once
// k740ctl run: carries out a setpoint program on a connected controller, one tick at least
// every 250 ms, showing its progress and optionally logging the flow, and always leaves the
// setpoint at the final value: at the end, on a stop signal and on a lost connection.

#include <string>

#include "ctl/SetpointProgram.h"
#include "link/SerialPort.h"

// The tick: a ramp moves at least this often, and a flow row is logged at each.
constexpr int kProgramTickMs = 200;

struct RunOptions {
    SetpointValue Final;  // 0 unless --final
    std::string LogPath;  // no log when empty
};

// Reads "--final VALUE" and "--log FILE" from the arguments after the program's file. False,
// with the reason on standard error, for anything else.
bool ParseRunOptions(int argc, char** argv, RunOptions* options);

enum class RunOutcome {
    Done,
    Interrupted,  // a stop signal; the final setpoint was set
    Refused,      // nothing was sent: the program does not suit this instrument, or no log
    LinkLost,     // the instrument stopped answering mid-program
};

// The caller holds the stop signals (StopSignalsHeld) and disconnects afterwards.
RunOutcome RunProgram(PortHandle port, const SetpointProgram& program, const RunOptions& options);

// k740ctl setpoint: sets one setpoint, refused (nothing sent) beyond the full scale or on a meter.
RunOutcome SetSetpoint(PortHandle port, const SetpointValue& value);
