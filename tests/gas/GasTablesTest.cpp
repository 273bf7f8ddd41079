// The gas, unit, temperature and pressure tables, the full-scale rule and StringsMatch.

#include "gas/GasTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// An expected gas row holds a name, a gas correction factor and a density. Each is compared bit
// for bit with the production table.
struct GasRow {
    const char* Name;
    float Gcf;
    float Density;
};

// Row 0 is the custom-gas row, with zero factors. The order matters because the row constants
// below index into this table.
const GasRow kExpectedGases[kGasRowCount] = {
    {"Custom GCF", 0.0f, 0.0f},
    {"Acetylene", 0.6255f, 1.1617f},
    {"Air", 1.0015f, 1.293f},
    {"Ammonia", 0.7807f, 0.7598f},
    {"Argon", 1.4047f, 1.7823f},
    {"Butane", 0.2622f, 2.5932f},
    {"Carbon Dioxide", 0.7526f, 1.9635f},
    {"Carbon Monoxide", 1.0012f, 1.2497f},
    {"Carbon Tetrachloride", 0.3333f, 6.8629f},
    {"Carbon Tetrafluoride", 0.4422f, 6.8629f},
    {"Chlorine", 0.8451f, 3.1635f},
    {"Cyclobutane", 0.3562f, 2.5032f},
    {"Cyclopropane", 0.4562f, 1.8774f},
    {"Ethane", 0.4998f, 1.3416f},
    {"Ethylene", 0.6062f, 1.2516f},
    {"Fluorine", 0.9115f, 1.6953f},
    {"Freon 22", 0.4857f, 7.6257f},
    {"Helium", 1.4005f, 0.1786f},
    {"Hydrogen", 1.0038f, 0.0899f},
    {"Hydrogen Chloride", 1.0034f, 1.6267f},
    {"Hydrogen Fluoride", 1.0039f, 0.8926f},
    {"Hydrogen Sulfide", 0.842f, 1.5206f},
    {"Isobutane", 0.2725f, 2.5932f},
    {"Krypton", 1.4042f, 3.7388f},
    {"Methane", 0.7787f, 0.7157f},
    {"Neon", 1.4043f, 0.9003f},
    {"Nitric Oxide", 0.9795f, 1.3387f},
    {"Nitrogen", 1.0f, 1.2498f},
    {"Nitrogen Dioxide", 0.7604f, 2.0526f},
    {"Nitrous Oxide", 0.7121f, 1.9637f},
    {"Oxygen", 0.9779f, 1.4277f},
    {"Ozone", 0.7022f, 2.1415f},
    {"Propane", 0.3499f, 1.9674f},
    {"Propylene", 0.4048f, 1.8774f},
    {"R134", 0.2996f, 4.5522f},
    {"R134A", 0.311f, 4.5522f},
    {"Silane", 0.6809f, 1.4329f},
    {"Sulfur Dioxide", 0.6878f, 2.8583f},
    {"Sulfur Hexafluoride", 0.2701f, 6.5164f},
    {"Sulfur Tetrafluoride", 0.3752f, 4.8212f},
    {"Sulfur Trifluoride", 0.4368f, 3.9735f},
    {"Sulfur Trioxide", 0.5397f, 3.5721f},
    {"Tetrachloroethylene", 0.2926f, 3.307f},
    {"Tetrafluoroethylene", 0.3395f, 4.4622f},
    {"Xenon", 1.4042f, 5.8576f},
};

// Each row gives a name, whether the unit is volumetric, and the time, volume and mass factors. A
// volume factor of -1 marks a mass unit, and the gas density fills its volume slot. Per-second
// rows carry 60, per-minute rows 1 and per-hour rows 1/60. Pounds and kilograms carry mass factors
// of 453.59238 and 1000.
const SelectableUnit kExpectedUnits[kUnitRowCount] = {
    {"sccs", true, 60, 1000, 1},
    {"sccm", true, 1, 1000, 1},
    {"scch", true, 0.01666667f, 1000, 1},
    {"SLS", true, 60, 1, 1},
    {"SLM", true, 1, 1, 1},
    {"SLH", true, 0.01666667f, 1, 1},
    {"SCIS", true, 60, 61.023743f, 1},
    {"SCIM", true, 1, 61.023743f, 1},
    {"SCIH", true, 0.01666667f, 61.023743f, 1},
    {"SCFS", true, 60, 0.035314668f, 1},
    {"SCFM", true, 1, 0.035314668f, 1},
    {"SCFH", true, 0.01666667f, 0.035314668f, 1},
    {"m3/s", true, 60, 0.001f, 1},
    {"m3/min", true, 1, 0.001f, 1},
    {"m3/h", true, 0.01666667f, 0.001f, 1},
    {"mol/s", false, 60, 0.044614974f, 1},
    {"mol/min", false, 1, 0.044614974f, 1},
    {"mol/h", false, 0.01666667f, 0.044614974f, 1},
    {"g/s", false, 60, -1, 1},
    {"g/min", false, 1, -1, 1},
    {"g/h", false, 0.01666667f, -1, 1},
    {"lb/s", false, 60, -1, 453.59238f},
    {"lb/min", false, 1, -1, 453.59238f},
    {"lb/h", false, 0.01666667f, -1, 453.59238f},
    {"kg/s", false, 60, -1, 1000},
    {"kg/min", false, 1, -1, 1000},
    {"kg/h", false, 0.01666667f, -1, 1000},
};

// Rows used below.
constexpr int kArgon = 4;
// These are indices into the tables above: Helium is gas row 17, Nitrogen row 27, g/h unit row 20.
// They must change if a table is reordered.
constexpr int kHelium = 17;
constexpr int kNitrogen = 27;
constexpr int kSccm = 1;
constexpr int kSlm = 4;
constexpr int kScfh = 11;
constexpr int kMolMin = 16;
constexpr int kGramsPerMinute = 19;
constexpr int kGramsPerHour = 20;
constexpr int kPoundsPerHour = 23;
constexpr int kKilogramsPerSecond = 24;
// The base passed to every CalcFullScale call.
constexpr float kBase = 10.0f;
constexpr float kPerHour = 0.01666667f;

// The rule written out: left to right in extended precision, rounded to single precision.
float Rule(float base, float gcf, float volume, float time, float mass, float tf, float pf) {
    // The result is built in long double in this fixed order and rounded only once. The tests
    // compare with EXPECT_EQ, so rounding each step to float, or changing the order, could move
    // the last bit.
    long double flow = base;
    flow *= gcf;
    flow *= volume;
    flow /= time;
    flow /= mass;
    flow /= tf;
    flow /= pf;
    return static_cast<float>(flow);
}

// Exact equality checks that the production literals round to the same floats as these.
TEST(GasTables, GasRowsInOrderWithTheirSinglePrecisionValues) {
    for (int row = 0; row < kGasRowCount; ++row) {
        EXPECT_STREQ(SelectableGases[row].Name, kExpectedGases[row].Name) << row;
        EXPECT_EQ(SelectableGases[row].Gcf, kExpectedGases[row].Gcf) << row;
        EXPECT_EQ(SelectableGases[row].Density, kExpectedGases[row].Density) << row;
    }
}

TEST(GasTables, UnitRowsInOrderWithTheirFactors) {
    for (int row = 0; row < kUnitRowCount; ++row) {
        const SelectableUnit& unit = SelectableUnits[row];
        EXPECT_STREQ(unit.Name, kExpectedUnits[row].Name) << row;
        EXPECT_EQ(unit.Volumetric, kExpectedUnits[row].Volumetric) << row;
        EXPECT_EQ(unit.TimeFactor, kExpectedUnits[row].TimeFactor) << row;
        EXPECT_EQ(unit.VolumeFactor, kExpectedUnits[row].VolumeFactor) << row;
        EXPECT_EQ(unit.MassFactor, kExpectedUnits[row].MassFactor) << row;
        // IsMassUnit must agree with a negative volume factor on every row.
        EXPECT_EQ(IsMassUnit(row), kExpectedUnits[row].VolumeFactor < 0) << row;
    }
    EXPECT_STREQ(SelectableUnits[kDefaultUnitRow].Name, "SLM");
    // The hourly factor sits one unit in the last place above the float nearest to 1/60.
    EXPECT_EQ(kPerHour, std::nextafter(1.0f / 60.0f, 1.0f));
}

// Labels are checked by row, so row 3 must stay the 21.1 C / 70 F selection that the reference
// tests below rely on.
TEST(GasTables, TemperatureAndPressureLabels) {
    const char* temps[] = {"0 C / 32 F", "15 C / 59 F", "20 C / 68 F", "21.1 C / 70 F",
                           "25 C / 77 F"};
    const char* pressures[] = {"760 Torr / 101.3 kPa", "750 Torr / 100 kPa"};
    for (int row = 0; row < kTempRowCount; ++row) {
        EXPECT_STREQ(TempSelections[row], temps[row]);
    }
    for (int row = 0; row < kPressureRowCount; ++row) {
        EXPECT_STREQ(PressureSelections[row], pressures[row]);
    }
}

// For sccm, 10 × 1.4047 × 1000, divided by a time, mass, temperature and pressure factor of 1
// each, gives 14047 exactly.
TEST(CalcFullScale, ArgonExamples) {
    FullScaleTerms terms;
    EXPECT_EQ(CalcFullScale(kArgon, kSccm, 0, 0, 0.0f, kBase, terms), 14047.0f);
    EXPECT_EQ(terms.FullScaleFlow, 14047.0f);
    EXPECT_EQ(terms.GCF, 1.4047f);
    EXPECT_EQ(terms.VolumetricSelect, 1);
    EXPECT_EQ(terms.VolumeFactor, 1000.0f);
    EXPECT_EQ(terms.GasRefTemp, 0.0f);
    EXPECT_EQ(terms.GasRefPress, 760.0f);

    // For g/h, 10 × 1.4047 × 1.7823 / 0.01666667 ≈ 1502.158, the value the simulator test sees
    // written. The reference factors stay 1 because mass units are not referred to temperature or
    // pressure.
    const float perHour = CalcFullScale(kArgon, kGramsPerHour, 0, 0, 0.0f, kBase, terms);
    EXPECT_NEAR(perHour, 1502.2f, 0.05f);
    EXPECT_EQ(perHour, Rule(kBase, 1.4047f, 1.7823f, kPerHour, 1.0f, 1.0f, 1.0f));
    EXPECT_EQ(terms.VolumeFactor, 1.7823f) << "a mass unit sends the gas density";
    EXPECT_EQ(terms.VolumetricSelect, 0);
}

// Each case holds the inputs, the expected flow, and the GCF, volume factor and volumetric flag
// the terms must carry.
struct RuleCase {
    const char* What;
    int Gas;
    int Unit;
    int Temp;
    int Press;
    float CustomGcf;
    float Expected;
    float Gcf;
    float VolumeFactor;
    uint8_t Volumetric;
};

class CalcFullScaleKinds : public ::testing::TestWithParam<RuleCase> {};

// Every case checks the returned flow and three of the recorded terms.
TEST_P(CalcFullScaleKinds, FollowsTheRule) {
    const RuleCase& c = GetParam();
    FullScaleTerms terms;
    EXPECT_EQ(CalcFullScale(c.Gas, c.Unit, c.Temp, c.Press, c.CustomGcf, kBase, terms), c.Expected)
        << c.What;
    EXPECT_EQ(terms.GCF, c.Gcf) << c.What;
    EXPECT_EQ(terms.VolumeFactor, c.VolumeFactor) << c.What;
    EXPECT_EQ(terms.VolumetricSelect, c.Volumetric) << c.What;
}

// Custom rows use the entered factor as their GCF and a density of 1, so custom g/min gives 10 ×
// 2.5 = 25. The mole case passes rows 2 and 1 yet expects factors of 1, because only volumetric
// units are referred to a reference. With no factor entered the flow is 0, while the sccm volume
// factor of 1000 is still recorded.
INSTANTIATE_TEST_SUITE_P(
    UnitKinds, CalcFullScaleKinds,
    ::testing::Values(
        RuleCase{"volumetric", kNitrogen, kSlm, 0, 0, 0.0f, 10.0f, 1.0f, 1.0f, 1},
        RuleCase{"volumetric, referred to 21.1 C and 750 Torr", kHelium, kScfh, 3, 1, 0.0f,
                 Rule(kBase, 1.4005f, 0.035314668f, kPerHour, 1, 0.9282923f, 0.9868421f), 1.4005f,
                 0.035314668f, 1},
        RuleCase{"mole", kNitrogen, kMolMin, 2, 1, 0.0f,
                 Rule(kBase, 1.0f, 0.044614974f, 1, 1, 1, 1), 1.0f, 0.044614974f, 0},
        RuleCase{"mass", kNitrogen, kKilogramsPerSecond, 0, 0, 0.0f,
                 Rule(kBase, 1.0f, 1.2498f, 60, 1000, 1, 1), 1.0f, 1.2498f, 0},
        RuleCase{"custom, volumetric", kCustomGasRow, kSlm, 0, 0, 2.5f, 25.0f, 2.5f, 1.0f, 1},
        RuleCase{"custom, mole", kCustomGasRow, kMolMin, 0, 0, 2.5f,
                 Rule(kBase, 2.5f, 0.044614974f, 1, 1, 1, 1), 2.5f, 0.044614974f, 0},
        RuleCase{"custom, mass: density 1", kCustomGasRow, kGramsPerMinute, 0, 0, 2.5f, 25.0f, 2.5f,
                 1.0f, 0},
        RuleCase{"custom, pounds", kCustomGasRow, kPoundsPerHour, 0, 0, 2.5f,
                 Rule(kBase, 2.5f, 1.0f, kPerHour, 453.59238f, 1, 1), 2.5f, 1.0f, 0},
        RuleCase{"custom, no factor entered yet", kCustomGasRow, kSccm, 0, 0, 0.0f, 0.0f, 0.0f,
                 1000.0f, 1}));

// A temperature row and a pressure row, with the temperature factor, reference values and pressure
// factor they must produce.
struct ReferenceCase {
    int Temp;
    int Press;
    float TempFactor;
    float RefTemp;
    float RefPress;
    float PressFactor;
};

TEST(CalcFullScale, TemperatureAndPressureRows) {
    const ReferenceCase cases[] = {
        {-1, -1, 1.0f, 0.0f, 760.0f, 1.0f},  // nothing selected
        {0, 0, 1.0f, 0.0f, 760.0f, 1.0f},
        {1, 0, 0.9479438f, 15.0f, 760.0f, 1.0f},
        {2, 0, 0.93177557f, 20.0f, 760.0f, 1.0f},
        {3, 1, 0.9282923f, 21.1f, 750.0f, 0.9868421f},
        {4, 1, 0.9161496f, 25.0f, 750.0f, 0.9868421f},
    };
    for (const ReferenceCase& c : cases) {
        FullScaleTerms terms;
        const float flow = CalcFullScale(kNitrogen, kSlm, c.Temp, c.Press, 0.0f, kBase, terms);
        // Nitrogen in SLM leaves only the reference factors in the rule, so the flow is 10 / tf /
        // pf. For rows 3 and 1 that is 10 / 0.9282923 / 0.9868421.
        EXPECT_EQ(flow, Rule(kBase, 1, 1, 1, 1, c.TempFactor, c.PressFactor)) << c.Temp;
        EXPECT_EQ(terms.GasRefTemp, c.RefTemp) << c.Temp;
        EXPECT_EQ(terms.GasRefPress, c.RefPress) << c.Press;
    }
    // Each stored factor is 273.15 / (273.15 + t) and 750 / 760 in single precision.
    EXPECT_EQ(0.9479438f, static_cast<float>(273.15 / 288.15));
    EXPECT_EQ(0.9161496f, static_cast<float>(273.15 / 298.15));
    EXPECT_EQ(0.9868421f, static_cast<float>(750.0 / 760.0));
}

// Mole and mass units neither apply nor update the reference. A fresh FullScaleTerms still reads 0
// after the mol/min call. After the sccm call at 20 C and 750 Torr, those values survive a g/min
// call that names rows 4 and 0.
TEST(CalcFullScale, NonVolumetricUnitKeepsTheLastReference) {
    FullScaleTerms terms;
    CalcFullScale(kArgon, kMolMin, 4, 1, 0.0f, kBase, terms);
    EXPECT_EQ(terms.GasRefTemp, 0.0f) << "nothing volumetric computed yet";
    EXPECT_EQ(terms.GasRefPress, 0.0f);

    CalcFullScale(kArgon, kSccm, 2, 1, 0.0f, kBase, terms);
    const float flow = CalcFullScale(kArgon, kGramsPerMinute, 4, 0, 0.0f, kBase, terms);
    EXPECT_EQ(terms.GasRefTemp, 20.0f);
    EXPECT_EQ(terms.GasRefPress, 750.0f);
    EXPECT_EQ(flow, Rule(kBase, 1.4047f, 1.7823f, 1, 1, 1, 1)) << "no reference applied";
}

// Gas or unit rows of -1, or one past the end of a table, return 0. They leave FullScaleFlow at
// the 14047 from the earlier argon sccm call.
TEST(CalcFullScale, RowsOutsideTheTablesGiveZeroAndChangeNothing) {
    FullScaleTerms terms;
    CalcFullScale(kArgon, kSccm, 0, 0, 0.0f, kBase, terms);
    for (auto [gas, unit] :
         {std::pair{-1, kSlm}, {kGasRowCount, kSlm}, {kArgon, -1}, {kArgon, kUnitRowCount}}) {
        EXPECT_EQ(CalcFullScale(gas, unit, 0, 0, 1.0f, kBase, terms), 0.0f);
        EXPECT_EQ(terms.FullScaleFlow, 14047.0f);
    }
}

// Two strings match only when they have the same length, ignoring case. Two empty strings match,
// and a null on either side never matches.
TEST(StringsMatch, SameLengthIgnoringCase) {
    struct Case {
        const char* First;
        const char* Second;
        bool Match;
    };
    const Case cases[] = {
        {"slm", "SLM", true},       {"SLM", "SLM", true},
        {"Argon", "ARGON", true},   {"", "", true},
        {"SLM ", "SLM", false},     {"SL", "SLM", false},
        {"Argon", "Argon2", false}, {"g/h", "g/s", false},
        {nullptr, "SLM", false},    {"SLM", nullptr, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StringsMatch(c.First, c.Second), c.Match)
            << (c.First ? c.First : "null") << " / " << (c.Second ? c.Second : "null");
    }
}

}  // namespace
