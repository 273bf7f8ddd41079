#pragma once
// A simulated Korvane 740 served on a pseudo-terminal. The program under test opens the slave
// side like any serial port; the simulator answers only while the line is set to the rate the
// simulated instrument is at.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/WireTrace.h"

namespace sim {

struct SimOptions {
    std::string Identity = "KORVANE 740B V1.01 SN 000123";  // the "S1" reply
    bool Controller = true;                                 // bit 0 of the "S64" product word
    uint32_t StartBaud = 19200;
    uint32_t LineEnd = 0x0D;  // the "S65" line-end setting
    std::string LinkPath;     // when set, a symlink to the slave kept at this path
    bool Announce = false;    // list the port where the program's port dialog finds it
    uint32_t Seed = 1;        // noise generator seed
    // With a legacy identity ("KORVANE 740 V3"), the board state is sent as that model sends
    // it: the first 40 bytes, without the two mode words.
    bool ShortBoardState = false;
    // When set, the instrument answers each command as a traced one did (the model and the
    // faults are not used): the trace's exchanges, matched by the line's rate and the bytes.
    std::optional<std::vector<TraceExchange>> Replay;
};

class SimInstrument {
  public:
    explicit SimInstrument(SimOptions options = {});
    ~SimInstrument();
    SimInstrument(const SimInstrument&) = delete;
    SimInstrument& operator=(const SimInstrument&) = delete;

    bool Start();  // opens the pseudo-terminal and starts serving; false on failure
    void Stop();

    std::string SlavePath() const;  // the current /dev/pts/N
    std::string PortPath() const;   // LinkPath when set, else SlavePath()

    uint32_t CurrentBaud() const;
    uint32_t LineEnd() const;

    // Every command received at the right rate, in order, without its carriage return.
    std::vector<std::string> ReceivedCommands() const;
    void ClearReceived();
    // Waits until a command equal to `command` has been received (true) or the timeout passed.
    bool WaitForCommand(const std::string& command, std::chrono::milliseconds timeout) const;

    // Registers by name ("V1", "S2", "GI94", "G18", ...), as the text the instrument answers.
    std::string Register(const std::string& name) const;
    void SetRegister(const std::string& name, const std::string& value);
    // Board-state fields that tests drive directly.
    void SetFlow(float percent);  // a meter's measured flow, or a controller's when held
    void SetAlarmBits(uint16_t bits);
    void SetValveStatus(uint16_t bits);

    // Faults.
    void SilenceFor(std::chrono::milliseconds duration);      // ignore everything received
    void SetCharacterPause(std::chrono::milliseconds pause);  // between the characters sent
    void CorruptNextChecksums(int frames);
    void WrongLengthNextFrames(int frames);
    void InjectGarbage(const std::string& bytes);  // sent ahead of the next reply
    // Closes the line (the link disappears meanwhile) before it returns; after `downtime` a new
    // pseudo-terminal is served, at the same LinkPath when one is set.
    void HangUp(std::chrono::milliseconds downtime);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim
