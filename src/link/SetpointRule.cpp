#include "link/SetpointRule.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// A full scale and a setpoint that went through a float on their way (the instrument's replies,
// the window's entry) differ from their text in the seventh digit: the top of the range
// typed as it reads must still be the top.
constexpr double kTopTolerance = 1e-6;

constexpr size_t kNumberTextSize = 64;

std::string RangeReason(bool inPercent, const SetpointRange& range) {
    if (inPercent) {
        return "The setpoint must be between 0 and 100 %.";
    }
    std::string top = FixedText(range.FullScale, range.Decimals);
    if (!range.Units.empty()) {
        top += " " + range.Units;
    }
    return "The setpoint must be between 0 and " + top + ".";
}

}  // namespace

SetpointDecision CheckSetpoint(double value, bool inPercent, const SetpointRange& range) {
    SetpointDecision decision;
    if (!inPercent && !(std::isfinite(range.FullScale) && range.FullScale > 0.0)) {
        const std::string units = range.Units.empty() ? "the gas units" : range.Units;
        decision.Reason = "The setpoint cannot be taken in " + units +
                          ": the full scale is not known. Give it in percent.";
        return decision;
    }
    const double percent = inPercent ? value : value / range.FullScale * kSetpointMaxPercent;
    if (!std::isfinite(percent) || percent < 0.0 ||
        percent > kSetpointMaxPercent * (1.0 + kTopTolerance)) {
        decision.Reason = RangeReason(inPercent, range);
        return decision;
    }
    decision.Accepted = true;
    // No negative zero, and the top as exactly the top.
    decision.Percent = percent == 0.0 ? 0.0 : std::min(percent, kSetpointMaxPercent);
    return decision;
}

std::string NotANumberReason(const std::string& example) {
    return "The setpoint must be a number, such as " + example + ".";
}

double WithoutFloatNoise(float value) {
    if (!std::isfinite(value)) {
        return static_cast<double>(value);
    }
    char text[kNumberTextSize];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    double widened = static_cast<double>(value);
    if (error == std::errc()) {
        std::from_chars(text, end, widened);
    }
    return widened;
}

int FlowDecimalPlaces(float value) {
    char probe[kNumberTextSize];
    const int probeLength = std::snprintf(probe, sizeof probe, "%1.9f", static_cast<double>(value));
    if (probeLength <= 0 || static_cast<size_t>(probeLength) >= sizeof probe) {
        return 0;
    }
    const char* point = std::strchr(probe, '.');
    constexpr int kSignificantDigits = 4;
    constexpr int kSmallValueDecimals = 4;  // 0.1 to 0.9999: four decimals
    if (probe[0] != '0') {
        // One to three digits before the point share the four significant digits.
        const int integerChars = point != nullptr ? static_cast<int>(point - probe) : probeLength;
        return integerChars >= kSignificantDigits ? 0 : kSignificantDigits - integerChars;
    }
    if (point == nullptr) {
        return 0;
    }
    const char* fraction = point + 1;
    if (*fraction != '0') {
        return kSmallValueDecimals;
    }
    // Leading zeros of the fraction add places; the last probe digit is never counted, which
    // gives 0 its twelve places.
    int zeros = 0;
    while (fraction[zeros] == '0' && fraction[zeros + 1] != '\0') {
        ++zeros;
    }
    return zeros + kSmallValueDecimals;
}

std::string FixedText(double value, int decimals) {
    if (!std::isfinite(value)) {
        return std::string();
    }
    const int length = std::snprintf(nullptr, 0, "%1.*f", decimals, value);
    if (length <= 0) {
        return std::string();
    }
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%1.*f", decimals, value);
    text.resize(static_cast<size_t>(length));
    return text;
}
