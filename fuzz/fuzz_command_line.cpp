// The command line on arbitrary text:
// - its kind is the one an independent reading of the first field gives: a "COM" name, then a
//   configuration file's type anywhere in it, then a path or a character device in /dev, then
//   positions; a port or file name too long for its field makes it a field too long;
// - a port or path fits its field, or the field is refused as too long;
// - a "COM" name is the first field upper-cased, any other port the field as given;
// - a configuration file's path fits its field and is the first field up to its first line
//   feed without double quotes, and the first field names the file type;
// - positions are the decimal numbers their fields start with, or -1 for a field that is
//   absent, empty, not a number or out of range;
// - applying a port or positions keeps the port name within its field and equal to the port.
// Applying a configuration file is left out (it would open whatever path the fuzzer made up),
// and so is a field too long (it only prints). The text ends at a NUL, as an argument does.

#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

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

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields(1);
    for (const char c : line) {
        if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back().push_back(c);
        }
    }
    return fields;
}

bool IsCharacterDeviceInDev(const std::string& name) {
    struct stat info {};
    return !name.empty() && name.find('/') == std::string::npos &&
           ::stat(("/dev/" + name).c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

// A position field as a decimal integer reader takes it: blanks, a sign, the digits that
// follow; -1 (not set) when there are none or the number is beyond the accepted range.
int ExpectedPosition(const std::vector<std::string>& fields, size_t index) {
    if (index >= fields.size()) {
        return -1;
    }
    const std::string& field = fields[index];
    size_t at = 0;
    while (at < field.size() && std::isspace(static_cast<unsigned char>(field[at]))) {
        ++at;
    }
    const bool negative = at < field.size() && field[at] == '-';
    if (at < field.size() && (field[at] == '-' || field[at] == '+')) {
        ++at;
    }
    long long value = 0;
    const size_t digits = at;
    for (; at < field.size() && field[at] >= '0' && field[at] <= '9'; ++at) {
        value = std::min(value * 10 + (field[at] - '0'), kPositionLimit + 1LL);
    }
    if (at == digits || value > kPositionLimit) {
        return -1;
    }
    return static_cast<int>(negative ? -value : value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string line(data, data + size);
    line = line.substr(0, line.find('\0'));
    const CommandLineFields fields = ParseCommandLine(line);
    const std::string first = line.substr(0, line.find(','));
    const std::string upper = Upper(first);

    const bool comName = upper.starts_with("COM");
    std::string path = first.substr(0, first.find('\n'));
    std::erase(path, '"');
    CommandLineKind expected = CommandLineKind::Positions;
    if (line.empty()) {
        expected = CommandLineKind::None;
    } else if (!comName && upper.find(".QSX_K740") != std::string::npos) {
        expected = path.size() < static_cast<size_t>(kConfigFileNameSize)
                       ? CommandLineKind::ConfigFile
                       : CommandLineKind::TooLong;
    } else if (comName || first.starts_with('/') || IsCharacterDeviceInDev(first)) {
        // A name cut to fit would name something else: a too-long field is refused whole.
        expected = first.size() < static_cast<size_t>(kPortNameSize) ? CommandLineKind::Port
                                                                     : CommandLineKind::TooLong;
    }
    FUZZ_CHECK(fields.Kind == expected);

    switch (fields.Kind) {
        case CommandLineKind::Port:
            FUZZ_CHECK(fields.Port == (comName ? upper : first));
            break;
        case CommandLineKind::ConfigFile:
            FUZZ_CHECK(fields.ConfigPath == path);
            break;
        case CommandLineKind::Positions: {
            const std::vector<std::string> all = Fields(line);
            FUZZ_CHECK(fields.X == ExpectedPosition(all, 1));
            FUZZ_CHECK(fields.Y == ExpectedPosition(all, 2));
            FUZZ_CHECK(fields.Height == ExpectedPosition(all, 3));
            break;
        }
        case CommandLineKind::None:
        case CommandLineKind::TooLong:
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
