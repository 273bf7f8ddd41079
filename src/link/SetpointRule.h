#pragma once
// The one rule for a setpoint, whichever path it comes by (the setpoint window, the control
// socket, k740ctl): a value in the gas units or in percent of full scale, checked against the
// active range, gives the percent to send or a refusal that says why. Also the rules that the
// range itself rests on: which gas record holds it, and the decimals it is shown with. Pure: no
// port, no Qt.

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>
#include <type_traits>

// The active range: the active gas's full scale and units, and the decimals flows are shown with.
struct SetpointRange {
    double FullScale = 0.0;
    std::string Units;
    int Decimals = 2;
};

struct SetpointDecision {
    bool Accepted = false;
    double Percent = 0.0;  // the percent of full scale to send, when accepted
    std::string Reason;    // why not, when refused: a sentence to show the person as it stands
};

constexpr double kSetpointMaxPercent = 100.0;

// A setpoint must be finite and within 0 to 100 % of full scale; one in units also needs a full
// scale above 0. A percent needs no full scale: it is the instrument's own unit.
SetpointDecision CheckSetpoint(double value, bool inPercent, const SetpointRange& range);

// Why a text is refused as a setpoint before any range is looked at: it is not a number.
// `example` is a number written the way the reader of the text expects ("1,500.25").
std::string NotANumberReason(const std::string& example);

// A setpoint that travelled as a float, widened to the double its shortest decimal names: a
// float holds 31.7 as 31.7000008, which formats as 31.700001 where the user chose 31.7.
double WithoutFloatNoise(float value);

// The decimals a flow gets at this full scale: four significant digits, none after the point
// once the integer part has four digits or more (0.05 gets 5, 0 gets 12).
int FlowDecimalPlaces(float value);

// The value with that many decimals ("10.00"); empty for a value that is not finite.
std::string FixedText(double value, int decimals);

// Gas 0 is the user's gas; except on the legacy model its parameters live in gas record 9.
constexpr int kLegacyDeviceId = 3;
constexpr bool ActiveGasInRecord9(int deviceId, int gas) {
    return deviceId != kLegacyDeviceId && gas == 0;
}

// True when no floating-point argument is NaN or infinite: the check every value passes before
// it is formatted into a command.
template <typename... Args>
bool AllFinite(Args... args) {
    const auto finite = [](auto value) {
        if constexpr (std::is_floating_point_v<decltype(value)>) {
            return std::isfinite(value);
        }
        return true;
    };
    return (finite(args) && ...);
}

// Formats a command to the instrument, bounded; false (and nothing usable in `out`) when any
// floating-point argument is not finite, or the text does not fit: no "nan" or "inf" ever goes
// on the wire.
template <typename... Args>
bool FormatWireCommand(char* out, size_t size, const char* format, Args... args) {
    if (size == 0) {
        return false;
    }
    out[0] = '\0';
    if (!AllFinite(args...)) {
        return false;
    }
    const int length = std::snprintf(out, size, format, args...);
    if (length < 0 || static_cast<size_t>(length) >= size) {
        out[0] = '\0';
        return false;
    }
    return true;
}
