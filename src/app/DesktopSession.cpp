/*
 * Decides, before the toolkit starts, whether it can open windows here. A set DISPLAY or
 * WAYLAND_DISPLAY settles it at once. Otherwise the platform text is split into its choices, and
 * any choice that needs no display server settles it. DesktopSessionAvailable gathers the values
 * from the command line and the environment, and CanOpenWindows judges them.
 */
#include "app/DesktopSession.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace {

bool IsSet(const char* value) {
    return value != nullptr && *value != '\0';
}

// The platforms that talk to a display server; every other one draws without one.
bool NeedsDisplayServer(std::string_view name) {
    // A prefix match, so any platform name starting with "wayland" counts, while only "xcb" itself
    // counts among the others.
    return name == "xcb" || name.starts_with("wayland");
}

// The -platform NAME the toolkit reads from the command line (also written --platform).
const char* PlatformArgument(int argc, char** argv) {
    // A -platform given as the last argument has no name after it and is passed over; the first
    // pair found wins.
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "-platform" || argument == "--platform") {
            return argv[i + 1];
        }
    }
    return nullptr;
}

}  // namespace

bool CanOpenWindows(const char* display, const char* waylandDisplay, const char* platform) {
    if (IsSet(display) || IsSet(waylandDisplay)) {
        return true;
    }
    if (!IsSet(platform)) {
        return false;
    }
    std::string_view choices = platform;
    while (!choices.empty()) {
        // Example "wayland;offscreen:size=800x600": the first choice "wayland" needs a server, the
        // prefix of 8 characters is removed, and the name "offscreen" returns true.
        const std::string_view choice = choices.substr(0, choices.find(';'));
        const std::string_view name = choice.substr(0, choice.find(':'));
        if (!name.empty() && !NeedsDisplayServer(name)) {
            return true;
        }
        // The min covers the last choice, which has no ';' after it to remove; an empty choice
        // from ";;" is skipped.
        choices.remove_prefix(std::min(choices.size(), choice.size() + 1));
    }
    return false;
}

bool DesktopSessionAvailable(int argc, char** argv) {
    const char* platform = PlatformArgument(argc, argv);
    return CanOpenWindows(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
                          platform != nullptr ? platform : std::getenv("QT_QPA_PLATFORM"));
}
