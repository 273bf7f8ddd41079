#include "app/Headless.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "app/AppState.h"
#include "platform/Dialogs.h"
#include "platform/Messages.h"

namespace {

constexpr unsigned kButtonsMask = 0xF;  // the MB_ flags' low four bits choose the buttons

bool Headless = false;
int ExitStatus = 0;
int GiveUpSeconds = 0;

// A whole number from `lowest` to `highest` (at most six digits), digits only.
bool ParseWholeNumber(std::string_view text, int lowest, int highest, int* number) {
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != text.npos) {
        return false;
    }
    const int value = std::atoi(std::string(text).c_str());
    if (value < lowest || value > highest) {
        return false;
    }
    *number = value;
    return true;
}

// A box nobody can answer: its text goes to standard error and the answer is the one that
// changes nothing (No to a question, OK to a notice).
int WriteMessageBox(const MessageBoxRequest& request) {
    std::string text = request.Text;
    for (char& c : text) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    std::fprintf(stderr, "k740: %s: %s\n", request.Caption.c_str(), text.c_str());
    switch (request.Flags & kButtonsMask) {
        case MB_YESNO:
            return IDNO;
        case MB_OKCANCEL:
            return IDCANCEL;
        default:
            return IDOK;
    }
}

}  // namespace

bool OptionTakesValue(std::string_view argument) {
    return argument == "--log" || argument == "--interval" || argument == "--give-up" ||
           argument == "--trace";
}

bool ParseHeadlessOptions(int argc, char** argv, HeadlessOptions* options, std::string* error) {
    std::vector<std::string_view> positional;
    std::string_view unknownOption;
    bool simulate = false;
    bool intervalGiven = false;
    bool giveUpGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--headless") {
            options->On = true;
        } else if (argument == "--simulate") {
            simulate = true;
        } else if (argument == "--d2a") {
            // the window's own option: harmless without one
        } else if (argument == "--trace") {
            if (i + 1 >= argc) {
                *error = "--trace needs a file";
                return false;
            }
            options->TracePath = argv[++i];
        } else if (argument == "--log" || argument == "--interval" || argument == "--give-up") {
            if (i + 1 >= argc) {
                *error = std::string(argument) + " needs a value";
                return false;
            }
            const std::string_view value = argv[++i];
            if (argument == "--log") {
                options->LogPath = value;
            } else if (argument == "--give-up") {
                if (!ParseWholeNumber(value, 1, kHeadlessGiveUpMaxSeconds,
                                      &options->GiveUpSeconds)) {
                    *error =
                        "--give-up takes whole seconds from 1 to 604800: " + std::string(value);
                    return false;
                }
                giveUpGiven = true;
            } else if (!ParseWholeNumber(value, kHeadlessLogIntervalMinMs,
                                         kHeadlessLogIntervalMaxMs, &options->LogIntervalMs)) {
                *error =
                    "--interval takes whole milliseconds from 250 to 359750: " + std::string(value);
                return false;
            } else {
                intervalGiven = true;
            }
        } else if (!argument.starts_with("-")) {
            positional.push_back(argument);
        } else if (unknownOption.empty()) {
            unknownOption = argument;
        }
    }
    if (!options->On) {
        if (!options->LogPath.empty() || intervalGiven) {
            *error = "--log and --interval go with --headless";
            return false;
        }
        if (giveUpGiven) {
            *error = "--give-up goes with --headless (the window asks for a port instead)";
            return false;
        }
        return true;
    }
    // The window passes what it does not know to the toolkit and joins its fields into one
    // command line; a service's command line is checked whole, so that a typo ends it at once
    // instead of running on without the option, or on a port named by two arguments.
    if (!unknownOption.empty()) {
        *error = "unknown option for --headless: " + std::string(unknownOption);
        return false;
    }
    if (positional.size() > 1) {
        *error = "--headless takes one port (or configuration file), not also " +
                 std::string(positional[1]);
        return false;
    }
    if (positional.empty() && !simulate) {
        *error = "--headless needs a port (or a configuration file) to connect to";
        return false;
    }
    if (options->LogPath.empty() != !intervalGiven) {
        *error = "--log FILE and --interval MS go together";
        return false;
    }
    return true;
}

void PrepareHeadlessPlatform() {
    // Windows are still made (the program is built around them) but drawn nowhere.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

void BeginHeadless(const HeadlessOptions& options) {
    Headless = true;
    GiveUpSeconds = options.GiveUpSeconds;
    SetMessageBoxHandler(WriteMessageBox);
}

bool HeadlessMode() {
    return Headless;
}

bool HeadlessGivesUp(double secondsLost) {
    return Headless && GiveUpSeconds > 0 && secondsLost >= GiveUpSeconds;
}

void EndHeadless(const std::string& reason, int status) {
    std::fprintf(stderr, "k740: %s\n", reason.c_str());
    ExitStatus = status;
    PostMessage(MainWindowHandle, MSG_CLOSE_REQUEST, 0, 0);
}

int HeadlessExitStatus() {
    return ExitStatus;
}
