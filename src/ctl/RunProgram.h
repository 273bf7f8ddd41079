#pragma once
// k740ctl run: carries out a setpoint program on a connected controller, one tick at least
// every 250 ms, showing its progress and optionally logging the flow, and always leaves the
// setpoint at the final value: at the end, on a stop signal and through an outage of the line,
// for as long as the outage wait allows.

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ctl/SetpointProgram.h"
#include "link/LinkContext.h"

// What a setpoint program needs of the instrument before it starts.
struct InstrumentStart {
    SetpointRange Range;
    double SetpointPercent = 0.0;
};

// What a failed exchange says of the way to the instrument.
enum class LinkState {
    Answering,   // nothing more is known: the instrument itself did not answer
    Recovering,  // the front end is getting its instrument back after a line fault
    Lost,        // the front end has no instrument (it gave up, or was disconnected)
    Gone,        // the front end does not answer
    Exited,      // the front end has ended (its socket was closed)
};

// What became of the instrument's own rate and line end when a program let it go.
enum class OwnRate {
    NotOurs,       // a front end holds the line: the rate is its business
    GivenBack,     // the instrument answered to the end and was sent them
    NotGivenBack,  // it was not answering: it may be left at the working rate
};

// What became of a setpoint sent.
enum class SetpointResult {
    Taken,
    Refused,  // the front end refuses it for good (a meter, say): nothing was sent
    Busy,     // the front end had no room for it now: not sent, it may be tried again
    Failed,   // not taken: the way to the instrument failed (Link() tells more)
};
struct SetpointSent {
    SetpointResult Result = SetpointResult::Taken;
    std::string Why;  // the front end's own words when it gave some
    bool Taken() const { return Result == SetpointResult::Taken; }
};

// A front end that says it is busy is asked again this often, for up to its own reply wait.
constexpr auto kBusyRetryInterval = std::chrono::milliseconds(250);

// Where setpoints go: the instrument on a port, or the running front end that holds it.
class SetpointTarget {
  public:
    virtual ~SetpointTarget() = default;
    // False, with the reason on standard error under the k740ctl command's name, when it cannot
    // take setpoints (a meter, or no usable answer).
    virtual bool ReadStart(const char* command, InstrumentStart* start) = 0;
    virtual SetpointSent SendSetpoint(double percent) = 0;
    // The flow in percent of full scale; false when no valid reading came.
    virtual bool ReadFlow(float* percent) = 0;
    // After an exchange failed: what became of the way to the instrument.
    virtual LinkState Link() { return LinkState::Answering; }
    // After a setpoint was taken: false when it may have been lost on its way to the instrument
    // (the front end lost the line before the instrument reported it), so that it is sent again.
    virtual bool Settled(double /*percent*/) { return true; }
    // Lets the instrument go once its final setpoint is settled or given up.
    virtual OwnRate GiveBack() { return OwnRate::NotOurs; }
};

// The instrument's product word, read on a connected port; false when no usable reply came.
bool ReadProductWord(LinkContext& link, uint32_t* product);
// A product word with the controller bit: the instrument has a valve and takes setpoints.
constexpr bool IsControllerProduct(uint32_t product) {
    return (product & 0x1u) != 0;
}

// The instrument on a connected port. After a failed exchange the next one connects again
// first: the line may have come back at the working rate, or with the port gone and back (a
// hang-up, a USB reset) or the instrument at its own rate (power-cycled).
class PortTarget : public SetpointTarget {
  public:
    PortTarget(LinkContext& link, std::string portName)
        : link_(link), portName_(std::move(portName)) {}
    bool ReadStart(const char* command, InstrumentStart* start) override;
    SetpointSent SendSetpoint(double percent) override;  // taken, or failed
    bool ReadFlow(float* percent) override;
    // Its own rate and line end, through the disconnection.
    OwnRate GiveBack() override;

  private:
    // False when the line failed and cannot be connected again yet.
    bool LineReady();
    bool Answered(bool answered);

    LinkContext& link_;
    std::string portName_;
    bool lineFailed_ = false;  // the last exchange failed
};

// The tick: a ramp moves at least this often, and a flow row is logged for each slot of this
// length from the program's start.
constexpr int kProgramTickMs = 200;

// A flow row's value for a tick without a valid reading, as the front end's own log writes while
// it reconnects.
constexpr double kLostFlowValue = -1000.0;

// How long an instrument that stops answering (or a front end getting it back) is waited for:
// while the program runs, and for its final value after.
constexpr auto kDefaultOutageWait = std::chrono::seconds(120);
constexpr auto kMaxOutageWait = std::chrono::seconds(86400);

struct RunOptions {
    std::vector<SetpointValue> Finals;  // one for every instrument, or one each; 0 when none
    std::string LogPath;                // no log when empty
    std::chrono::seconds OutageWait = kDefaultOutageWait;
};

// Reads "--final VALUE", "--log FILE" and "--wait SECONDS" from the arguments after the program's
// file; for a program of several instruments --final may give one value per instrument,
// comma-separated. False, with the reason on standard error, for anything else.
bool ParseRunOptions(int argc, char** argv, bool several, RunOptions* options);

enum class RunOutcome {
    Done,
    Interrupted,  // a stop signal
    Refused,      // the program does not suit this instrument (nothing was sent), or the front
                  // end refused one of its setpoints
    LinkLost,     // an instrument did not answer within the outage wait, or the final setpoint
                  // could not be set
    LogFailed,    // the log could not be created or written
};

// The caller holds the stop signals (StopSignalsHeld). Whatever ends the program, the setpoint
// is then left at the final value, and the instrument is let go (GiveBack). An instrument that
// stops answering is waited for up to the outage wait from its first failure: while the program
// runs it carries on by its clock; once it has ended, the final value is the first setpoint sent
// to the instrument when it answers again. A stop signal during that wait keeps waiting (the
// final value is what a stop asks for); a second one gives up at once.
RunOutcome RunProgram(SetpointTarget& target, const SetpointProgram& program,
                      const RunOptions& options);

// One instrument of a program for several, named as the program names it.
struct ProgramColumn {
    SetpointTarget* Target = nullptr;
    std::string Name;
    const SetpointProgram* Program = nullptr;
};

// A program for several instruments, every one connected: all of them are checked against the
// program and the final values before anything is sent to any, and their setpoints change at the
// same ticks. While one is not answering none is sent a step: they resume together at the
// program's setpoints of the moment once it answers again. When one is given up, on a stop signal
// and at the end, every one is left at its final value (options.Finals: one for all, or one per
// column), the answering ones first.
RunOutcome RunPrograms(const std::vector<ProgramColumn>& columns, const RunOptions& options);

// k740ctl setpoint: sets one setpoint, refused (nothing sent, the rule's reason on standard
// error) when the setpoint rule refuses it, or on a meter. A front end that is busy is asked
// again for up to its own reply wait; whatever it says when it does not take the setpoint is
// said on standard error.
RunOutcome SetSetpoint(SetpointTarget& target, const SetpointValue& value);
