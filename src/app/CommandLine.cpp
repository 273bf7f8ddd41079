/*
 * Reads the program's command-line argument and turns it into application state. ParseCommandLine
 * splits the text at commas, touches no shared state, and classifies the first field as a
 * configuration file, a serial port or neither; in the last case the following fields are the
 * window's x, y and height. ApplyCommandLine then writes that result into the shared variables,
 * reading the configuration file when one was named.
 */
#include "app/CommandLine.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "app/AppState.h"
#include "app/ConfigFile.h"
#include "platform/Dialogs.h"

namespace {

constexpr const char* kConfigFileType = ".QSX_K740";

std::string UpperCased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

bool IsCharacterDevice(const std::string& path) {
    struct stat info {};
    // stat follows symbolic links, so a link in /dev that leads to a terminal device also counts.
    return stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

// A port on Linux: "COMn" as the instrument's users know it, a device path, or a name in /dev.
bool NamesPort(const std::string& field, const std::string& upper) {
    if (upper.rfind("COM", 0) == 0) {
        return true;
    }
    if (upper.find(kConfigFileType) != std::string::npos) {
        return false;
    }
    if (!field.empty() && field.front() == '/') {
        return true;
    }
    // A bare name is a port only if /dev/<name> exists as a character device at this moment, so
    // the same word can be a port on one machine and a position field on another.
    return !field.empty() && field.find('/') == std::string::npos &&
           IsCharacterDevice("/dev/" + field);
}

// An empty or absent field leaves the position unset.
void ReadPosition(const std::string& field, int* value) {
    if (field.empty()) {
        return;
    }
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(field.c_str(), &end, 10);
    // strtol stops at the first non-digit, so "120px" gives 120. No leading number, an ERANGE
    // overflow, or a value beyond a million either way leaves the value unchanged.
    if (end != field.c_str() && errno == 0 && number >= -1000000 && number <= 1000000) {
        *value = static_cast<int>(number);
    }
}

}  // namespace

CommandLineFields ParseCommandLine(const std::string& commandLine) {
    CommandLineFields result;
    if (commandLine.empty()) {
        return result;
    }
    std::vector<std::string> fields;
    size_t start = 0;
    // Every comma starts another field, empty ones included, so "COM3,," gives three fields.
    // Without a comma, find returns npos, substr takes the rest, and the loop ends.
    while (true) {
        const size_t comma = commandLine.find(',', start);
        fields.push_back(commandLine.substr(start, comma - start));
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    const std::string& first = fields.front();
    const std::string upper = UpperCased(first);

    // The file test runs before the port test and skips text that begins with COM. So
    // "com1.qsx_k740" is a port, while "/tmp/a.qsx_k740" is a file even though it starts with a
    // slash.
    if (upper.find(kConfigFileType) != std::string::npos && upper.rfind("COM", 0) != 0) {
        // The file's name ends at a line feed and loses every double quote.
        std::string path;
        for (char c : first) {
            if (c == '\n') {
                break;
            }
            if (c != '"') {
                path.push_back(c);
            }
        }
        // The limit is strict so that the path and its terminator fit in ConfigFileName: 399
        // characters pass and 400 give TooLong.
        result.Kind = path.size() < static_cast<size_t>(kConfigFileNameSize)
                          ? CommandLineKind::ConfigFile
                          : CommandLineKind::TooLong;
        result.ConfigPath = path;
        return result;
    }
    if (NamesPort(first, upper)) {
        const bool isComName = upper.rfind("COM", 0) == 0;
        result.Port = isComName ? upper : first;
        // A name cut to fit would name a different port: refuse it instead.
        result.Kind = result.Port.size() < static_cast<size_t>(kPortNameSize)
                          ? CommandLineKind::Port
                          : CommandLineKind::TooLong;
        return result;
    }
    // Any other first field means positions, and its own text is never read.
    result.Kind = CommandLineKind::Positions;
    if (fields.size() > 1) {
        ReadPosition(fields[1], &result.X);
    }
    if (fields.size() > 2) {
        ReadPosition(fields[2], &result.Y);
    }
    if (fields.size() > 3) {
        ReadPosition(fields[3], &result.Height);
    }
    return result;
}

void ApplyCommandLine(const CommandLineFields& fields) {
    switch (fields.Kind) {
        case CommandLineKind::Port:
            std::snprintf(ComPortName, sizeof ComPortName, "%s", fields.Port.c_str());
            ComPortPassedIn = 1;
            break;
        case CommandLineKind::ConfigFile:
            // The number reported is whatever errno ReadConfigFile's failure left behind.
            if (!ReadConfigFile(fields.ConfigPath.c_str())) {
                std::snprintf(ErrorStr, sizeof ErrorStr, "fopen failed with error %ld.\n",
                              static_cast<long>(errno));
                MessageBox(nullptr, ErrorStr, "Error opening InputFile", MB_OK);
            }
            break;
        case CommandLineKind::Positions:
            if (fields.X != -1) {
                WinStartX = fields.X;
            }
            if (fields.Y != -1) {
                WinStartY = fields.Y;
            }
            if (fields.Height != -1) {
                UserWinHeight = ControllerWinHeight = MeterWinHeight = fields.Height;
            }
            break;
        case CommandLineKind::TooLong:
            std::fprintf(stderr, "k740: command-line field too long, ignored\n");
            break;
        case CommandLineKind::None:
            break;
    }
}
