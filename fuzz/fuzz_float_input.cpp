// The numeric edit-box filter on arbitrary text and caret, one pass and until clean (as the
// edit boxes apply it):
// - the caret always lies within the text;
// - a pass without Enter leaves a clean text (by an independent rule, below) as it is;
//   otherwise it removes one character that has no place in a number, or turns a comma into
//   the point of a text that has none, and changes nothing else;
// - Enter leaves the box empty when it is to be cleared, unless the number is too large to hold;
// - the clean text holds only digits, at most one point, a minus only at the start and only
//   where negatives are allowed (and line feeds, which the boxes turn into Enter before the
//   filter sees them);
// - cleaning ends within one pass per character.

#include <algorithm>
#include <string>

#include "app/WindowUtils.h"
#include "fuzz/FuzzSupport.h"

namespace {

void CheckCaret(const FloatInputResult& result) {
    FUZZ_CHECK(result.Caret >= 0 && static_cast<size_t>(result.Caret) <= result.Text.size());
}

// What a number being typed may hold: digits, at most one point, a minus only first and only
// where negatives are allowed, and line feeds (the boxes turn them into Enter).
bool HasNoPlace(const std::string& text, size_t at, int allowNegative) {
    const char c = text[at];
    if (c == '.') {
        return std::count(text.begin(), text.end(), '.') > 1;
    }
    if (c == '-') {
        return at != 0 || !allowNegative;
    }
    return !(c >= '0' && c <= '9') && c != '\n';
}

bool IsClean(const std::string& text, int allowNegative) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (HasNoPlace(text, i, allowNegative)) {
            return false;
        }
    }
    return true;
}

void CheckOnePass(const std::string& text, const FloatInputResult& result, int clearOnEnter,
                  int allowNegative) {
    CheckCaret(result);
    if (result.EnterPressed) {
        FUZZ_CHECK(result.TextChanged);
        // A number too large to hold stays for the user to correct.
        FUZZ_CHECK(!clearOnEnter || result.Text.empty() || result.TooLarge);
        return;
    }
    FUZZ_CHECK(result.TextChanged == (result.Text != text));
    FUZZ_CHECK(!IsClean(text, allowNegative) || !result.TextChanged);
    if (!result.TextChanged) {
        return;
    }
    if (result.Text.size() == text.size()) {
        // A decimal comma taken as the point: only while the text has no point, and nothing
        // else changes.
        FUZZ_CHECK(text.find('.') == std::string::npos);
        size_t changed = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] != result.Text[i]) {
                FUZZ_CHECK(text[i] == ',' && result.Text[i] == '.');
                ++changed;
            }
        }
        FUZZ_CHECK(changed == 1);
        return;
    }
    // One character gone: the text is the old one without the character at the first mismatch.
    FUZZ_CHECK(result.Text.size() + 1 == text.size());
    const size_t at = static_cast<size_t>(
        std::mismatch(result.Text.begin(), result.Text.end(), text.begin()).first -
        result.Text.begin());
    FUZZ_CHECK(result.Text.compare(at, std::string::npos, text, at + 1) == 0);
    // Of a run of equal characters the first mismatch names the same character as the one gone.
    FUZZ_CHECK(HasNoPlace(text, at, allowNegative));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input{{data, size}};
    const uint8_t options = TakeByte(input);
    const int clearOnEnter = options & 1;
    const int allowNegative = (options >> 1) & 1;
    // A caret anywhere, before the text and past its end included.
    const int caret = static_cast<int16_t>(TakeU16(input));
    std::string text = AsText(TakeRest(input));

    FloatInputResult pass = FilterFloatInput(text, caret, clearOnEnter, allowNegative);
    CheckOnePass(text, pass, clearOnEnter, allowNegative);

    const size_t passLimit = text.size() + 1;
    size_t passes = 1;
    while (pass.TextChanged) {
        FUZZ_CHECK(passes <= passLimit);
        text = pass.Text;
        pass = FilterFloatInput(text, pass.Caret, clearOnEnter, allowNegative);
        CheckOnePass(text, pass, clearOnEnter, allowNegative);
        ++passes;
    }
    FUZZ_CHECK(IsClean(pass.Text, allowNegative));
    return 0;
}
