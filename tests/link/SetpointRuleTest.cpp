// The one setpoint rule every path shares: the percent it gives, the refusals and their reasons,
// the record the active range is read from, and commands that never carry a non-finite value.

#include "link/SetpointRule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

const SetpointRange kTenSlm{10.0, "SLM", 2};
// A full scale of zero stands for one not known; its 12 decimals never show, since the reason
// given for it names no number.
const SetpointRange kNoFullScale{0.0, "SLM", 12};

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

constexpr const char* kUnitsRange = "The setpoint must be between 0 and 10.00 SLM.";
constexpr const char* kPercentRange = "The setpoint must be between 0 and 100 %.";
constexpr const char* kNoRange =
    "The setpoint cannot be taken in SLM: the full scale is not known. Give it in percent.";

TEST(SetpointRule, GivesThePercentOrTheReasonForEveryKindOfValue) {
    struct Case {
        const char* name;
        double value;
        bool inPercent;
        SetpointRange range;
        bool accepted;
        double percent;
        const char* reason;
    };
    // An accepted value in units becomes value / full scale * 100, so 2.5 of 10 SLM gives 25,
    // while a value in percent is taken as it is. Refusals come in three kinds: units out of
    // range, percent out of range, and units with no usable full scale, where zero, negative,
    // infinite and NaN full scales all count as unknown. Huge finite values near a float's largest
    // must be refused like any other value over the range.
    const Case cases[] = {
        {"units", 2.5, false, kTenSlm, true, 25.0, ""},
        {"zero units", 0.0, false, kTenSlm, true, 0.0, ""},
        {"the full scale", 10.0, false, kTenSlm, true, 100.0, ""},
        {"percent", 50.0, true, kTenSlm, true, 50.0, ""},
        {"zero percent", 0.0, true, kTenSlm, true, 0.0, ""},
        {"100 percent", 100.0, true, kTenSlm, true, 100.0, ""},
        {"percent needs no full scale", 40.0, true, kNoFullScale, true, 40.0, ""},
        {"negative zero is zero", -0.0, true, kTenSlm, true, 0.0, ""},
        // A full scale that came through a float: its top typed as it reads is still the top.
        {"the top through a float",
         3.3,
         false,
         {static_cast<float>(3.3), "SLM", 3},
         true,
         100.0,
         ""},
        {"over the full scale", 15.0, false, kTenSlm, false, 0.0, kUnitsRange},
        {"just over the full scale", 10.01, false, kTenSlm, false, 0.0, kUnitsRange},
        {"over 100 percent", 150.0, true, kTenSlm, false, 0.0, kPercentRange},
        {"just over 100 percent", 100.001, true, kTenSlm, false, 0.0, kPercentRange},
        {"negative units", -1.0, false, kTenSlm, false, 0.0, kUnitsRange},
        {"negative percent", -0.001, true, kTenSlm, false, 0.0, kPercentRange},
        {"38 nines in units", 9.99e37, false, kTenSlm, false, 0.0, kUnitsRange},
        {"a float's largest", 3.4e38, false, kTenSlm, false, 0.0, kUnitsRange},
        {"infinite", kInf, false, kTenSlm, false, 0.0, kUnitsRange},
        {"infinite percent", kInf, true, kTenSlm, false, 0.0, kPercentRange},
        {"not a number", kNaN, true, kTenSlm, false, 0.0, kPercentRange},
        {"units without a full scale", 5.0, false, kNoFullScale, false, 0.0, kNoRange},
        {"zero units without a full scale", 0.0, false, kNoFullScale, false, 0.0, kNoRange},
        {"a negative full scale", 1.0, false, {-10.0, "SLM", 2}, false, 0.0, kNoRange},
        {"an infinite full scale", 1.0, false, {kInf, "SLM", 2}, false, 0.0, kNoRange},
        {"a full scale not a number", 1.0, false, {kNaN, "SLM", 2}, false, 0.0, kNoRange},
    };
    // The full scale 3.3f is about 3.2999999523, a little below the typed 3.3, yet 3.3 must still
    // be accepted and give exactly 100 percent rather than be refused as over the range.
    for (const Case& c : cases) {
        const SetpointDecision decision = CheckSetpoint(c.value, c.inPercent, c.range);
        EXPECT_EQ(decision.Accepted, c.accepted) << c.name;
        EXPECT_EQ(decision.Reason, c.reason) << c.name;
        // Percent is checked only for accepted cases; what a refusal leaves in it is not looked
        // at.
        if (c.accepted) {
            EXPECT_NEAR(decision.Percent, c.percent, 1e-9) << c.name;
            // No accepted percent may pass the ceiling, even where the float full scale makes the
            // raw quotient slightly above 100.
            EXPECT_LE(decision.Percent, kSetpointMaxPercent) << c.name;
            // The -0.0 case must come out as +0.0, which EXPECT_NEAR alone cannot tell apart.
            EXPECT_FALSE(std::signbit(decision.Percent)) << c.name;
        }
    }
}

// The limit is printed with the range's decimals (500.0 with 1, 1.000 with 3) and followed by a
// space and the unit; an empty unit drops both, and with no full scale it is named "the gas units"
// instead.
TEST(SetpointRule, TheReasonNamesTheRangeAsTheDisplayShowsIt) {
    EXPECT_EQ(CheckSetpoint(600.0, false, {500.0, "sccm", 1}).Reason,
              "The setpoint must be between 0 and 500.0 sccm.");
    EXPECT_EQ(CheckSetpoint(2.0, false, {1.0, "", 3}).Reason,
              "The setpoint must be between 0 and 1.000.");
    EXPECT_EQ(CheckSetpoint(2.0, false, {0.0, "", 3}).Reason,
              "The setpoint cannot be taken in the gas units: the full scale is not known. Give "
              "it in percent.");
}

// In the shown cases only a second argument of 0 together with a device other than kLegacyDeviceId
// gives true.
TEST(SetpointRule, TheActiveRangeIsInRecord9ForTheUsersGasExceptOnTheLegacyModel) {
    EXPECT_TRUE(ActiveGasInRecord9(0, 0));
    EXPECT_TRUE(ActiveGasInRecord9(1, 0));
    EXPECT_TRUE(ActiveGasInRecord9(2, 0));
    EXPECT_FALSE(ActiveGasInRecord9(kLegacyDeviceId, 0));
    EXPECT_FALSE(ActiveGasInRecord9(1, 4));
    EXPECT_FALSE(ActiveGasInRecord9(kLegacyDeviceId, 9));
}

TEST(WireCommand, NothingThatIsNotFiniteIsFormatted) {
    // The buffer starts with old text so that each refusal below shows the call clears it to an
    // empty string rather than leaving what was there.
    char text[32] = "left over";
    EXPECT_TRUE(FormatWireCommand(text, sizeof text, "V5=%f\r", 25.0));
    EXPECT_STREQ(text, "V5=25.000000\r");
    EXPECT_TRUE(FormatWireCommand(text, sizeof text, "GI%d18=%f\r", 9, 10.0));
    EXPECT_STREQ(text, "GI918=10.000000\r");
    // Both infinities and NaN are refused, whether the value is the only argument or follows an
    // integer.
    for (const double bad : {kInf, -kInf, kNaN}) {
        EXPECT_FALSE(FormatWireCommand(text, sizeof text, "V5=%f\r", bad)) << bad;
        EXPECT_STREQ(text, "") << bad;
        EXPECT_FALSE(FormatWireCommand(text, sizeof text, "GI%d18=%f\r", 9, bad)) << bad;
    }
    // A float infinity, promoted to double when passed, is refused the same way.
    EXPECT_FALSE(FormatWireCommand(text, sizeof text, "V5=%f\r", static_cast<float>(kInf)));
    // A text that does not fit is not sent cut short (the size is read at run time, as a
    // caller's buffer would be, so that the compiler does not flag the test's own truncation).
    const volatile size_t tight = 8;
    // "V5=25.000000\r" needs 14 bytes with its terminator; 8 cannot hold it, so the call fails and
    // leaves an empty string.
    EXPECT_FALSE(FormatWireCommand(text, tight, "V5=%f\r", 25.0));
    EXPECT_STREQ(text, "");
}

// A setpoint reaches the wire through a float: it goes out as the decimal the float stands for,
// not with the float's error in the sixth decimal.
TEST(WireCommand, ASetpointThatWasAFloatGoesOutAsItsDecimal) {
    struct Case {
        float Percent;
        const char* Sent;
    };
    // 31.7f holds about 31.70000076, which plain %f would print as 31.700001; the cleaned value
    // must read 31.700000. 12.345678f shows that all eight digits the float carries are kept.
    for (const Case& c : {Case{31.7f, "V5=31.700000\r"}, Case{33.33f, "V5=33.330000\r"},
                          Case{99.9f, "V5=99.900000\r"}, Case{0.075f, "V5=0.075000\r"},
                          Case{12.345678f, "V5=12.345678\r"}, Case{100.0f, "V5=100.000000\r"},
                          Case{0.0f, "V5=0.000000\r"}}) {
        char text[32] = "";
        EXPECT_TRUE(FormatWireCommand(text, sizeof text, "V5=%f\r", WithoutFloatNoise(c.Percent)));
        EXPECT_STREQ(text, c.Sent) << c.Percent;
    }
    // NaN passes through unchanged, leaving its refusal to FormatWireCommand.
    EXPECT_TRUE(std::isnan(WithoutFloatNoise(std::numeric_limits<float>::quiet_NaN())));
}

}  // namespace
