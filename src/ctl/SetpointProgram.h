#pragma once
// Setpoint programs for k740ctl: a CSV file of rows "SECONDS,SETPOINT[,ramp]". For SECONDS the
// setpoint is SETPOINT, set when the row starts; with "ramp" it moves steadily from the previous
// row's setpoint (the instrument's own for a first row) to SETPOINT over those seconds. A
// setpoint is in the gas units, or in percent of full scale with a trailing '%'. Blank lines and
// lines starting with '#' are skipped, and so is a UTF-8 byte-order mark at the start. Pure: no
// port, no clock.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/SetpointRule.h"

struct SetpointValue {
    double Number = 0.0;
    bool Percent = false;  // else in the gas units
};

// "12.5" (units) or "50%" (percent): a decimal number, optionally signed, with an optional
// exponent; nothing for anything else (words, hexadecimal, "inf"). A number too large for a double
// reads as infinite. Whether the value can be used is the setpoint rule's to say.
std::optional<SetpointValue> ParseSetpointValue(const std::string& text);

// The setpoint rule applied to a value read from text.
inline SetpointDecision CheckSetpoint(const SetpointValue& value, const SetpointRange& range) {
    return CheckSetpoint(value.Number, value.Percent, range);
}

struct ProgramRow {
    double Seconds = 0.0;
    SetpointValue Setpoint;
    bool Ramp = false;
    int Line = 0;  // in the file, from 1
};

struct SetpointProgram {
    std::vector<ProgramRow> Rows;
    std::string Error;  // the first bad row, "line N: why"; empty when the program is good
};

SetpointProgram ParseSetpointProgram(const std::string& text);

// A program for several instruments: its first row "seconds,TARGET,TARGET..." names them, one
// column each, and every row after gives a setpoint per column, a trailing '~' making that
// column ramp to it: "10,50%~,2.5". Without that first row, the one-instrument form above.
constexpr const char* kTargetsWord = "seconds";
constexpr char kRampMark = '~';
struct MultiProgram {
    std::vector<std::string> Targets;      // empty for the one-instrument form
    int TargetsLine = 0;                   // the line that names them
    std::vector<SetpointProgram> Columns;  // one per target; one for the one-instrument form
    std::string Error;                     // "line N: why"; empty when the program is good
};
MultiProgram ParseMultiProgram(const std::string& text);

// The first two columns that name the same instrument, as `instrument` makes of their targets
// (the target itself, or the device a port name leads to), named by their columns: "line 1:
// columns 1 (/tmp/link) and 2 (/dev/pts/3) are the same instrument: name each once". Empty
// when every column has an instrument of its own.
std::string SameInstrumentError(const MultiProgram& program,
                                const std::function<std::string(const std::string&)>& instrument);

// The same program in percent of full scale, with each row's start and end in seconds.
struct ProgramSegment {
    double Start = 0.0;
    double End = 0.0;
    double FromPercent = 0.0;  // where a ramp starts
    double ToPercent = 0.0;
    bool Ramp = false;
};

struct ProgramSchedule {
    std::vector<ProgramSegment> Segments;
    std::string Error;  // a setpoint the rule refuses, "line N: why"
};

// Checks every setpoint against the range; startPercent is the instrument's setpoint before the
// program, where a first ramp starts (brought into 0 to 100 % first).
ProgramSchedule ScheduleProgram(const SetpointProgram& program, const SetpointRange& range,
                                double startPercent);

double ProgramSeconds(const ProgramSchedule& schedule);

// The row in force at a time from the program's start (the last one from its end on).
size_t SegmentAt(const ProgramSchedule& schedule, double seconds);

// The setpoint, in percent, the program asks for at a time from its start.
double SetpointAt(const ProgramSchedule& schedule, double seconds);

// The setpoints to send at a tick, in order: the target of every ramp that ended since the
// previous tick (so that a ramp always ends on its target), then the setpoint in force, unless
// the program has ended by then. Times are the ticks' scheduled times, from the program's start;
// the first tick has no previous one (previousSeconds < 0).
std::vector<double> SetpointsForTick(const ProgramSchedule& schedule, double previousSeconds,
                                     double seconds);
