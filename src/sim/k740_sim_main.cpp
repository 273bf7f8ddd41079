// k740-sim: a simulated Korvane 740 on a pseudo-terminal. Prints the port path as its first
// line, then takes fault commands on standard input (one per line) until a signal or "quit".

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "link/WireTrace.h"
#include "sim/SimInstrument.h"

namespace {

// Status 2 is returned when the command line is rejected and 1 when the program cannot set itself
// up; a normal stop or --help returns 0.
constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;
constexpr int kHexBase = 16;
// The size of each read from standard input; a longer line arrives over several reads and is
// joined in the loop's buffer before it is split.
constexpr size_t kReadChunk = 256;

constexpr const char* kUsage =
    "Usage: k740-sim [options]\n"
    "Serves a simulated Korvane 740 instrument on a pseudo-terminal. The first line printed is\n"
    "the port to open (the link when --link is given, else the pseudo-terminal's path).\n"
    "\n"
    "Options:\n"
    "  --meter             a flow meter (product word 0x0000) instead of a controller\n"
    "  --identity TEXT     the identity text answered to \"S1\"\n"
    "  --short-state       with a legacy identity (\"KORVANE 740 V3\"), send the board state\n"
    "                      as that model may: 40 bytes, without the mode words\n"
    "  --baud N            the rate the instrument starts at: 9600, 19200 (default), 38400,\n"
    "                      57600, 115200 or 230400\n"
    "  --line-end HEX      the line-end setting: d0a (CR LF), d (CR, default) or a (LF)\n"
    "  --link PATH         keep a symbolic link to the port at PATH (it survives hang-ups)\n"
    "  --no-announce       do not list the port for port dialogs (listed by default)\n"
    "  --seed N            seed of the flow noise (default 1)\n"
    "  --fault \"COMMAND\"   a fault command applied at start; may be repeated\n"
    "  --replay TRACE      answer every command as the instrument in a wire trace did\n"
    "                      (k740 --trace, k740ctl --trace), matched by rate and bytes; the\n"
    "                      instrument's options (--meter, --baud, ...) and faults do not apply\n"
    "  --help              show this text\n"
    "\n"
    "Fault commands, one per line on standard input (end of input keeps the port served):\n"
    "  silence MS          answer nothing for MS milliseconds\n"
    "  pause MS            wait MS milliseconds between the characters of each reply\n"
    "  corrupt N           spoil the checksum of the next N binary frames\n"
    "  badlength N         announce a wrong length in the next N binary frames\n"
    "  garbage TEXT        send TEXT ahead of the next reply\n"
    "  hangup MS           close the line; a new one comes back after MS milliseconds\n"
    "  flow PERCENT        set the measured flow (a meter's reading)\n"
    "  alarm HEX           force alarm bits in the board state (0 clears them)\n"
    "  quit                stop and exit\n"
    "SIGINT and SIGTERM stop the program as well.\n";

// Accepts only when the whole text is one number in the given base: "19200" passes, while "",
// "19200x" or a value beyond the range of Number fails. from_chars takes no leading '+' or spaces,
// and for an unsigned Number no '-'.
template <typename Number>
bool ParseNumber(std::string_view text, Number& value, int base = 10) {
    auto result = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return !text.empty() && result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// The same whole-text rule for a float: "12.5" and "1e2" pass, "+5" and "12%" do not.
bool ParseFloat(std::string_view text, float& value) {
    auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && result.ec == std::errc() && result.ptr == text.data() + text.size();
}

enum class FaultResult { Done, Quit, Bad };

// Applies one fault command line to the instrument.
FaultResult ApplyFault(sim::SimInstrument& instrument, std::string_view line) {
    // Trailing carriage returns and spaces are dropped, so CR LF input matches. Leading spaces are
    // kept, so " quit" comes out as Bad.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
        line.remove_suffix(1);
    }
    // The line is split at the first space only, so "garbage A B" sends "A B" whole. A line
    // without a space gets an empty argument.
    const size_t space = line.find(' ');
    const std::string_view word = line.substr(0, space);
    const std::string_view argument =
        space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    long number = 0;
    // "quit" must stand alone; "quit now" falls through to the number check and is Bad.
    if (word == "quit" && argument.empty()) {
        return FaultResult::Quit;
    }
    if (word == "garbage" && !argument.empty()) {
        instrument.InjectGarbage(std::string(argument));
        return FaultResult::Done;
    }
    if (word == "flow") {
        float percent = 0.0F;
        if (!ParseFloat(argument, percent)) {
            return FaultResult::Bad;
        }
        instrument.SetFlow(percent);
        return FaultResult::Done;
    }
    // Hex into a uint16_t: "ffff" fits, "10000" is out of range, and "0x10" stops at the 'x', so
    // each of the last two is Bad.
    if (word == "alarm") {
        uint16_t bits = 0;
        if (!ParseNumber(argument, bits, kHexBase)) {
            return FaultResult::Bad;
        }
        instrument.SetAlarmBits(bits);
        return FaultResult::Done;
    }
    // Every remaining word needs a non-negative decimal whole number. It is checked before the
    // word is known, so "silence" with no argument is Bad, and so is an unknown word even with a
    // good number.
    if (!ParseNumber(argument, number) || number < 0) {
        return FaultResult::Bad;
    }
    // The one number is used as milliseconds by silence, pause and hangup, and as a frame count by
    // corrupt and badlength.
    const std::chrono::milliseconds ms(number);
    if (word == "silence") {
        instrument.SilenceFor(ms);
    } else if (word == "pause") {
        instrument.SetCharacterPause(ms);
    } else if (word == "corrupt") {
        instrument.CorruptNextChecksums(static_cast<int>(number));
    } else if (word == "badlength") {
        instrument.WrongLengthNextFrames(static_cast<int>(number));
    } else if (word == "hangup") {
        instrument.HangUp(ms);
    } else {
        return FaultResult::Bad;
    }
    return FaultResult::Done;
}

struct Arguments {
    sim::SimOptions Options;
    std::vector<std::string> Faults;
};

// Reads the command line; false (after a message) when it is not valid.
bool ParseArguments(int argc, char** argv, Arguments& args, bool& help) {
    // Announcing is on unless --no-announce comes later.
    args.Options.Announce = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        // The options that take no value are tested before this, so they may come last. Any other
        // option in last place is reported as missing its value.
        const bool hasValue = i + 1 < argc;
        // Parsing stops here, so options after --help are never checked.
        if (option == "--help") {
            help = true;
            return true;
        }
        if (option == "--meter") {
            args.Options.Controller = false;
            continue;
        }
        if (option == "--short-state") {
            args.Options.ShortBoardState = true;
            continue;
        }
        if (option == "--no-announce") {
            args.Options.Announce = false;
            continue;
        }
        if (!hasValue) {
            std::cerr << "k740-sim: unknown option or missing value: " << option << '\n';
            return false;
        }
        // The value is consumed by moving i forward, so it is never read as an option itself.
        const std::string_view value = argv[++i];
        bool valid = true;
        if (option == "--identity") {
            args.Options.Identity = value;
        } else if (option == "--baud") {
            valid = ParseNumber(value, args.Options.StartBaud);
        } else if (option == "--line-end") {
            // An optional 0x or 0X prefix is allowed: "0xd0a" and "d0a" both give 0xD0A. Whether
            // the setting is supported is left to Start.
            std::string_view digits = value;
            if (digits.starts_with("0x") || digits.starts_with("0X")) {
                digits.remove_prefix(2);
            }
            valid = ParseNumber(digits, args.Options.LineEnd, kHexBase);
        } else if (option == "--link") {
            args.Options.LinkPath = value;
        } else if (option == "--seed") {
            valid = ParseNumber(value, args.Options.Seed);
        } else if (option == "--fault") {
            args.Faults.emplace_back(value);
        } else if (option == "--replay") {
            // The trace file is read and paired into exchanges while parsing. A read error ends
            // parsing with the reader's message.
            std::vector<TraceEvent> events;
            std::string error;
            if (!ReadWireTrace(std::string(value), &events, &error)) {
                std::cerr << "k740-sim: --replay: " << error << '\n';
                return false;
            }
            args.Options.Replay = TraceExchanges(events);
        } else {
            std::cerr << "k740-sim: unknown option: " << option << '\n';
            return false;
        }
        // Only the numeric options can clear valid; the others set it or have already returned.
        if (!valid) {
            std::cerr << "k740-sim: invalid value for " << option << ": " << value << '\n';
            return false;
        }
    }
    return true;
}

// Serves fault commands from standard input until a stop signal or "quit".
void RunCommandLoop(sim::SimInstrument& instrument, int signalFd) {
    // Standard input and the stop-signal descriptor are watched together, with no timeout.
    std::array<pollfd, 2> fds{{{STDIN_FILENO, POLLIN, 0}, {signalFd, POLLIN, 0}}};
    std::string line;
    std::array<char, kReadChunk> buffer{};
    for (;;) {
        // A failed poll, for example one cut short by a signal, is simply retried.
        if (poll(fds.data(), fds.size(), -1) < 0) {
            continue;  // interrupted
        }
        // The signal descriptor is checked first, so a pending stop wins even when input is
        // waiting. The signal itself is never read.
        if ((fds[1].revents & POLLIN) != 0) {
            return;
        }
        // A hang-up on standard input also sets revents, and the read below then returns 0.
        if (fds[0].revents == 0) {
            continue;
        }
        const ssize_t count = read(STDIN_FILENO, buffer.data(), buffer.size());
        if (count <= 0) {
            // A negative descriptor makes poll ignore that entry. From then on only the signal
            // descriptor can wake the loop.
            fds[0].fd = -1;  // end of input: keep serving until a signal
            continue;
        }
        // Only complete lines ending in '\n' are applied. A last line without one stays buffered
        // and is never applied once input ends.
        line.append(buffer.data(), static_cast<size_t>(count));
        for (size_t end = line.find('\n'); end != std::string::npos; end = line.find('\n')) {
            const std::string command = line.substr(0, end);
            line.erase(0, end + 1);
            // Bare newlines are skipped here. A line holding only "\r" is not empty at this point;
            // ApplyFault strips it to nothing and it is reported as Bad.
            if (command.empty()) {
                continue;
            }
            const FaultResult result = ApplyFault(instrument, command);
            if (result == FaultResult::Quit) {
                return;
            }
            // A bad line is reported and serving goes on.
            if (result == FaultResult::Bad) {
                std::cerr << "k740-sim: unknown fault command: " << command << '\n';
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    bool help = false;
    // The usage text follows the specific error message on standard error.
    if (!ParseArguments(argc, argv, args, help)) {
        std::cerr << kUsage;
        return kExitUsage;
    }
    if (help) {
        std::cout << kUsage;
        return 0;
    }
    // The stop signals are taken through a descriptor, before any thread exists.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads created later inherit this blocked mask. SIGINT and SIGTERM therefore stay pending
    // and reach the program only through signalFd.
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signalFd < 0) {
        std::perror("k740-sim: signalfd");
        return kExitFailure;
    }

    // The instrument is built before the start-up faults are applied, and started after them.
    sim::SimInstrument instrument(args.Options);
    // Start-up faults are in place before the first command can arrive.
    for (const auto& fault : args.Faults) {
        // Only Bad is checked, so a "quit" given with --fault has no effect.
        if (ApplyFault(instrument, fault) == FaultResult::Bad) {
            std::cerr << "k740-sim: unknown fault command: " << fault << '\n';
        }
    }
    // On failure only the signal descriptor is closed; Stop is not called for an instrument that
    // never started.
    if (!instrument.Start()) {
        std::cerr << "k740-sim: cannot start (unsupported rate or line end, or no "
                     "pseudo-terminal / link)\n";
        close(signalFd);
        return kExitFailure;
    }
    // std::endl flushes, so a parent reading through a pipe gets the path at once.
    std::cout << instrument.PortPath() << std::endl;
    RunCommandLoop(instrument, signalFd);
    // Reached after either a stop signal or "quit".
    instrument.Stop();
    close(signalFd);
    return 0;
}
