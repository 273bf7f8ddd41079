#pragma once
// The program's command line: a port, a configuration file, or main window position fields.

#include <string>

enum class CommandLineKind { None, Port, ConfigFile, Positions, TooLong };

struct CommandLineFields {
    CommandLineKind Kind = CommandLineKind::None;
    std::string Port;                 // Port: the name to connect to
    std::string ConfigPath;           // ConfigFile: the path as given, quotes removed
    int X = -1, Y = -1, Height = -1;  // Positions: -1 where a field is absent or empty
};

// Decides what the first comma-separated field names. A field whose upper-cased text begins with
// "COM" is a port (upper-cased); a device path or a name under /dev is a port (case kept); a field
// containing ".QSX_K740" in any case is a configuration file; otherwise the next fields are the
// main window's x, y and height.
CommandLineFields ParseCommandLine(const std::string& commandLine);

// Applies a parsed command line to the application state (port name, positions, the
// configuration file's values); reports an unreadable configuration file in a message box.
void ApplyCommandLine(const CommandLineFields& fields);
