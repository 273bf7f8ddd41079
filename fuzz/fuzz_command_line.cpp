// The command line on arbitrary text:
// - a non-empty line always names something: a port, a configuration file, positions, or a
//   field too long to keep;
// - a port or path fits its field, or the field is refused as too long;
// - a "COM" name is the first field upper-cased, any other port the field as given;
// - a configuration file's path fits its field and is the first field up to its first line
//   feed without double quotes, and the first field names the file type;
// - positions are -1 or within the accepted range;
// - applying a port or positions keeps the port name within its field and equal to the port.
// Applying a configuration file is left out (it would open whatever path the fuzzer made up),
// and so is a field too long (it only prints). The text ends at a NUL, as an argument does.

#include <cctype>
#include <cstring>
#include <string>

#include "app/AppState.h"
#include "app/CommandLine.h"
#include "fuzz/FuzzSupport.h"

namespace {

constexpr int kPositionLimit = 1000000;

std::string Upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

bool PositionOk(int value) {
    return value == -1 || (value >= -kPositionLimit && value <= kPositionLimit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string line(data, data + size);
    line = line.substr(0, line.find('\0'));
    const CommandLineFields fields = ParseCommandLine(line);
    const std::string first = line.substr(0, line.find(','));
    const std::string upper = Upper(first);

    switch (fields.Kind) {
        case CommandLineKind::None:
            FUZZ_CHECK(line.empty());
            break;
        case CommandLineKind::Port:
            FUZZ_CHECK(fields.Port.size() < static_cast<size_t>(kPortNameSize));
            FUZZ_CHECK(fields.Port == (upper.starts_with("COM") ? upper : first));
            break;
        case CommandLineKind::ConfigFile: {
            FUZZ_CHECK(fields.ConfigPath.size() < static_cast<size_t>(kConfigFileNameSize));
            FUZZ_CHECK(upper.find(".QSX_K740") != std::string::npos);
            std::string path = first.substr(0, first.find('\n'));
            std::erase(path, '"');
            FUZZ_CHECK(fields.ConfigPath == path);
            break;
        }
        case CommandLineKind::Positions:
            FUZZ_CHECK(PositionOk(fields.X) && PositionOk(fields.Y) && PositionOk(fields.Height));
            break;
        case CommandLineKind::TooLong:
            // A name cut to fit would name something else: a too-long field is refused whole.
            FUZZ_CHECK(fields.Port.size() >= static_cast<size_t>(kPortNameSize) ||
                       fields.ConfigPath.size() >= static_cast<size_t>(kConfigFileNameSize));
            break;
    }

    if (fields.Kind == CommandLineKind::Port || fields.Kind == CommandLineKind::Positions) {
        ResetAppState();
        ApplyCommandLine(fields);
        FUZZ_CHECK(std::memchr(ComPortName, '\0', sizeof ComPortName) != nullptr);
        if (fields.Kind == CommandLineKind::Port) {
            FUZZ_CHECK(fields.Port == ComPortName);
        }
    }
    return 0;
}
