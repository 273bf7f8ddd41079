#pragma once
// The gas, unit, temperature and pressure tables, the rule that turns the instrument's base
// full scale into the full scale of a chosen gas, unit and reference, and the in-memory copy of
// the instrument's ten gas records.

#include <cstdint>

constexpr int kGasRowCount = 45;  // row 0 is the custom entry
constexpr int kUnitRowCount = 27;
constexpr int kTempRowCount = 5;
constexpr int kPressureRowCount = 2;

constexpr int kCustomGasRow = 0;
constexpr int kDefaultUnitRow = 4;  // "SLM": no unit matched, or a mass unit refused

constexpr int kGasRecordCount = 10;
constexpr int kCalibrationRecord = 0;   // its full scale is the base of every computation
constexpr int kAlwaysListedRecord = 1;  // offered even when not in use
constexpr int kFirstSavableRecord = 2;  // a custom gas may be saved into 2 to 8
constexpr int kLastSavableRecord = 8;
constexpr int kWorkingGasRecord = 9;  // a custom gas is written here when not saved
constexpr int kGasNameSize = 40;      // with terminator
constexpr int kGasUnitsSize = 24;     // with terminator

struct SelectableGas {
    const char* Name;
    float Gcf;      // gas correction factor, Nitrogen = 1
    float Density;  // grams per standard litre
};

struct SelectableUnit {
    const char* Name;
    bool Volumetric;     // reference temperature and pressure apply
    float TimeFactor;    // divisor from per minute to this unit's time base
    float VolumeFactor;  // amount per standard litre; below 0 for a mass unit
    float MassFactor;    // grams per mass unit, 1 for the others
};

extern const SelectableGas SelectableGases[kGasRowCount];
extern const SelectableUnit SelectableUnits[kUnitRowCount];
extern const char* const TempSelections[kTempRowCount];
extern const char* const PressureSelections[kPressureRowCount];

// One gas record as read from the instrument (fields 4, 7, 18, 22 and 23).
struct GasRecord {
    char Name[kGasNameSize];
    char Units[kGasUnitsSize];
    float FullScale;
    float RefTemp;   // °C
    float RefPress;  // Torr
};

extern GasRecord GasRecords[kGasRecordCount];
extern int GasRecordActive[kGasRecordCount];  // 1: holds a gas and is offered
extern int GasRecordReadIndex;                // the record the scan is reading

// Empties the records and flags (start-up values; used by tests).
void ResetGasRecords();

// What the full-scale rule derives besides the full scale: the values a custom gas record is
// written with. GasRefTemp and GasRefPress keep their previous values for a unit that is not
// volumetric, so one set of terms is carried from one computation to the next.
struct FullScaleTerms {
    float GCF = 0.0f;
    uint8_t VolumetricSelect = 0;
    float TimeFactor = 0.0f;
    float VolumeFactor = 0.0f;  // the gas density for a mass unit
    float MassFactor = 0.0f;
    float GasRefTemp = 0.0f;
    float GasRefPress = 0.0f;
    float FullScaleFlow = 0.0f;
};

// The reference temperature (°C) and pressure (Torr) a row of TempSelections and
// PressureSelections stands for; a row outside the table (nothing selected) stands for row 0's.
float ReferenceTemperature(int tempRow);
float ReferencePressure(int pressRow);

// True for a unit measured by mass (its volume factor is replaced by the gas density).
bool IsMassUnit(int unitRow);

// The full scale for gas row, unit row, temperature row and pressure row (the last two may be
// -1: nothing selected), with customGcf for row 0 and the base full scale of record 0. Fills
// terms and returns terms.FullScaleFlow. A gas or unit row outside its table gives 0 and leaves
// terms untouched.
float CalcFullScale(int gasRow, int unitRow, int tempRow, int pressRow, float customGcf,
                    float baseFullScale, FullScaleTerms& terms);

// Same length and equal letter by letter ignoring case; two empty texts match.
bool StringsMatch(const char* first, const char* second);
