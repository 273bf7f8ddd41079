// The configuration-file reader on arbitrary file contents (written to one temporary file that
// every run rewrites):
// - it always reads an existing file (result 1) and records its path;
// - the port name stays within its field, terminated, and is the first word of the first line
//   as an independent reading finds it (at most 99 characters, no blanks), or is left as it was
//   when the first line holds no word.

#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>

#include "app/AppState.h"
#include "app/ConfigFile.h"
#include "fuzz/FuzzSupport.h"

namespace {

constexpr size_t kLineRead = 511;  // a line is read with room for 512 bytes, terminator included
constexpr const char* kUnchanged = "(unchanged)";

std::string TemporaryPath;

// The first word of the first line, as "%99s" takes it.
std::string ModelPortName(const std::string& contents) {
    std::string line = contents.substr(0, kLineRead);
    line = line.substr(0, line.find('\n'));
    line = line.substr(0, line.find('\0'));
    size_t start = 0;
    while (start < line.size() && std::isspace(static_cast<unsigned char>(line[start]))) {
        ++start;
    }
    size_t end = start;
    while (end < line.size() && end - start < kPortNameSize - 1 &&
           !std::isspace(static_cast<unsigned char>(line[end]))) {
        ++end;
    }
    return line.substr(start, end - start);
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
    char path[] = "/tmp/k740-fuzz-config-XXXXXX";
    const int fd = mkstemp(path);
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

    FUZZ_CHECK(std::memchr(ComPortName, '\0', sizeof ComPortName) != nullptr);
    const std::string expected = ModelPortName(std::string(data, data + size));
    FUZZ_CHECK(std::strcmp(ComPortName, expected.empty() ? kUnchanged : expected.c_str()) == 0);
    FUZZ_CHECK(std::strcmp(ConfigFileName, TemporaryPath.c_str()) == 0);
    FUZZ_CHECK(ComPortPassedIn == 1);
    return 0;
}
