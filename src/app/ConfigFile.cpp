#include "app/ConfigFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>

#include "app/AppState.h"
#include "app/SetPointEntry.h"
#include "platform/Dialogs.h"
#include "platform/WindowGeometry.h"
#include "platform/WriteAll.h"

namespace {

constexpr int kLineSize = 512;
constexpr mode_t kNewFileMode = 0666;  // before the umask, as fopen creates files
constexpr mode_t kPermissionBits = 07777;
constexpr int kTemporaryNameAttempts = 100;

// The Save-As dialog for a configuration file.
constexpr const char* kConfigFileTitle = "Config File Name";
constexpr const char* kConfigFileFilter = "K740 Config File (.qsx_k740) (*.qsx_k740)";
constexpr const char* kConfigFileSuffix = "qsx_k740";
constexpr const char* kConfigFileInitialPath = "./Korvane740.qsx_k740";

struct SavedRect {
    int X = kNoSavedPosition;
    int Y = kNoSavedPosition;
    int Width = kNoSavedPosition;
    int Height = kNoSavedPosition;
};

// An open window's outer rectangle; four times 8000 for a window that is not open.
SavedRect SavedRectOf(WindowHandle window) {
    WindowRect rect;
    if (window == nullptr || !GetWindowRect(window, &rect)) {
        return SavedRect{};
    }
    return SavedRect{rect.Left, rect.Top, rect.Width(), rect.Height()};
}

template <typename... Args>
void AppendLine(std::string& text, const char* format, Args... args) {
    char line[kLineSize];
    std::snprintf(line, sizeof line, format, args...);
    text += line;
}

void AppendRect(std::string& text, const SavedRect& rect) {
    AppendLine(text, "%d, %d, %d, %d\n", rect.X, rect.Y, rect.Width, rect.Height);
}

// The reader takes the port name as one word: it must be there and hold no blanks.
bool IsStorablePortName(const char* name) {
    if (name[0] == '\0') {
        return false;
    }
    for (const char* c = name; *c != '\0'; ++c) {
        if (std::isspace(static_cast<unsigned char>(*c))) {
            return false;
        }
    }
    return true;
}

void ReportOpenError(int error) {
    std::snprintf(ErrorStr, sizeof ErrorStr, "fopen failed with error %ld.\n",
                  static_cast<long>(error));
    MessageBox(nullptr, ErrorStr, "Error opening InputFile", MB_OK);
}

void ReportWriteError(const char* path, int error) {
    std::snprintf(ErrorStr, sizeof ErrorStr, "Error Writing Config File: %s\r%s", path,
                  std::strerror(error));
    MessageBox(nullptr, ErrorStr, "FILE ERROR", MB_OK);
}

constexpr int kMaxLinkHops = 40;  // as the kernel allows when it resolves a path
constexpr mode_t kAnyWriteBit = S_IWUSR | S_IWGRP | S_IWOTH;

// The file a path names, links followed, so that the file is replaced and not the link; a link
// to nothing yet names the file it will create. False (errno set) for a loop of links.
bool ResolveTarget(const char* path, std::filesystem::path& target) {
    target = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        std::error_code error;
        if (!std::filesystem::is_symlink(target, error)) {
            return true;
        }
        const std::filesystem::path next = std::filesystem::read_symlink(target, error);
        if (error) {
            errno = error.value();
            return false;
        }
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    errno = ELOOP;
    return false;
}

// Whether the user may write an existing file: the system must allow it, and a file that no one
// has the write permission for is read-only to the superuser too, as it is to everyone else.
bool MayWrite(const std::string& path, const struct stat& file) {
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        return false;
    }
    if ((file.st_mode & kAnyWriteBit) == 0) {
        errno = EACCES;
        return false;
    }
    return true;
}

// A new, exclusive file beside the target. Returns the descriptor (or -1, errno set).
int CreateTemporaryBeside(const std::string& target, std::string& temporary) {
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        temporary = target + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        const int fd =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

// The new name reaches the disk with the directory.
void SyncDirectoryOf(const std::string& target) {
    const size_t slash = target.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Formatted input over the whole file, as a stream reads it: one character of look-ahead, and
// each format taking up where the one before it stopped, so a field may run onto the next line.
class ConfigScanner {
  public:
    explicit ConfigScanner(FILE* file) : file_(file), next_(std::fgetc(file)) {}

    // Reads the fields of one format in order ("%s" into the port name, "%d" into the next
    // number, a blank or line feed skips any blanks, any other character must come next) and
    // stops at the first that is not there; what follows keeps its value.
    void Scan(const char* format, std::initializer_list<int*> numbers) {
        auto number = numbers.begin();
        for (const char* f = format; *f != '\0'; ++f) {
            if (f[0] == '%' && f[1] == 's') {
                ++f;
                if (!Word()) {
                    return;
                }
            } else if (f[0] == '%' && f[1] == 'd') {
                ++f;
                if (number == numbers.end() || !Number(*number++)) {
                    return;
                }
            } else if (IsBlank(*f)) {
                SkipBlanks();
            } else if (next_ == static_cast<unsigned char>(*f)) {
                Take();
            } else {
                return;
            }
        }
    }

  private:
    // The blanks of the C locale, whatever the user's locale says of other bytes.
    static bool IsBlank(int c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }
    static bool IsDigit(int c) { return c >= '0' && c <= '9'; }
    void Take() { next_ = std::fgetc(file_); }
    void SkipBlanks() {
        while (IsBlank(next_)) {
            Take();
        }
    }

    // The port name: the next word, cut to its field (the rest of a longer word is read past).
    bool Word() {
        SkipBlanks();
        if (next_ == EOF) {
            return false;
        }
        char word[sizeof ComPortName] = {};
        for (size_t length = 0; next_ != EOF && !IsBlank(next_); Take()) {
            if (length < sizeof word - 1) {
                word[length++] = static_cast<char>(next_);
            }
        }
        std::memcpy(ComPortName, word, sizeof word);
        return true;
    }

    // A signed decimal number. A sign is taken even when no digit follows (a stream cannot put
    // back two characters); a number too large for an int is read but not stored.
    bool Number(int* value) {
        SkipBlanks();
        const bool negative = next_ == '-';
        if (next_ == '-' || next_ == '+') {
            Take();
        }
        if (!IsDigit(next_)) {
            return false;
        }
        long long magnitude = 0;
        bool fits = true;
        while (IsDigit(next_)) {
            magnitude = magnitude * 10 + (next_ - '0');
            fits = fits && magnitude <= static_cast<long long>(INT_MAX) + (negative ? 1 : 0);
            magnitude = fits ? magnitude : 0;
            Take();
        }
        if (!fits) {
            return false;
        }
        *value = static_cast<int>(negative ? -magnitude : magnitude);
        return true;
    }

    FILE* file_;
    int next_;
};

}  // namespace

int ReadConfigFile(const char* path) {
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        return 0;
    }
    ConfigScanner scanner(file);
    scanner.Scan("%s %d, %d, %d\n", {&WinStartX, &WinStartY, &UserWinHeight});
    scanner.Scan("%d, %d, %d, %d\n", {&GraphWinX, &GraphWinY, &GraphWinWidth, &GraphWinHeight});
    scanner.Scan("%d, %d\n", {&SetPointWinX, &SetPointWinY});
    scanner.Scan("%d, %d, %d, %d\n", {&CmdWinX, &CmdWinY, &CmdWinWidth, &CmdWinHeight});
    scanner.Scan("%d, %d, %d, %d\n",
                 {&TotalizerWinX, &TotalizerWinY, &TotalizerWinWidth, &TotalizerWinHeight});
    scanner.Scan("%d\n", {&ShowFlowDisplayInUnits});
    std::fclose(file);

    ControllerWinHeight = MeterWinHeight = UserWinHeight;
    std::snprintf(ConfigFileName, sizeof ConfigFileName, "%s", path);
    ComPortPassedIn = 1;
    return 1;
}

std::string FormatConfigFile(WindowHandle mainWindow) {
    std::snprintf(ComPortName, sizeof ComPortName, "%s", ThreadParams.PortName);
    // Without a main window (none shown yet) the place it was given is kept.
    WindowRect main{WinStartX, WinStartY, WinStartX, WinStartY + UserWinHeight};
    GetWindowRect(mainWindow, &main);
    // The setpoint window is saved by its place only.
    GetSetPointDlgPosition(&SetPointWinX, &SetPointWinY);

    std::string text;
    AppendLine(text, "%s %d, %d, %d\n", ComPortName, main.Left, main.Top, main.Height());
    AppendRect(text, SavedRectOf(GraphWin1));
    AppendLine(text, "%d, %d\n", SetPointWinX, SetPointWinY);
    AppendRect(text, SavedRectOf(CmdWin));
    AppendRect(text, SavedRectOf(TotalizerWin));
    AppendLine(text, "%d\n", ShowFlowDisplayInUnits);
    return text;
}

int WriteConfigFile(const char* path, WindowHandle mainWindow) {
    const std::string text = FormatConfigFile(mainWindow);
    if (!IsStorablePortName(ComPortName)) {
        std::snprintf(ErrorStr, sizeof ErrorStr,
                      "The port name \"%s\" cannot be saved in a configuration file.", ComPortName);
        MessageBox(nullptr, ErrorStr, "FILE ERROR", MB_OK);
        return 0;
    }
    std::filesystem::path resolved;
    if (!ResolveTarget(path, resolved)) {
        ReportOpenError(errno);
        return 0;
    }
    const std::string target = resolved.string();
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && !MayWrite(target, existing)) {
        ReportOpenError(errno);
        return 0;
    }
    std::string temporary;
    const int fd = CreateTemporaryBeside(target, temporary);
    if (fd < 0) {
        ReportOpenError(errno);
        return 0;
    }
    // An existing file keeps its permissions.
    bool written = (!exists || ::fchmod(fd, existing.st_mode & kPermissionBits) == 0) &&
                   WriteAll(fd, text) && ::fsync(fd) == 0;
    int error = errno;
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (written && std::rename(temporary.c_str(), target.c_str()) != 0) {
        written = false;
        error = errno;
    }
    if (!written) {
        ::unlink(temporary.c_str());
        ReportWriteError(path, error);
        return 0;
    }
    SyncDirectoryOf(target);
    return 1;
}

void SaveConfig(WindowHandle mainWindow) {
    if (ConfigFileName[0] != '\0') {
        WriteConfigFile(ConfigFileName, mainWindow);
    }
}

void SaveConfigAs(WindowHandle mainWindow) {
    const SaveFileRequest request{mainWindow, kConfigFileTitle, kConfigFileFilter,
                                  kConfigFileSuffix, kConfigFileInitialPath};
    std::string path;
    if (!GetSaveFileName(request, path)) {
        return;
    }
    if (path.size() >= sizeof ConfigFileName) {
        std::snprintf(ErrorStr, sizeof ErrorStr,
                      "The file name is too long (at most %d characters):\r%.200s...",
                      kConfigFileNameSize - 1, path.c_str());
        MessageBox(nullptr, ErrorStr, "FILE ERROR", MB_OK);
        return;
    }
    std::snprintf(ConfigFileName, sizeof ConfigFileName, "%s", path.c_str());
    WriteConfigFile(ConfigFileName, mainWindow);
}
