// Custom gas setup and the GCF entry on real widgets: preselection from the active gas or record
// 9, the full scale shown, the mass-unit refusal, and the requests that write and activate a
// record.

#include "gas/SelectCustomGas.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "gas/GasTables.h"
#include "gas/GasTestSupport.h"
#include "gas/GetGcf.h"
#include "platform/Dialogs.h"
#include "platform/Messages.h"
#include "platform/PostedMessageRecorder.h"

using namespace gastest;

namespace {

// Drives the custom gas setup and GCF entry dialogs through real Qt widgets and checks what they
// show and the text commands they queue. Each test starts by resetting the shared application and
// gas record state. It then puts Argon in sccm at 0 °C and 760 Torr into record 9, gives the
// calibration record a full scale of 10 and marks records 2 and 3 in use. GetCustomGasSelection
// returns only once the dialog has ended, so RunSetup arms its callback before the call;
// WhenGcfEntryShows arms the nested factor entry the same way. Message boxes are captured and
// answered with boxAnswer_ instead of being shown, and Drain reads back the queued requests.
const QString kTitle = "Custom Gas Setup";
const QString kGcfTitle = "Custom GCF Entry";

// Rows of the gas and unit lists that several tests choose or expect; the preselection cases below
// reach the same rows from text, such as g/h giving unit row 20.
constexpr int kArgonRow = 4;
constexpr int kSccmRow = 1;
constexpr int kGramsPerMinuteRow = 19;
constexpr int kGramsPerHourRow = 20;

// The current rows of the four lists, compared as a whole so that a failure shows every list at
// once.
struct Rows {
    int Gas, Unit, Temp, Press;
    bool operator==(const Rows&) const = default;
};

// Reads the lists by their control ids, so it must be called inside a drive callback while the
// dialog is still open.
Rows RowsOf(QDialog* dialog) {
    return {Item<QComboBox>(dialog, kGasTypeListId)->currentIndex(),
            Item<QComboBox>(dialog, kUnitsListId)->currentIndex(),
            Item<QComboBox>(dialog, kTempListId)->currentIndex(),
            Item<QComboBox>(dialog, kPressureListId)->currentIndex()};
}

std::string FullScaleText(QDialog* dialog) {
    return Item<QLabel>(dialog, kFullScaleTextId)->text().toStdString();
}

// Writes record 9, which preselection reads and Activate writes; snprintf with the field size cuts
// a long value short and always ends it with a terminator.
void SetRecord9(const char* name, const char* units, float refTemp, float refPress) {
    GasRecord& record = GasRecords[kWorkingGasRecord];
    std::snprintf(record.Name, sizeof record.Name, "%s", name);
    std::snprintf(record.Units, sizeof record.Units, "%s", units);
    record.RefTemp = refTemp;
    record.RefPress = refPress;
}

class CustomGas : public ::testing::Test {
  protected:
    // Records 2 and 3 are in use, so the first free record for Save As is 4, and the model set
    // here is one that posts MSG_CUSTOM_GAS_ACTIVATED after Activate.
    void SetUp() override {
        ResetAppState();
        ResetGasRecords();
        ClearMsgQueue();
        DeviceID = kDeviceId740BV101;
        GasRecords[kCalibrationRecord].FullScale = 10.0f;
        GasRecordActive[2] = GasRecordActive[3] = 1;
        SetRecord9("Argon", "sccm", 0.0f, 760.0f);
        // The handler captures this, so TearDown must clear it before the fixture is destroyed;
        // the value it returns is what the code under test sees as the user's answer.
        SetMessageBoxHandler([this](const MessageBoxRequest& request) {
            boxes_.push_back(request);
            return boxAnswer_;
        });
    }
    void TearDown() override {
        ClearMsgQueue();
        SetMessageBoxHandler({});
    }

    // Runs the setup; `drive` acts on it once it shows and must end it.
    bool RunSetup(std::function<void(QDialog*)> drive) {
        WhenDialogShows(&context_, kTitle, drive);
        // True when the dialog ended by writing a record (Activate or Save As); false on Cancel or
        // on a refused write, as the tests below show.
        return GetCustomGasSelection(&parent_);
    }

    // Answers the next GCF entry by typing `keys` and pressing `button` (0: the keys end it).
    void WhenGcfEntryShows(const QString& keys, int button) {
        // Armed before the action that opens the entry, since the entry opens during that action;
        // the counter lets tests prove whether a factor was asked for.
        WhenDialogShows(&context_, kGcfTitle, [this, keys, button](QDialog* dialog) {
            ++gcfEntries_;
            Screenshot(dialog, "gcf-entry.png");
            // A trailing line break stands for the Enter key.
            auto* edit = Item<QPlainTextEdit>(dialog, kGcfEditId);
            const bool enter = keys.endsWith('\n');
            // keyClicks types one character at a time, so the entry's own filtering applies just
            // as it would for a user (see 2x.5 in EnterOkAndCancel).
            QTest::keyClicks(edit, enter ? keys.chopped(1) : keys);
            if (enter) {
                QTest::keyClick(edit, Qt::Key_Return);
            }
            // With button 0, only a trailing Return ends the entry; nothing here ends it
            // otherwise.
            if (button != 0) {
                Press(dialog, button);
            }
        });
    }

    QObject context_;
    PostedMessageRecorder parent_;
    // Every message box request, in order; tests check both the count and the content.
    std::vector<MessageBoxRequest> boxes_;
    // The answer every box gets; tests change it between runs and even within one run.
    int boxAnswer_ = IDOK;
    int gcfEntries_ = 0;
};

// One set of record 9 contents and the rows the setup should open on.
struct PreselectCase {
    const char* Name;
    const char* Units;
    float RefTemp;
    float RefPress;
    Rows Expected;
};

class CustomGasPreselection : public CustomGas,
                              public ::testing::WithParamInterface<PreselectCase> {};

TEST_P(CustomGasPreselection, FromRecord9) {
    const PreselectCase& c = GetParam();
    SetRecord9(c.Name, c.Units, c.RefTemp, c.RefPress);
    Rows rows{};
    RunSetup([&](QDialog* dialog) {
        rows = RowsOf(dialog);
        // Cancel ends the dialog without writing, so only the preselection is observed.
        Press(dialog, IDCANCEL);
    });
    EXPECT_EQ(rows, c.Expected) << c.Name << " " << c.Units << " " << c.RefTemp;
    EXPECT_EQ(gcfEntries_, 0) << "opening never asks for a factor";
}

// A name matches regardless of letter case (ARGON gives row 4) but not with a trailing blank
// ("Argon " gives row 0). A temperature or pressure missing from the lists, such as 22 or 750.5,
// gives row 0, and an unknown unit such as furlongs gives unit row 4.
INSTANTIATE_TEST_SUITE_P(
    Record9, CustomGasPreselection,
    ::testing::Values(PreselectCase{"Argon", "sccm", 0.0f, 760.0f, {4, 1, 0, 0}},
                      PreselectCase{"ARGON", "slm", 21.1f, 750.0f, {4, 4, 3, 1}},
                      PreselectCase{"Custom GCF", "g/h", 15.0f, 760.0f, {0, 20, 1, 0}},
                      PreselectCase{"Xenon", "kg/h", 20.0f, 760.0f, {44, 26, 2, 0}},
                      PreselectCase{"Unobtainium", "furlongs", 22.0f, 700.0f, {0, 4, 0, 0}},
                      PreselectCase{"Argon ", "SLM ", 25.0f, 750.5f, {0, 4, 4, 0}}));

// Whatever record 9 holds, the dialog opens on the gas the instrument works with: its units,
// and its full scale (a name the table lacks becomes the factor that gives that full scale).
struct ActiveGasCase {
    const char* Name;
    const char* Symbol;
    const char* Units;
    float FullScale;
    int GasRow;
    int UnitRow;
    // The expected label text; its digits are parsed again to compare with the full scale that was
    // written.
    const char* Shown;
};

class CustomGasFromTheActiveGas : public CustomGas,
                                  public ::testing::WithParamInterface<ActiveGasCase> {};

TEST_P(CustomGasFromTheActiveGas, StartsFromItsUnitsAndFullScale) {
    const ActiveGasCase& c = GetParam();
    SetRecord9("Argon", "SLM", 0.0f, 760.0f);
    // GasSymbol, GasUnits and FullScaleFlow describe the active gas the setup starts from; record
    // 9's Argon in SLM must not decide the rows.
    std::snprintf(GasSymbol, sizeof GasSymbol, "%s", c.Symbol);
    std::snprintf(GasUnits, sizeof GasUnits, "%s", c.Units);
    FullScaleFlow = c.FullScale;
    Rows rows{};
    std::string fullScale;
    RunSetup([&](QDialog* dialog) {
        rows = RowsOf(dialog);
        fullScale = FullScaleText(dialog);
        Press(dialog, IDOK);
    });
    EXPECT_EQ(rows.Gas, c.GasRow);
    EXPECT_EQ(rows.Unit, c.UnitRow);
    EXPECT_EQ(fullScale, c.Shown);
    EXPECT_EQ(gcfEntries_, 0) << "opening never asks for a factor";
    // Activated as it opened, the record gets the full scale shown.
    const std::vector<std::string> commands = Commands(Drain());
    // Index 2 holds the units and index 5 the full scale, in the order
    // ActivateWritesRecord9InThirteenRequests lists.
    ASSERT_EQ(commands.size(), 13u);
    EXPECT_EQ(commands[2], "GI97=" + std::string(SelectableUnits[c.UnitRow].Name) + "\r");
    // rfind at position 0 tests the prefix; substr(6) skips "GI918=" and substr(4) skips "FS: ".
    ASSERT_EQ(commands[5].rfind("GI918=", 0), 0u) << commands[5];
    const float written = std::stof(commands[5].substr(6));
    // A relative tolerance allows for the shown text being rounded to fewer digits than the
    // written value.
    EXPECT_NEAR(written, std::stof(fullScale.substr(4)), written * 1e-4f) << commands[5];
}

// N2 matches no gas row, so it gets row 0 and the shown full scale equals the active one. ARGON is
// a table row, so the shown 14047 comes from the calibration full scale 10 and Argon's factor
// 1.4047 rather than from 500.
INSTANTIATE_TEST_SUITE_P(Active, CustomGasFromTheActiveGas,
                         ::testing::Values(ActiveGasCase{"NitrogenInSccm", "N2", "sccm", 500.0f, 0,
                                                         kSccmRow, "FS: 500.0"},
                                           ActiveGasCase{"NitrogenInGramsPerHour", "N2", "g/h",
                                                         3.75f, 0, kGramsPerHourRow, "FS: 3.750"},
                                           ActiveGasCase{"TableGasKeepsTheTableRule", "ARGON",
                                                         "sccm", 500.0f, kArgonRow, kSccmRow,
                                                         "FS: 14047"},
                                           ActiveGasCase{"UnitsNotSet", "G4 Not Set", "G7 Not Set",
                                                         25.0f, 0, 4, "FS: 25.00"}),
                         [](const ::testing::TestParamInfo<ActiveGasCase>& info) {
                             // gtest appends this name to the test name, so each case name must be
                             // unique and use only letters, digits or underscores.
                             return std::string(info.param.Name);
                         });

TEST_F(CustomGas, ListsAndFullScaleShown) {
    std::vector<std::string> gases, units;
    std::string fullScale, saveAs;
    const bool result = RunSetup([&](QDialog* dialog) {
        auto* gasList = Item<QComboBox>(dialog, kGasTypeListId);
        for (int i = 0; i < gasList->count(); ++i) {
            gases.push_back(gasList->itemText(i).toStdString());
        }
        auto* unitList = Item<QComboBox>(dialog, kUnitsListId);
        for (int i = 0; i < unitList->count(); ++i) {
            units.push_back(unitList->itemText(i).toStdString());
        }
        fullScale = FullScaleText(dialog);
        saveAs = Item<QPushButton>(dialog, kSaveAsButtonId)->text().toStdString();
        Screenshot(dialog, "custom-gas-setup.png");
        Press(dialog, IDCANCEL);
    });
    EXPECT_FALSE(result);
    ASSERT_EQ(gases.size(), 45u);
    EXPECT_EQ(gases[0], "Enter Custom GCF");
    EXPECT_EQ(gases[44], "Xenon");
    ASSERT_EQ(units.size(), 27u);
    EXPECT_EQ(units[26], "kg/h");
    EXPECT_EQ(fullScale, "FS: 14047");
    // SetUp marks records 2 and 3 in use, so the first free record named on the button is 4.
    EXPECT_EQ(saveAs, "Activate and Save As Gas #4");
    EXPECT_TRUE(Drain().empty()) << "Cancel sends nothing";
    // The global dialog pointer is cleared once the dialog closes.
    EXPECT_EQ(CustomGasSelectDlg, nullptr);
}

TEST_F(CustomGas, ActivateWritesRecord9InThirteenRequests) {
    EXPECT_TRUE(RunSetup([](QDialog* dialog) { Press(dialog, IDOK); }));
    const std::vector<Request> requests = Drain();
    EXPECT_EQ(
        Commands(requests),
        (std::vector<std::string>{"UNLOCK\r", "GI94=Argon\r", "GI97=sccm\r", "GI915=1\r",
                                  "GI916=1.404700\r", "GI918=14047.000000\r", "GI919=1.000000\r",
                                  "GI920=1000.000000\r", "GI921=1.000000\r", "GI922=0.000000\r",
                                  "GI923=760.000000\r", "S6=9\r", "LOCK\r"}));
    // Every write is a text command whose reply is ignored, so nothing is read back into memory.
    for (const Request& request : requests) {
        EXPECT_EQ(request.Kind, REQ_TEXT_COMMAND);
        EXPECT_EQ(request.Reply, MSG_IGNORED_REPLY);
        EXPECT_EQ(request.Format, FMT_TEXT);
        EXPECT_EQ(request.Destination, IgnoreResult);
    }
    EXPECT_TRUE(parent_.WaitFor(MSG_CUSTOM_GAS_ACTIVATED)) << "the core then selects gas 0";
}

TEST_F(CustomGas, LegacyModelActivatesRecord9WithoutFollowUp) {
    // The older model gets the same 13 writes ending in S6=9 but no activation message; PumpFor
    // processes events for 30 ms so that a late post would still be counted.
    DeviceID = kDeviceId740V3;
    EXPECT_TRUE(RunSetup([](QDialog* dialog) { Press(dialog, IDOK); }));
    const std::vector<std::string> commands = Commands(Drain());
    ASSERT_EQ(commands.size(), 13u);
    EXPECT_EQ(commands[11], "S6=9\r");
    parent_.PumpFor(std::chrono::milliseconds(30));
    EXPECT_EQ(parent_.Count(MSG_CUSTOM_GAS_ACTIVATED), 0);
}

TEST_F(CustomGas, SaveAsWritesTheFirstFreeRecordWithoutFollowUp) {
    // Save As writes record 4, the first free one after 2 and 3, selects it with S6=4 and posts
    // nothing.
    SetRecord9("Helium", "g/min", 0.0f, 760.0f);
    EXPECT_TRUE(RunSetup([](QDialog* dialog) { Press(dialog, kSaveAsButtonId); }));
    const std::vector<std::string> commands = Commands(Drain());
    ASSERT_EQ(commands.size(), 13u);
    EXPECT_EQ(commands[1], "GI44=Helium\r");
    EXPECT_EQ(commands[2], "GI47=g/min\r");
    EXPECT_EQ(commands[3], "GI415=0\r");
    EXPECT_EQ(commands[7], "GI420=0.178600\r") << "the density for a mass unit";
    EXPECT_EQ(commands[11], "S6=4\r");
    EXPECT_EQ(commands[12], "LOCK\r");
    parent_.PumpFor(std::chrono::milliseconds(30));
    EXPECT_EQ(parent_.Count(MSG_CUSTOM_GAS_ACTIVATED), 0);

    // The record saved into is used for one request sequence only; Activate writes 9 again.
    EXPECT_TRUE(RunSetup([](QDialog* dialog) { Press(dialog, IDOK); }));
    EXPECT_EQ(Commands(Drain())[11], "S6=9\r");
}

TEST_F(CustomGas, SaveAsHiddenWhenRecords2To8AreInUse) {
    // Marks every savable record in use, so no record is free to save into.
    for (int record = kFirstSavableRecord; record <= kLastSavableRecord; ++record) {
        GasRecordActive[record] = 1;
    }
    bool hidden = false;
    RunSetup([&](QDialog* dialog) {
        hidden = Item<QPushButton>(dialog, kSaveAsButtonId)->isHidden();
        Press(dialog, IDCANCEL);
    });
    EXPECT_TRUE(hidden);
}

TEST_F(CustomGas, CustomGcfWithAMassUnitIsRefused) {
    SetRecord9("Argon", "g/h", 0.0f, 760.0f);
    // Cancel on the refusal box must undo the gas choice and leave the mass unit.
    boxAnswer_ = IDCANCEL;
    Rows afterCancel{};
    RunSetup([&](QDialog* dialog) {
        Choose(dialog, kGasTypeListId, kCustomGasRow);
        afterCancel = RowsOf(dialog);
        Press(dialog, IDCANCEL);
    });
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].Text, "Mass units not valid for Custom GCF, Units will be set to SLM");
    EXPECT_EQ(boxes_[0].Caption, "Configuration Not Valid");
    EXPECT_EQ(boxes_[0].Flags, MB_OKCANCEL | MB_ICONEXCLAMATION);
    EXPECT_EQ(boxes_[0].Owner, nullptr);
    EXPECT_EQ(afterCancel, (Rows{kArgonRow, kGramsPerHourRow, 0, 0})) << "the change undone";
    EXPECT_EQ(gcfEntries_, 0);

    // OK: the unit becomes SLM and the factor is asked for.
    boxAnswer_ = IDOK;
    Rows afterOk{};
    std::string fullScale;
    RunSetup([&](QDialog* dialog) {
        // Armed before Choose, since answering OK on the box goes on to open the factor entry.
        WhenGcfEntryShows("2.5", IDOK);
        Choose(dialog, kGasTypeListId, kCustomGasRow);
        afterOk = RowsOf(dialog);
        fullScale = FullScaleText(dialog);
        Press(dialog, IDCANCEL);
    });
    EXPECT_EQ(gcfEntries_, 1);
    EXPECT_EQ(afterOk, (Rows{kCustomGasRow, kDefaultUnitRow, 0, 0}));
    // 25.00 is the calibration full scale 10 times the factor 2.5.
    EXPECT_EQ(fullScale, "FS: 25.00");
}

TEST_F(CustomGas, MassUnitForACustomGcfIsRefused) {
    SetRecord9("Custom GCF", "SLM", 0.0f, 760.0f);
    Rows afterCancel{}, afterOk{}, afterVolumetric{};
    std::string fullScale;
    RunSetup([&](QDialog* dialog) {
        // The answer is switched inside the callback because both boxes come from one run.
        boxAnswer_ = IDCANCEL;
        Choose(dialog, kUnitsListId, kGramsPerMinuteRow);
        afterCancel = RowsOf(dialog);
        boxAnswer_ = IDOK;
        Choose(dialog, kUnitsListId, kGramsPerMinuteRow);
        afterOk = RowsOf(dialog);
        Choose(dialog, kUnitsListId, kSccmRow);
        afterVolumetric = RowsOf(dialog);
        // A mass unit is fine for a gas from the table.
        Choose(dialog, kGasTypeListId, kArgonRow);
        Choose(dialog, kUnitsListId, kGramsPerMinuteRow);
        fullScale = FullScaleText(dialog);
        Press(dialog, IDCANCEL);
    });
    // Two boxes, one for each mass unit chosen while the gas is Custom GCF; the later g/min choice
    // for Argon raises none.
    EXPECT_EQ(boxes_.size(), 2u);
    // Both answers leave SLM: the record already held it, and OK sets it.
    EXPECT_EQ(afterCancel.Unit, kDefaultUnitRow);
    EXPECT_EQ(afterOk.Unit, kDefaultUnitRow);
    EXPECT_EQ(afterVolumetric.Unit, kSccmRow);
    EXPECT_EQ(fullScale, "FS: 25.04") << "10 x 1.4047 x 1.7823";
}

TEST_F(CustomGas, ReferenceListsRecomputeTheFullScale) {
    std::string fullScale;
    RunSetup([&](QDialog* dialog) {
        // Temperature row 4 and pressure row 1 are 25 and 750, as the writes below and the
        // preselection cases confirm.
        Choose(dialog, kTempListId, 4);
        Choose(dialog, kPressureListId, 1);
        fullScale = FullScaleText(dialog);
        Press(dialog, IDOK);
    });
    // 14047 / 0.9161496 / 0.9868421
    EXPECT_EQ(fullScale, "FS: 15537");
    const std::vector<std::string> commands = Commands(Drain());
    ASSERT_EQ(commands.size(), 13u);
    EXPECT_EQ(commands[9], "GI922=25.000000\r");
    EXPECT_EQ(commands[10], "GI923=750.000000\r");
}

TEST_F(CustomGas, GcfEnteredLastIsUsedForARecordHoldingCustomGcf) {
    SetRecord9("Argon", "SLM", 0.0f, 760.0f);
    RunSetup([&](QDialog* dialog) {
        WhenGcfEntryShows("0.75\n", 0);  // Enter ends the entry as OK
        Choose(dialog, kGasTypeListId, kCustomGasRow);
        Press(dialog, IDOK);
    });
    EXPECT_EQ(gcfEntries_, 1);
    std::vector<std::string> commands = Commands(Drain());
    ASSERT_EQ(commands.size(), 13u);
    EXPECT_EQ(commands[1], "GI94=Custom GCF\r");
    // The factor typed, 0.75, is written as GI916.
    EXPECT_EQ(commands[4], "GI916=0.750000\r");

    // Reopening on a record named Custom GCF reuses the factor kept from the last entry: 10 × 0.75
    // gives FS 7.500 without a new entry.
    SetRecord9("Custom GCF", "SLM", 0.0f, 760.0f);
    std::string fullScale;
    RunSetup([&](QDialog* dialog) {
        fullScale = FullScaleText(dialog);
        Press(dialog, IDCANCEL);
    });
    EXPECT_EQ(gcfEntries_, 1) << "not asked again";
    EXPECT_EQ(fullScale, "FS: 7.500");
}

// A full scale of 0, below 0 or not a number is never written: the record keeps the factor
// and full scale it holds, and the dialog stays open for a better choice.
struct UnwritableCase {
    const char* Name;
    float BaseFullScale;
    int Button;
};

class CustomGasUnwritable : public CustomGas,
                            public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(CustomGasUnwritable, IsRefusedWithAMessageAndTheDialogStaysOpen) {
    const UnwritableCase& c = GetParam();
    // The calibration full scale drives the computed full scale for Argon in sccm, so these values
    // make it unwritable.
    GasRecords[kCalibrationRecord].FullScale = c.BaseFullScale;
    bool openAfterRefusal = false;
    const bool result = RunSetup([&](QDialog* dialog) {
        Press(dialog, c.Button);
        // Checked right after the press, before Cancel ends the dialog.
        openAfterRefusal = dialog->isVisible();
        Press(dialog, IDCANCEL);
    });
    EXPECT_FALSE(result);
    EXPECT_TRUE(openAfterRefusal);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].Caption, "Configuration Not Valid");
    EXPECT_NE(boxes_[0].Text.find("full scale"), std::string::npos) << boxes_[0].Text;
    // A plain OK box, unlike the OK/Cancel box of the mass-unit refusal.
    EXPECT_EQ(boxes_[0].Flags, MB_OK | MB_ICONEXCLAMATION);
    EXPECT_TRUE(Drain().empty()) << "nothing written";
    parent_.PumpFor(std::chrono::milliseconds(30));
    EXPECT_EQ(parent_.Count(MSG_CUSTOM_GAS_ACTIVATED), 0);
}

INSTANTIATE_TEST_SUITE_P(
    FullScales, CustomGasUnwritable,
    ::testing::Values(UnwritableCase{"ZeroActivate", 0.0f, IDOK},
                      UnwritableCase{"ZeroSaveAs", 0.0f, kSaveAsButtonId},
                      UnwritableCase{"NegativeActivate", -10.0f, IDOK},
                      UnwritableCase{"NegativeSaveAs", -10.0f, kSaveAsButtonId},
                      UnwritableCase{"NotANumberActivate", std::nanf(""), IDOK},
                      UnwritableCase{"InfiniteSaveAs", std::numeric_limits<float>::infinity(),
                                     kSaveAsButtonId}),
    [](const auto& info) { return std::string(info.param.Name); });

// One Enter before any factor is typed: the custom factor is 0, and so is the full scale.
TEST_F(CustomGas, EnterBeforeAnyFactorIsTypedWritesNothingUntilOneIs) {
    SetRecord9("Argon", "SLM", 0.0f, 760.0f);
    std::string zeroFullScale;
    bool openAfterEnter = false;
    const bool result = RunSetup([&](QDialog* dialog) {
        // The first entry answers 0, giving a zero factor and a zero full scale shown with many
        // decimals.
        WhenGcfEntryShows("0\n", 0);
        Choose(dialog, kGasTypeListId, kCustomGasRow);
        zeroFullScale = FullScaleText(dialog);
        QTest::keyClick(dialog, Qt::Key_Return);  // the default button: Activate
        openAfterEnter = dialog->isVisible();
        // The second entry is armed before the custom row is chosen again, which asks for a new
        // factor.
        WhenGcfEntryShows("1.5", IDOK);
        Choose(dialog, kGasTypeListId, kCustomGasRow);
        QTest::keyClick(dialog, Qt::Key_Return);
    });
    EXPECT_EQ(zeroFullScale, "FS: 0.000000000000");
    EXPECT_TRUE(openAfterEnter);
    // One box only: the refusal of the zero full scale.
    EXPECT_EQ(boxes_.size(), 1u);
    EXPECT_TRUE(result);
    const std::vector<std::string> commands = Commands(Drain());
    ASSERT_EQ(commands.size(), 13u) << "only the activation with a factor is written";
    EXPECT_EQ(commands[4], "GI916=1.500000\r");
    // 15 is the calibration full scale 10 times the factor 1.5.
    EXPECT_EQ(commands[5], "GI918=15.000000\r");
}

TEST_F(CustomGas, CancelPostedByTheMainWindowClosesIt) {
    EXPECT_FALSE(RunSetup([](QDialog* dialog) {
        EXPECT_EQ(CustomGasSelectDlg, dialog);
        // IDCANCEL posted as WM_COMMAND to the global pointer ends the dialog like the button; the
        // setup then returns false and the pointer is cleared.
        PostMessage(CustomGasSelectDlg, WM_COMMAND, IDCANCEL, 0);
    }));
    EXPECT_EQ(CustomGasSelectDlg, nullptr);
    EXPECT_TRUE(Drain().empty());
}

class GcfEntry : public CustomGas {
  protected:
    // Opens the GCF entry on its own; returns 1 for OK or Enter and 0 for Cancel, and stores the
    // value through the pointer.
    int Run(const QString& keys, int button, float* value) {
        WhenGcfEntryShows(keys, button);
        return GetUserGCF(&parent_, value);
    }
};

TEST_F(GcfEntry, EnterOkAndCancel) {
    float value = 0.0f;
    EXPECT_EQ(Run("12.5\n", 0, &value), 1) << "Enter closes it as OK";
    EXPECT_EQ(value, 12.5f);
    EXPECT_EQ(GcfDlg, nullptr);

    EXPECT_EQ(Run("", IDOK, &value), 1);
    EXPECT_EQ(value, 12.5f) << "OK without typing gives the number parsed last time";

    EXPECT_EQ(Run("3", IDCANCEL, &value), 0);
    EXPECT_EQ(value, 1.0f) << "Cancel leaves 1.0";

    EXPECT_EQ(Run("2x.5", IDOK, &value), 1);
    EXPECT_EQ(value, 2.5f) << "a letter is refused as it is typed";
    // No box either: a refused letter is simply dropped.
    EXPECT_TRUE(boxes_.empty());
}

}  // namespace
