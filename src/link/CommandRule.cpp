#include "link/CommandRule.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace {

// Blanks are skipped in the first five positions: "S65 =" is refused like "S65=" (both would
// change the line end and cut the link), while a line indented by two blanks is not.
constexpr size_t kRefusalPositions = 5;
constexpr std::string_view kRefusedSetLineEnd = "S65=";
constexpr std::string_view kRefusedF1 = "F1";

// The link's own settings: the baud rate, the line end (two ways) and the plain replies.
constexpr std::array<std::string_view, 4> kLinkSettings = {"~BAUD", "~SNLC", "S65", "S112"};
// The readings the instrument answers with a binary frame.
constexpr std::array<std::string_view, 5> kBinaryReadings = {"~GAFV", "~GLSV", "~GRF", "~GFF",
                                                             "~GSV"};

bool IsControlCharacter(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

}  // namespace

CommandName ReadCommandName(std::string_view line) {
    CommandName command;
    const size_t equals = line.find('=');
    command.Write = equals != std::string_view::npos;
    for (const char c : line.substr(0, equals)) {
        if (std::isspace(static_cast<unsigned char>(c)) == 0) {
            command.Name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    if (command.Write) {
        command.Value = std::string(line.substr(equals + 1));
    }
    return command;
}

bool IsCommandRefused(std::string_view line) {
    std::string collected;
    for (size_t i = 0; i < kRefusalPositions && i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (std::isspace(c) == 0) {
            collected += static_cast<char>(std::toupper(c));
        }
    }
    return collected.starts_with(kRefusedSetLineEnd) || collected.starts_with(kRefusedF1);
}

std::optional<std::string> CommandRefusal(std::string_view command) {
    const std::string refused(kCommandNotAllowed);
    if (std::any_of(command.begin(), command.end(), IsControlCharacter)) {
        return refused + ": it carries a control character";
    }
    if (IsCommandRefused(command)) {
        return refused;
    }
    const CommandName name = ReadCommandName(command);
    const auto named = [&](const auto& names) {
        return std::find(names.begin(), names.end(), name.Name) != names.end();
    };
    if (name.Write && named(kLinkSettings)) {
        return refused + ": it changes the link's rate, line end or replies";
    }
    // Read as the instrument may: a reading's name followed by anything is still that reading.
    if (std::any_of(kBinaryReadings.begin(), kBinaryReadings.end(),
                    [&](std::string_view reading) { return name.Name.starts_with(reading); })) {
        return refused + ": its answer is binary, not text";
    }
    return std::nullopt;
}
