#pragma once
// The one rule for a raw command that a person (the command window) or a script (the control
// socket) sends the instrument: whatever it says, it must not take the link from the front end.
// Pure: no port, no Qt.

#include <optional>
#include <string>
#include <string_view>

// A command as the instrument reads it: the name before any "=", blanks dropped and upper-cased,
// and whether it writes.
struct CommandName {
    std::string Name;
    bool Write = false;
    std::string Value;  // after the "=", when it writes (a copy: the line may be a temporary)
};

CommandName ReadCommandName(std::string_view line);

// The command window's own test: the characters at positions 0 to 4 of the line, white space
// skipped and upper-cased, begin with "S65=" or "F1" (so "S65 =" and " S65=" are refused,
// "  S65=" is not).
bool IsCommandRefused(std::string_view line);

// The answer to a refused command, the one the command window has always given.
constexpr std::string_view kCommandNotAllowed = "Command Not Allowed";

// Why the command (its text without the line end) may not be sent, or nothing when it may:
// - the command window's own test above: "Command Not Allowed";
// - a control character anywhere: it would end the command early or send another one;
// - a change of the link's own settings (rate, line end, plain replies), which the front end set
//   when it connected and restores when it lets go: the link would be cut under it;
// - a reading answered by a binary frame, which a text exchange cannot take: it would be read
//   as a line fault.
// The text begins with "Command Not Allowed" and says which.
std::optional<std::string> CommandRefusal(std::string_view command);

// The refusal of a typed or scripted command holding a character the instrument has no byte for.
constexpr std::string_view kNoByteForCharacter =
    "Command Not Allowed: it holds a character the instrument has no byte for";
