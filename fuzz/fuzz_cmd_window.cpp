// The command window's pure parts on arbitrary text:
// - the refusal rule answers as an independent reading of it does: of the line's first five
//   characters, blanks skipped and letters upper-cased, the collected ones begin with "S65="
//   or "F1";
// - the pane after appending holds at most 29999 characters (30000 with the terminator), is a
//   suffix of the joined text that starts at a line start, is the whole joined text when that
//   fits, and drops no line that was not needed to make room.
// The pane and the appended text are fuzzed pieces repeated, so that the pane's limit is
// reached without inputs of 30000 bytes.

#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "windows/CmdWin.h"

namespace {

constexpr size_t kExaminedPositions = 5;
constexpr size_t kMaxRepeats = 64;

bool ModelIsRefused(std::string_view line) {
    std::string collected;
    for (char c : line.substr(0, kExaminedPositions)) {
        if (c == ' ' || (c >= '\t' && c <= '\r')) {
            continue;
        }
        collected += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return collected.starts_with("S65=") || collected.starts_with("F1");
}

std::string Repeated(const std::string& piece, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// Characters dropped from the joined text before `start`, line feeds not counted.
size_t DroppedWithoutLineFeeds(std::string_view joined, size_t start) {
    size_t dropped = 0;
    for (size_t i = 0; i < start; ++i) {
        dropped += joined[i] != '\n' ? 1 : 0;
    }
    return dropped;
}

void CheckJoin(const std::string& pane, const std::string& text) {
    const std::string joined = pane + text;
    const std::string result = JoinOutputText(pane, text);
    FUZZ_CHECK(result.size() + 1 <= kCmdOutputMaxChars);
    FUZZ_CHECK(result.size() <= joined.size());
    const size_t start = joined.size() - result.size();
    FUZZ_CHECK(joined.compare(start, std::string::npos, result) == 0);
    if (joined.size() + 1 <= kCmdOutputMaxChars) {
        FUZZ_CHECK(start == 0);
        return;
    }
    // Whole lines only: the kept text starts at a line start, or nothing is kept.
    FUZZ_CHECK(result.empty() || start == 0 || joined[start - 1] == '\n');
    // Enough dropped, and keeping the last dropped line would not have been enough.
    const size_t excess = joined.size() + 1 - kCmdOutputMaxChars;
    const size_t dropped = DroppedWithoutLineFeeds(joined, start);
    FUZZ_CHECK(dropped >= excess || result.empty());
    if (start > 0) {
        const size_t previous = joined.rfind('\n', start >= 2 ? start - 2 : 0);
        const size_t lastLineStart =
            (previous == std::string::npos || start < 2) ? 0 : previous + 1;
        FUZZ_CHECK(DroppedWithoutLineFeeds(joined, lastLineStart) < excess);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input{{data, size}};
    const size_t paneRepeats = TakeByte(input) % (kMaxRepeats + 1);
    const size_t textRepeats = TakeByte(input) % (kMaxRepeats + 1);
    const std::string panePiece = TakeUntil(input, 0);
    const std::string textPiece = AsText(TakeRest(input));

    FUZZ_CHECK(IsCommandRefused(panePiece) == ModelIsRefused(panePiece));
    FUZZ_CHECK(IsCommandRefused(textPiece) == ModelIsRefused(textPiece));

    CheckJoin(Repeated(panePiece, paneRepeats), Repeated(textPiece, textRepeats));
    return 0;
}
