// Every settings field that takes a number, driven the same way on real widgets: an entry is
// read whole as the user's locale writes numbers, pasted or typed, or refused in a box titled as
// its dialog with the reason: never a number made by dropping characters.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QLocale>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "app/AppState.h"
#include "app/FlowAlarms.h"
#include "app/SoftStart.h"
#include "app/TrackingAlarm.h"
#include "controls/ControlsTestSupport.h"
#include "controls/EntryLocales.h"
#include "gas/GetGcf.h"
#include "platform/Dialogs.h"

namespace {

// What each dialog starts from: shown in its field, or for the conversion factor the factor
// entered last time, which an empty field keeps.
constexpr float kBefore = 7.0f;

constexpr const char* kNoNumberEnglish = "The entry must be a number, such as 1,500.25.";
constexpr const char* kNoNumberGerman = "The entry must be a number, such as 1.500,25.";
constexpr const char* kTooLarge = "The number typed is too large to use.";
constexpr const char* kNegative = "The number must not be negative.";

enum class Finish { Enter, OkButton };

// What became of one entry.
struct Outcome {
    std::string Given;           // the field's text once the entry was given, before it ended
    bool StayedOpen = false;     // the entry could still be corrected
    std::optional<float> Taken;  // the value the caller got, when the dialog ended with OK
};

// Opens a modal dialog with `open`, gives its field the text, ends the entry, and cancels the
// dialog if it stayed open.
Outcome RunModal(WindowHandle* handle, int editId, const std::string& text, Way way, Finish finish,
                 const std::function<int(float*)>& open) {
    Outcome outcome;
    WhenOpen(handle, [&](QDialog* dialog) {
        QPlainTextEdit* edit = Edit(dialog, editId);
        GiveText(edit, text, way);
        outcome.Given = TextOf(edit);
        if (finish == Finish::Enter) {
            PressEnter(edit);
        } else {
            Press(dialog, IDOK);
        }
        outcome.StayedOpen = *handle == dialog && dialog->isVisible();
        if (outcome.StayedOpen) {
            Press(dialog, IDCANCEL);
        }
    });
    float value = kBefore;
    if (open(&value) == 1) {
        outcome.Taken = value;
    }
    return outcome;
}

struct NumericField {
    const char* Name;
    const char* Title;
    bool TakesNegative;
    std::function<Outcome(const std::string& text, Way way, Finish finish)> Run;
};

int Enabled = 0;
float Other = 0.0f;

const NumericField kFields[] = {
    {"SoftStartRate", "Config Soft Start", false,
     [](const std::string& text, Way way, Finish finish) {
         return RunModal(&SoftStartDlg, IDC_SOFT_START_RATE, text, way, finish,
                         [](float* value) { return ConfigSoftStart(nullptr, value, &Enabled); });
     }},
    {"HighFlowAlarm", "Flow Alarms", false,
     [](const std::string& text, Way way, Finish finish) {
         return RunModal(&FlowAlarmDlg, IDC_FLOW_ALARM_HIGH, text, way, finish, [](float* value) {
             return ConfigFlowAlarms(nullptr, value, &Other, &Enabled);
         });
     }},
    {"LowFlowAlarm", "Flow Alarms", true,
     [](const std::string& text, Way way, Finish finish) {
         return RunModal(&FlowAlarmDlg, IDC_FLOW_ALARM_LOW, text, way, finish, [](float* value) {
             return ConfigFlowAlarms(nullptr, &Other, value, &Enabled);
         });
     }},
    {"TrackingLimit", "Config Tracking Alarm", false,
     [](const std::string& text, Way way, Finish finish) {
         return RunModal(
             &TrackingLimitDlg, IDC_TRACKING_LIMIT, text, way, finish,
             [](float* value) { return ConfigTrackingAlarm(nullptr, value, &Enabled); });
     }},
    {"CustomGcf", "Custom GCF Entry", false,
     [](const std::string& text, Way way, Finish finish) {
         const auto open = [](float* value) { return GetUserGCF(nullptr, value); };
         // The factor entered last stays for the next entry: start every entry from the same.
         RunModal(&GcfDlg, kGcfEditId, "7", Way::Type, Finish::Enter, open);
         return RunModal(&GcfDlg, kGcfEditId, text, way, finish, open);
     }},
};

// What an entry should come to in one locale: the value taken, or the box's text.
struct Expected {
    std::optional<float> Taken;
    const char* Refusal = nullptr;
};
Expected Takes(float value) {
    return Expected{value, nullptr};
}
Expected Refuses(const char* reason) {
    return Expected{std::nullopt, reason};
}

struct EntryCase {
    const char* Name;
    std::string Text;
    Expected English;
    Expected German;
    // Typed, no key of the text can stand in a number: the field stays empty.
    bool NoKeyFits = false;
};

void PrintTo(const EntryCase& c, std::ostream* out) {
    *out << c.Name;
}
void PrintTo(const NumericField& field, std::ostream* out) {
    *out << field.Name;
}

const EntryCase kEntries[] = {
    {"Exponent", "1e3", Takes(1000.0f), Takes(1000.0f)},
    {"NegativeExponent", "25e-2", Takes(0.25f), Takes(0.25f)},
    // A German user writes fifteen hundred as 1.500; to an English one it is one and a half.
    {"PointThenThreeDigits", "1.500", Takes(1.5f), Takes(1500.0f)},
    {"CommaThenThreeDigits", "1,500", Takes(1500.0f), Takes(1.5f)},
    {"GroupMarkAfterTheDecimals", "2,5.3", Refuses(kNoNumberEnglish), Refuses(kNoNumberGerman)},
    {"FiveHundredDigits", std::string(500, '9'), Refuses(kTooLarge), Refuses(kTooLarge)},
    {"TooSmallToHoldIsZero", "1e-60", Takes(0.0f), Takes(0.0f)},
    {"Empty", "", Takes(kBefore), Takes(kBefore)},
    {"Letters", "abc", Refuses(kNoNumberEnglish), Refuses(kNoNumberGerman), true},
};

class NumericEntry
    : public ::testing::TestWithParam<std::tuple<NumericField, EntryCase, Language, Way>> {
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

TEST_P(NumericEntry, TakesTheWholeEntryOrSaysWhyNot) {
    const auto& [field, entry, language, way] = GetParam();
    QLocale::setDefault(LocaleOf(language));
    Expected expected = language == Language::English ? entry.English : entry.German;
    std::string given = entry.Text;
    if (way == Way::Type && entry.NoKeyFits) {
        expected = Takes(kBefore);
        given.clear();
    }
    const Outcome outcome = field.Run(entry.Text, way, Finish::Enter);

    if (expected.Refusal == nullptr) {
        EXPECT_EQ(outcome.Given, given);
        EXPECT_EQ(outcome.Taken, expected.Taken);
        EXPECT_TRUE(boxes_.empty()) << boxes_.front().Text;
        return;
    }
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].Caption, field.Title);
    EXPECT_EQ(boxes_[0].Text, expected.Refusal);
    EXPECT_NE(boxes_[0].Owner, nullptr);
    if (way == Way::Paste && expected.Refusal != kTooLarge) {
        // A paste that is no number never goes in: the field stays empty, and keeps the value.
        EXPECT_EQ(outcome.Given, "");
        EXPECT_EQ(outcome.Taken, kBefore);
    } else {
        // Refused at Enter: the text stays to be corrected and nothing is taken.
        EXPECT_EQ(outcome.Given, entry.Text);
        EXPECT_TRUE(outcome.StayedOpen);
        EXPECT_EQ(outcome.Taken, std::nullopt);
    }
}

INSTANTIATE_TEST_SUITE_P(Fields, NumericEntry,
                         ::testing::Combine(::testing::ValuesIn(kFields),
                                            ::testing::ValuesIn(kEntries),
                                            ::testing::Values(Language::English, Language::German),
                                            ::testing::Values(Way::Paste, Way::Type)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).Name) + "_" +
                                    std::get<1>(info.param).Name +
                                    (std::get<2>(info.param) == Language::English ? "_en" : "_de") +
                                    (std::get<3>(info.param) == Way::Paste ? "_Pasted" : "_Typed");
                         });

class NumericFieldEntry : public NumericEntry {};

// Only the low flow alarm takes a negative number (it switches that alarm off); the others
// refuse one out loud rather than drop its minus. An exponent's minus is no negative number.
TEST_P(NumericFieldEntry, ANegativeNumberIsTakenOnlyWhereItMeansSomething) {
    const NumericField& field = std::get<0>(GetParam());
    for (const Way way : {Way::Paste, Way::Type}) {
        boxes_.clear();
        const Outcome outcome = field.Run("-2", way, Finish::Enter);
        if (field.TakesNegative) {
            EXPECT_EQ(outcome.Taken, -2.0f);
            EXPECT_TRUE(boxes_.empty());
            continue;
        }
        EXPECT_TRUE(outcome.StayedOpen);
        EXPECT_EQ(outcome.Given, "-2");
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].Caption, field.Title);
        EXPECT_EQ(boxes_[0].Text, kNegative);
    }
}

// OK reads the field as Enter does.
TEST_P(NumericFieldEntry, OkReadsTheFieldAsEnterDoes) {
    const NumericField& field = std::get<0>(GetParam());
    QLocale::setDefault(LocaleOf(Language::German));
    EXPECT_EQ(field.Run("1.500", Way::Type, Finish::OkButton).Taken, 1500.0f);
    const Outcome refused = field.Run(std::string(500, '9'), Way::Paste, Finish::OkButton);
    EXPECT_TRUE(refused.StayedOpen);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].Caption, field.Title);
    EXPECT_EQ(boxes_[0].Text, kTooLarge);
}

INSTANTIATE_TEST_SUITE_P(Fields, NumericFieldEntry,
                         ::testing::Combine(::testing::ValuesIn(kFields),
                                            ::testing::Values(kEntries[0]),
                                            ::testing::Values(Language::English),
                                            ::testing::Values(Way::Type)),
                         [](const auto& info) { return std::get<0>(info.param).Name; });

// The settings dialogs show their number in the user's locale; left as shown it is the value
// itself (not its rounding to two decimals), and the shown text typed back reads as shown.
TEST(NumericFieldShown, ReadsBackAsShownInTheLocale) {
    struct Case {
        Language In;
        const char* Shown;
    };
    for (const Case& c : {Case{Language::English, "7.13"}, Case{Language::German, "7,13"}}) {
        QLocale::setDefault(LocaleOf(c.In));
        std::string shown;
        WhenOpen(&SoftStartDlg, [&shown](QDialog* dialog) {
            shown = TextOf(Edit(dialog, IDC_SOFT_START_RATE));
            Press(dialog, IDOK);
        });
        float rate = 7.126f;
        ASSERT_EQ(ConfigSoftStart(nullptr, &rate, &Enabled), 1);
        EXPECT_EQ(shown, c.Shown);
        EXPECT_FLOAT_EQ(rate, 7.126f);

        WhenOpen(&SoftStartDlg, [&c](QDialog* dialog) {
            GiveText(Edit(dialog, IDC_SOFT_START_RATE), c.Shown, Way::Type);
            Press(dialog, IDOK);
        });
        ASSERT_EQ(ConfigSoftStart(nullptr, &rate, &Enabled), 1);
        EXPECT_FLOAT_EQ(rate, 7.13f);
    }
    QLocale::setDefault(QLocale::c());
}

}  // namespace
