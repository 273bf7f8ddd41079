/*
 * Holds the lookup tables behind the gas flow calculation: selectable gases, flow units, reference
 * temperatures and pressures, and a global record store. CalcFullScale picks a gas row and a unit
 * row and folds their factors into a FullScaleTerms, using the reference tables only for
 * volumetric units. Temperature and pressure rows outside the table fall back to row 0.
 * ResetGasRecords clears the record arrays and the read index together.
 */
#include "gas/GasTables.h"

#include <cctype>
#include <cstring>

// Time factors: per second, per minute, per hour. The hourly one is the stored single-precision
// value, one unit in the last place above the float nearest to 1/60.
constexpr float kPerSecond = 60.0f;
constexpr float kPerMinute = 1.0f;
constexpr float kPerHour = 0.01666667f;

// Volume factors (amount per standard litre) and mass factors (grams per unit).
constexpr float kCubicCentimetres = 1000.0f;
constexpr float kLitres = 1.0f;
constexpr float kCubicInches = 61.023743f;
constexpr float kCubicFeet = 0.035314668f;
constexpr float kCubicMetres = 0.001f;
constexpr float kMoles = 0.044614974f;
// A negative volume factor marks a mass unit: IsMassUnit tests for it, and CalcFullScale swaps in
// the gas's density.
constexpr float kMassUnit = -1.0f;
constexpr float kGrams = 1.0f;
constexpr float kPounds = 453.59238f;
constexpr float kKilograms = 1000.0f;

// Each row is a name, a gas correction factor and a density. Row 0 has zeros because CalcFullScale
// takes the custom factor passed in and kCustomGasDensity instead.
const SelectableGas SelectableGases[kGasRowCount] = {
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

// Each row is a name, whether it is volumetric, and its time, volume and mass factors. Only the
// volumetric rows use the reference temperature and pressure.
const SelectableUnit SelectableUnits[kUnitRowCount] = {
    {"sccs", true, kPerSecond, kCubicCentimetres, kGrams},
    {"sccm", true, kPerMinute, kCubicCentimetres, kGrams},
    {"scch", true, kPerHour, kCubicCentimetres, kGrams},
    {"SLS", true, kPerSecond, kLitres, kGrams},
    {"SLM", true, kPerMinute, kLitres, kGrams},
    {"SLH", true, kPerHour, kLitres, kGrams},
    {"SCIS", true, kPerSecond, kCubicInches, kGrams},
    {"SCIM", true, kPerMinute, kCubicInches, kGrams},
    {"SCIH", true, kPerHour, kCubicInches, kGrams},
    {"SCFS", true, kPerSecond, kCubicFeet, kGrams},
    {"SCFM", true, kPerMinute, kCubicFeet, kGrams},
    {"SCFH", true, kPerHour, kCubicFeet, kGrams},
    {"m3/s", true, kPerSecond, kCubicMetres, kGrams},
    {"m3/min", true, kPerMinute, kCubicMetres, kGrams},
    {"m3/h", true, kPerHour, kCubicMetres, kGrams},
    {"mol/s", false, kPerSecond, kMoles, kGrams},
    {"mol/min", false, kPerMinute, kMoles, kGrams},
    {"mol/h", false, kPerHour, kMoles, kGrams},
    {"g/s", false, kPerSecond, kMassUnit, kGrams},
    {"g/min", false, kPerMinute, kMassUnit, kGrams},
    {"g/h", false, kPerHour, kMassUnit, kGrams},
    {"lb/s", false, kPerSecond, kMassUnit, kPounds},
    {"lb/min", false, kPerMinute, kMassUnit, kPounds},
    {"lb/h", false, kPerHour, kMassUnit, kPounds},
    {"kg/s", false, kPerSecond, kMassUnit, kKilograms},
    {"kg/min", false, kPerMinute, kMassUnit, kKilograms},
    {"kg/h", false, kPerHour, kMassUnit, kKilograms},
};

// Labels line up row for row with kTempReferences; the pressure labels do the same with
// kPressureReferences.
const char* const TempSelections[kTempRowCount] = {
    "0 C / 32 F", "15 C / 59 F", "20 C / 68 F", "21.1 C / 70 F", "25 C / 77 F",
};

const char* const PressureSelections[kPressureRowCount] = {
    "760 Torr / 101.3 kPa",
    "750 Torr / 100 kPa",
};

// All three are set to zero and emptied only through ResetGasRecords.
GasRecord GasRecords[kGasRecordCount];
int GasRecordActive[kGasRecordCount];
int GasRecordReadIndex;

namespace {

// Reference conditions of the rows of TempSelections and PressureSelections. The factor is
// 273.15 / (273.15 + t) for a temperature and p / 760 for a pressure, in single precision.
struct Reference {
    float Value;
    float Factor;
};

// For example, 15 C gives 273.15 / 288.15, about 0.94794.
constexpr Reference kTempReferences[kTempRowCount] = {
    {0.0f, 1.0f},        {15.0f, 0.9479438f}, {20.0f, 0.93177557f},
    {21.1f, 0.9282923f}, {25.0f, 0.9161496f},
};

constexpr Reference kPressureReferences[kPressureRowCount] = {
    {760.0f, 1.0f},
    {750.0f, 0.9868421f},
};

// The density that stands in for a custom gas's (which is not known).
constexpr float kCustomGasDensity = 1.0f;

// Rows other than the listed ones (nothing selected, or row 0) take row 0's reference.
const Reference& TempReference(int row) {
    return row > 0 && row < kTempRowCount ? kTempReferences[row] : kTempReferences[0];
}

// Negative or too-large rows fall back to 760 Torr with factor 1.
const Reference& PressureReference(int row) {
    return row > 0 && row < kPressureRowCount ? kPressureReferences[row] : kPressureReferences[0];
}

}  // namespace

// Every record and its active flag are cleared, and the read index goes back to 0.
void ResetGasRecords() {
    for (int record = 0; record < kGasRecordCount; ++record) {
        GasRecords[record] = GasRecord{};
        GasRecordActive[record] = 0;
    }
    GasRecordReadIndex = 0;
}

float ReferenceTemperature(int tempRow) {
    return TempReference(tempRow).Value;
}

float ReferencePressure(int pressRow) {
    return PressureReference(pressRow).Value;
}

// Rows outside the table count as not mass units.
bool IsMassUnit(int unitRow) {
    return unitRow >= 0 && unitRow < kUnitRowCount && SelectableUnits[unitRow].VolumeFactor < 0.0f;
}

float CalcFullScale(int gasRow, int unitRow, int tempRow, int pressRow, float customGcf,
                    float baseFullScale, FullScaleTerms& terms) {
    // On a bad gas or unit row, 0 is returned and terms is left as it was.
    if (gasRow < 0 || gasRow >= kGasRowCount || unitRow < 0 || unitRow >= kUnitRowCount) {
        return 0.0f;
    }
    const SelectableUnit& unit = SelectableUnits[unitRow];
    // Terms are written as they are found, so a caller can show the factors used.
    terms.TimeFactor = unit.TimeFactor;
    terms.VolumeFactor = unit.VolumeFactor;
    terms.MassFactor = unit.MassFactor;
    terms.VolumetricSelect = unit.Volumetric ? 1 : 0;

    const bool custom = gasRow == kCustomGasRow;
    terms.GCF = custom ? customGcf : SelectableGases[gasRow].Gcf;
    const float density = custom ? kCustomGasDensity : SelectableGases[gasRow].Density;
    // A mass unit gets density in place of the volume factor. For example, Nitrogen in g/min gives
    // 100 * 1 * 1.2498 = 124.98 for a base of 100.
    if (terms.VolumeFactor < 0.0f) {
        terms.VolumeFactor = density;
    }

    float tempFactor = 1.0f;
    float pressFactor = 1.0f;
    // Non-volumetric units keep factors of 1 and do not write GasRefTemp or GasRefPress, so these
    // keep their earlier values.
    if (terms.VolumetricSelect != 0) {
        tempFactor = TempReference(tempRow).Factor;
        terms.GasRefTemp = TempReference(tempRow).Value;
        pressFactor = PressureReference(pressRow).Factor;
        terms.GasRefPress = PressureReference(pressRow).Value;
    }

    // Left to right in extended precision; only the result is rounded to single precision.
    long double flow = baseFullScale;
    // For example, Nitrogen in sccs at 0 C and 760 Torr with a base of 100 gives 100 * 1 * 1000 /
    // 60 / 1 / 1 / 1, about 1666.67. At 25 C it is divided again by 0.9161496.
    flow *= terms.GCF;
    flow *= terms.VolumeFactor;
    flow /= terms.TimeFactor;
    flow /= terms.MassFactor;
    flow /= tempFactor;
    flow /= pressFactor;
    terms.FullScaleFlow = static_cast<float>(flow);
    return terms.FullScaleFlow;
}

bool StringsMatch(const char* first, const char* second) {
    // Null or different-length strings never match; equal length lets the loop walk both in step
    // until the terminator.
    if (first == nullptr || second == nullptr || std::strlen(first) != std::strlen(second)) {
        return false;
    }
    for (; *first != '\0'; ++first, ++second) {
        // Characters are cast to unsigned char before toupper, so bytes above 127 are not passed
        // as negative values.
        if (std::toupper(static_cast<unsigned char>(*first)) !=
            std::toupper(static_cast<unsigned char>(*second))) {
            return false;
        }
    }
    return true;
}
