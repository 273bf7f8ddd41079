// The configuration-file reader on arbitrary file contents (written to one temporary file that
// every run rewrites), checked against an independent reading of the same six lines:
// - it always reads an existing file (result 1) and records its path;
// - the port name stays within its field, terminated, and is the first word of the first line
//   (at most 99 characters), or is left as it was when the first line holds no word;
// - every number is the one the file spells where its line spells it, and keeps its default
//   from the first field its line cannot be read at;
// - the controller's and meter's heights follow the main window's height.

#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "app/ConfigFile.h"
#include "fuzz/FuzzSupport.h"

namespace {

constexpr size_t kLineRead = 511;  // a line is read with room for 512 bytes, terminator included
constexpr size_t kWordLimit = kPortNameSize - 1;
constexpr const char* kUnchanged = "(unchanged)";

std::string TemporaryPath;

// The file's lines as a line reader with a 512-byte buffer cuts them: through a line feed or
// 511 bytes, the rest of a longer line being the next one; past the end a line is empty. A
// line's text ends at its first NUL.
class LineModel {
  public:
    explicit LineModel(std::string contents) : contents_(std::move(contents)) {}

    std::string Next() {
        if (at_ >= contents_.size()) {
            return {};
        }
        size_t end = contents_.find('\n', at_);
        end = end == std::string::npos ? contents_.size() : end + 1;
        end = std::min(end, at_ + kLineRead);
        std::string line = contents_.substr(at_, end - at_);
        at_ = end;
        return line.substr(0, line.find('\0'));
    }

  private:
    std::string contents_;
    size_t at_ = 0;
};

// A field of a line: read, with its number when that number fits an int (a larger one is read
// but its value is left unchecked).
struct Field {
    bool Read = false;
    std::optional<int> Number;
    std::string Word;
};

bool IsBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Reads a line by a layout of "w" (a word of at most 99 characters), "d" (a decimal number),
// "," (exactly a comma) and " " (any blanks, none included), the way formatted input does:
// a word and a number skip blanks before them; reading stops at the first field that is not there.
std::vector<Field> ReadByLayout(const std::string& line, const std::string& layout) {
    std::vector<Field> fields;
    size_t at = 0;
    const auto skipBlanks = [&] {
        while (at < line.size() && IsBlank(line[at])) {
            ++at;
        }
    };
    for (const char part : layout) {
        if (part == ' ') {
            skipBlanks();
            continue;
        }
        if (part == ',') {
            if (at >= line.size() || line[at] != ',') {
                break;
            }
            ++at;
            continue;
        }
        skipBlanks();
        Field field;
        if (part == 'w') {
            const size_t start = at;
            while (at < line.size() && at - start < kWordLimit && !IsBlank(line[at])) {
                ++at;
            }
            field.Word = line.substr(start, at - start);
            field.Read = !field.Word.empty();
        } else {
            const bool negative = at < line.size() && line[at] == '-';
            if (at < line.size() && (line[at] == '-' || line[at] == '+')) {
                ++at;
            }
            long long value = 0;
            bool fits = true;
            const size_t digits = at;
            while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
                value = value * 10 + (line[at] - '0');
                fits = fits && value <= static_cast<long long>(INT_MAX) + 1;
                value = fits ? value : 0;
                ++at;
            }
            field.Read = at > digits;
            value = negative ? -value : value;
            if (fits && value >= INT_MIN && value <= INT_MAX) {
                field.Number = static_cast<int>(value);
            }
        }
        if (!field.Read) {
            break;
        }
        fields.push_back(field);
    }
    return fields;
}

// Checks each number against what its line spells, or its default past the last field read.
void CheckNumbers(const std::vector<Field>& read, size_t from, std::initializer_list<int*> values,
                  std::initializer_list<int> defaults) {
    size_t index = from;
    auto expected = defaults.begin();
    for (int* value : values) {
        if (index < read.size()) {
            if (read[index].Number) {
                FUZZ_CHECK(*value == *read[index].Number);
            }
        } else {
            FUZZ_CHECK(*value == *expected);
        }
        ++index;
        ++expected;
    }
}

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

    LineModel lines(std::string(data, data + size));
    const auto first = ReadByLayout(lines.Next(), "w d, d, d");
    FUZZ_CHECK(std::memchr(ComPortName, '\0', sizeof ComPortName) != nullptr);
    FUZZ_CHECK(std::strcmp(ComPortName, first.empty() ? kUnchanged : first[0].Word.c_str()) == 0);
    CheckNumbers(first, 1, {&WinStartX, &WinStartY, &UserWinHeight}, {kNotSet, kNotSet, kNotSet});
    FUZZ_CHECK(ControllerWinHeight == UserWinHeight && MeterWinHeight == UserWinHeight);

    constexpr const char* kRectangle = "d, d, d, d";
    constexpr int kNo = kNoSavedPosition;
    CheckNumbers(ReadByLayout(lines.Next(), kRectangle), 0,
                 {&GraphWinX, &GraphWinY, &GraphWinWidth, &GraphWinHeight}, {kNo, kNo, kNo, kNo});
    CheckNumbers(ReadByLayout(lines.Next(), "d, d"), 0, {&SetPointWinX, &SetPointWinY}, {kNo, kNo});
    CheckNumbers(ReadByLayout(lines.Next(), kRectangle), 0,
                 {&CmdWinX, &CmdWinY, &CmdWinWidth, &CmdWinHeight}, {kNo, kNo, kNo, kNo});
    CheckNumbers(ReadByLayout(lines.Next(), kRectangle), 0,
                 {&TotalizerWinX, &TotalizerWinY, &TotalizerWinWidth, &TotalizerWinHeight},
                 {kNo, kNo, kNo, kNo});
    CheckNumbers(ReadByLayout(lines.Next(), "d"), 0, {&ShowFlowDisplayInUnits}, {1});

    FUZZ_CHECK(std::strcmp(ConfigFileName, TemporaryPath.c_str()) == 0);
    FUZZ_CHECK(ComPortPassedIn == 1);
    return 0;
}
