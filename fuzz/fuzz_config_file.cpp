// The configuration-file reader on arbitrary file contents (written to one temporary file that
// every run rewrites), checked against an independent reading of the whole text by the six
// formats in order, as formatted input reads a stream:
// - it always reads an existing file (result 1) and records its path;
// - the port name stays within its field, terminated, and is the first word of the text (its
//   first 99 characters, up to a NUL), or is left as it was when the text holds no word;
// - every number is the one the text spells where the formats reach it, and every field from
//   the first one a format cannot read on keeps its default, whichever line it is on;
// - the controller's and meter's heights follow the main window's height.

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "app/ConfigFile.h"
#include "fuzz/FuzzSupport.h"

namespace {

constexpr size_t kWordLimit = kPortNameSize - 1;
constexpr const char* kUnchanged = "(unchanged)";

std::string TemporaryPath;

// What a reading of the whole text gives: the port name (if a word was read) and each number
// in the order the formats name them, or nothing from the first field not read on.
struct Reading {
    bool HasWord = false;
    std::string Word;
    std::vector<int> Numbers;  // one per field of each format; empty slots keep the default
    std::vector<bool> Read;
};

// The text seen through one cursor that every format moves on from where the last one stopped.
class TextCursor {
  public:
    explicit TextCursor(const std::string& text) : text_(text) {}

    // A layout: 'w' a word, 'd' a number, ',' exactly a comma, '_' any blanks (none included).
    // Each field read or not is recorded in the reading; reading stops at the first miss.
    void Follow(const char* layout, Reading& reading) {
        bool missed = false;
        for (const char* part = layout; *part != '\0'; ++part) {
            if (*part == '_') {
                if (!missed) {
                    SkipBlanks();
                }
            } else if (*part == ',') {
                if (!missed && Peek(',')) {
                    ++at_;
                } else {
                    missed = true;
                }
            } else if (*part == 'w') {
                missed = missed || !ReadWord(reading);
            } else {
                int value = 0;
                const bool read = !missed && ReadNumber(value);
                missed = missed || !read;
                reading.Numbers.push_back(value);
                reading.Read.push_back(read);
            }
        }
    }

  private:
    static bool Blank(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }
    bool Peek(char c) const { return at_ < text_.size() && text_[at_] == c; }
    bool AtDigit() const { return at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9'; }
    void SkipBlanks() {
        while (at_ < text_.size() && Blank(text_[at_])) {
            ++at_;
        }
    }
    bool ReadWord(Reading& reading) {
        SkipBlanks();
        const size_t start = at_;
        while (at_ < text_.size() && !Blank(text_[at_])) {
            ++at_;
        }
        if (at_ == start) {
            return false;
        }
        const std::string word = text_.substr(start, std::min(at_ - start, kWordLimit));
        reading.HasWord = true;
        reading.Word = word.substr(0, word.find('\0'));
        return true;
    }
    // A sign is used up whether or not digits follow; a number past an int's range is a miss.
    bool ReadNumber(int& value) {
        SkipBlanks();
        const bool negative = Peek('-');
        if (Peek('-') || Peek('+')) {
            ++at_;
        }
        if (!AtDigit()) {
            return false;
        }
        const size_t start = at_;
        while (AtDigit()) {
            ++at_;
        }
        std::string digits = text_.substr(start, at_ - start);
        digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
        const std::string limit = negative ? "2147483648" : "2147483647";
        if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit)) {
            return false;
        }
        const long long magnitude = std::stoll(digits);
        value = static_cast<int>(negative ? -magnitude : magnitude);
        return true;
    }

    const std::string& text_;
    size_t at_ = 0;
};

bool WriteContents(const uint8_t* data, size_t size) {
    FILE* file = std::fopen(TemporaryPath.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Memory-backed where there is such a folder: rewriting a file on disk every run makes the
    // file system flush it, and the target then runs at a few hundred inputs a second.
    char inMemory[] = "/dev/shm/k740-fuzz-config-XXXXXX";
    char onDisk[] = "/tmp/k740-fuzz-config-XXXXXX";
    char* path = inMemory;
    int fd = mkstemp(path);
    if (fd < 0) {
        path = onDisk;
        fd = mkstemp(path);
    }
    FUZZ_CHECK(fd >= 0);
    close(fd);
    TemporaryPath = path;
    std::atexit([] { unlink(TemporaryPath.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FUZZ_CHECK(WriteContents(data, size));
    ResetAppState();
    std::snprintf(ComPortName, sizeof ComPortName, "%s", kUnchanged);

    FUZZ_CHECK(ReadConfigFile(TemporaryPath.c_str()) == 1);

    const std::string text(data, data + size);
    TextCursor cursor(text);
    Reading reading;
    for (const char* layout :
         {"w_d,_d,_d_", "d,_d,_d,_d_", "d,_d_", "d,_d,_d,_d_", "d,_d,_d,_d_", "d_"}) {
        cursor.Follow(layout, reading);
    }
    FUZZ_CHECK(std::memchr(ComPortName, '\0', sizeof ComPortName) != nullptr);
    FUZZ_CHECK(std::strcmp(ComPortName, reading.HasWord ? reading.Word.c_str() : kUnchanged) == 0);

    constexpr int kNo = kNoSavedPosition;
    const int* const fields[] = {&WinStartX,
                                 &WinStartY,
                                 &UserWinHeight,
                                 &GraphWinX,
                                 &GraphWinY,
                                 &GraphWinWidth,
                                 &GraphWinHeight,
                                 &SetPointWinX,
                                 &SetPointWinY,
                                 &CmdWinX,
                                 &CmdWinY,
                                 &CmdWinWidth,
                                 &CmdWinHeight,
                                 &TotalizerWinX,
                                 &TotalizerWinY,
                                 &TotalizerWinWidth,
                                 &TotalizerWinHeight,
                                 &ShowFlowDisplayInUnits};
    const int defaults[] = {kNotSet, kNotSet, kNotSet, kNo, kNo, kNo, kNo, kNo, kNo,
                            kNo,     kNo,     kNo,     kNo, kNo, kNo, kNo, kNo, 1};
    FUZZ_CHECK(reading.Numbers.size() == std::size(fields));
    for (size_t i = 0; i < std::size(fields); ++i) {
        FUZZ_CHECK(*fields[i] == (reading.Read[i] ? reading.Numbers[i] : defaults[i]));
    }
    FUZZ_CHECK(ControllerWinHeight == UserWinHeight && MeterWinHeight == UserWinHeight);

    FUZZ_CHECK(std::strcmp(ConfigFileName, TemporaryPath.c_str()) == 0);
    FUZZ_CHECK(ComPortPassedIn == 1);
    return 0;
}
