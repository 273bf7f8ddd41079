// Every settings field that takes a number, driven the same way: a comma is the decimal point
// where the locale writes decimals with one and groups digits elsewhere, and a number too large
// to hold is refused with a word to the user while the entry stays open. (The setpoint field
// reads its text whole instead: SetpointEntryWireTest.)

#include <gtest/gtest.h>

#include <QDialog>
#include <QLocale>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "app/FlowAlarms.h"
#include "app/SoftStart.h"
#include "app/TrackingAlarm.h"
#include "app/WindowUtils.h"
#include "controls/ControlsTestSupport.h"
#include "gas/GetGcf.h"
#include "platform/Dialogs.h"

namespace {

const std::string SixtyNines(60, '9');

enum class Finish { Enter, OkButton };

// What became of one entry.
struct Outcome {
    bool Taken = false;       // the value reached the caller (or the main window)
    float Value = 0.0f;       // in the field's own units
    bool StayedOpen = false;  // the entry could still be corrected
    std::string LeftInField;  // the field's text when it stayed open
};

// A modal dialog's number field: types, finishes, and cancels the dialog if it stayed open.
Outcome RunModal(WindowHandle* handle, int editId, const std::string& input, Finish finish,
                 const std::function<int(float*)>& open) {
    Outcome outcome;
    WhenOpen(handle, [&](QDialog* dialog) {
        QPlainTextEdit* edit = Edit(dialog, editId);
        TypeOver(edit, input.c_str());
        if (finish == Finish::Enter) {
            PressEnter(edit);
        } else {
            Press(dialog, IDOK);
        }
        outcome.StayedOpen = *handle == dialog && dialog->isVisible();
        if (outcome.StayedOpen) {
            outcome.LeftInField = TextOf(edit);
            Press(dialog, IDCANCEL);
        }
    });
    float value = -1.0f;
    outcome.Taken = open(&value) == 1;
    outcome.Value = value;
    return outcome;
}

struct NumericField {
    const char* Name;
    std::function<Outcome(const std::string& input, Finish finish)> Run;
};

int Enabled = 0;
float Other = 0.0f;

const NumericField kFields[] = {
    {"SoftStartRate",
     [](const std::string& input, Finish finish) {
         return RunModal(&SoftStartDlg, IDC_SOFT_START_RATE, input, finish,
                         [](float* value) { return ConfigSoftStart(nullptr, value, &Enabled); });
     }},
    {"HighFlowAlarm",
     [](const std::string& input, Finish finish) {
         return RunModal(&FlowAlarmDlg, IDC_FLOW_ALARM_HIGH, input, finish, [](float* value) {
             return ConfigFlowAlarms(nullptr, value, &Other, &Enabled);
         });
     }},
    {"LowFlowAlarm",
     [](const std::string& input, Finish finish) {
         return RunModal(&FlowAlarmDlg, IDC_FLOW_ALARM_LOW, input, finish, [](float* value) {
             return ConfigFlowAlarms(nullptr, &Other, value, &Enabled);
         });
     }},
    {"TrackingLimit",
     [](const std::string& input, Finish finish) {
         return RunModal(&TrackingLimitDlg, IDC_TRACKING_LIMIT, input, finish, [](float* value) {
             return ConfigTrackingAlarm(nullptr, value, &Enabled);
         });
     }},
    {"CustomGcf",
     [](const std::string& input, Finish finish) {
         return RunModal(&GcfDlg, kGcfEditId, input, finish,
                         [](float* value) { return GetUserGCF(nullptr, value); });
     }},
};

struct EntryCase {
    const char* Name;
    std::string Input;
    Finish How;
    bool Taken;
    float Value;  // when taken
    QLocale::Language Language = QLocale::English;
};

const EntryCase kCases[] = {
    {"DecimalCommaInGerman", "2,5", Finish::Enter, true, 2.5f, QLocale::German},
    {"GroupingCommaInEnglish", "0,5", Finish::Enter, true, 5.0f},
    {"CommaAfterAPointIsDroppedInGerman", "2.5,1", Finish::Enter, true, 2.51f, QLocale::German},
    {"SecondCommaIsDroppedInGerman", "1,2,5", Finish::Enter, true, 1.25f, QLocale::German},
    {"SixtyNinesWithEnter", SixtyNines, Finish::Enter, false, 0.0f},
    {"SixtyNinesWithOk", SixtyNines, Finish::OkButton, false, 0.0f},
    {"TooSmallToHoldIsZero", "0." + std::string(60, '0') + "1", Finish::Enter, true, 0.0f},
};

class NumericEntry : public ::testing::TestWithParam<std::tuple<NumericField, EntryCase>> {
  protected:
    void SetUp() override {
        ResetAppState();
        SetMessageBoxHandler([this](const MessageBoxRequest& request) {
            boxes_.push_back(request);
            return IDOK;
        });
    }
    void TearDown() override {
        SetMessageBoxHandler({});
        QLocale::setDefault(QLocale::c());
    }
    std::vector<MessageBoxRequest> boxes_;
};

TEST_P(NumericEntry, SendsWhatWasMeantOrSaysWhyNot) {
    const auto& [field, entry] = GetParam();
    QLocale::setDefault(QLocale(entry.Language));
    const Outcome outcome = field.Run(entry.Input, entry.How);
    EXPECT_EQ(outcome.Taken, entry.Taken);
    if (entry.Taken) {
        EXPECT_FLOAT_EQ(outcome.Value, entry.Value);
        EXPECT_TRUE(boxes_.empty());
        return;
    }
    // Refused: the user is told, and the text stays to be corrected.
    EXPECT_TRUE(outcome.StayedOpen);
    EXPECT_EQ(outcome.LeftInField, entry.Input);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].Text, kNumberTooLargeText);
    EXPECT_EQ(boxes_[0].Caption, kNumberTooLargeCaption);
    EXPECT_NE(boxes_[0].Owner, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Fields, NumericEntry,
                         ::testing::Combine(::testing::ValuesIn(kFields),
                                            ::testing::ValuesIn(kCases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).Name) + "_" +
                                    std::get<1>(info.param).Name;
                         });

}  // namespace
