// The soft start, flow alarm, tracking alarm and display name dialogs: working copies that
// reach the caller only on OK, Enter in a field as OK, a negative number only in the low alarm,
// and the cancel that Disconnect and program close post to an open dialog.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QLocale>
#include <QTextCursor>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/AppState.h"
#include "app/ChangeName.h"
#include "app/FlowAlarms.h"
#include "app/SoftStart.h"
#include "app/TrackingAlarm.h"
#include "controls/ControlsTestSupport.h"
#include "platform/Dialogs.h"
#include "platform/Messages.h"

namespace {

// Looks up the check box with control id `id` through Item; the tests call click() on it, which
// toggles it the way a user's click does and so changes the dialog's working copy.
QCheckBox* CheckBox(WindowHandle dialog, int id) {
    return Item<QCheckBox>(dialog, id);
}

// SetUp puts every global back to its defaults so no test sees another's values; TearDown drops
// the message box handler because KeepBoxes captures this, and the handler must not outlive the
// fixture whose boxes_ it writes to.
class SettingsDialogs : public ::testing::Test {
  protected:
    void SetUp() override { ResetAppState(); }
    void TearDown() override { SetMessageBoxHandler({}); }

    // Boxes are kept, not shown, from here on.
    void KeepBoxes() {
        // Each box is recorded and answered with IDOK, so a refusal never waits for a user; the
        // tests then check how many boxes came and their caption and text.
        SetMessageBoxHandler([this](const MessageBoxRequest& box) {
            boxes_.push_back(box);
            return IDOK;
        });
    }
    std::vector<MessageBoxRequest> boxes_;
};

// The same words are expected from the flow alarm dialog and the tracking alarm dialog when a
// negative number is refused.
constexpr const char* kNegative = "The number must not be negative.";

// The lambda given to WhenOpen acts on the open dialog; it only records what it sees into locals,
// and the checks run after ConfigSoftStart returns. A rate of 2.5 shows as "2.50", the rate field
// has the focus, and Enter in that field closes the dialog as OK, so the call returns 1 and the
// typed 10 reaches rate.
TEST_F(SettingsDialogs, SoftStartShowsTwoDecimalsAndEnterTakesTheTypedRate) {
    float rate = 2.5f;
    int enabled = 1;
    std::string shown;
    std::string title;
    bool startsInRate = false;
    bool checked = false;
    WhenOpen(&SoftStartDlg, [&](QDialog* dialog) {
        title = dialog->windowTitle().toStdString();
        QPlainTextEdit* edit = Edit(dialog, IDC_SOFT_START_RATE);
        shown = TextOf(edit);
        startsInRate = dialog->focusWidget() == edit;
        checked = CheckBox(dialog, IDC_SOFT_START_ENABLE)->isChecked();
        Screenshot(dialog, "soft-start");
        // TypeOver replaces the whole field, so the result is 10 and not "2.5010".
        TypeOver(edit, "10");
        PressEnter(edit);
    });
    EXPECT_EQ(ConfigSoftStart(nullptr, &rate, &enabled), 1);
    EXPECT_EQ(title, "Config Soft Start");
    EXPECT_EQ(shown, "2.50");
    EXPECT_TRUE(startsInRate);
    EXPECT_TRUE(checked);
    EXPECT_EQ(rate, 10.0f);
    EXPECT_EQ(enabled, 1);
    // The handle is cleared on close; while it is set, a second open is refused, as PostedCancel
    // shows.
    EXPECT_EQ(SoftStartDlg, nullptr);
}

// Every way out but OK leaves the caller's values, although the working copies changed.
struct CancelWay {
    const char* Name;
    std::function<void(QDialog*)> Leave;
};

class SoftStartCancel : public SettingsDialogs, public ::testing::WithParamInterface<CancelWay> {};

// The working copy is changed to 55 and the check box is toggled before leaving, so an unchanged
// rate of 2.5 and enabled of 0 show that nothing was written back. Every way must return 0.
TEST_P(SoftStartCancel, LeavesTheCallersValues) {
    float rate = 2.5f;
    int enabled = 0;
    // GetParam is static in gtest, so this lambda needs no capture.
    WhenOpen(&SoftStartDlg, [](QDialog* dialog) {
        TypeOver(Edit(dialog, IDC_SOFT_START_RATE), "55");
        CheckBox(dialog, IDC_SOFT_START_ENABLE)->click();
        GetParam().Leave(dialog);
    });
    EXPECT_EQ(ConfigSoftStart(nullptr, &rate, &enabled), 0);
    EXPECT_EQ(rate, 2.5f);
    EXPECT_EQ(enabled, 0);
    EXPECT_EQ(SoftStartDlg, nullptr);
}

// The posted cancel ignores the dialog pointer and posts WM_COMMAND IDCANCEL to the SoftStartDlg
// handle, the same message that Disconnect and program close send.
INSTANTIATE_TEST_SUITE_P(
    Ways, SoftStartCancel,
    ::testing::Values(
        CancelWay{"CancelButton", [](QDialog* dialog) { Press(dialog, IDCANCEL); }},
        CancelWay{"Escape", [](QDialog* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); }},
        CancelWay{"CloseBox", [](QDialog* dialog) { dialog->close(); }},
        CancelWay{"PostedCancel",
                  [](QDialog*) { PostMessage(SoftStartDlg, WM_COMMAND, IDCANCEL, 0); }}),
    [](const ::testing::TestParamInfo<CancelWay>& info) { return info.param.Name; });

TEST_F(SettingsDialogs, EnableToggledTwiceKeepsTheInitialStateAndOkReturnsOne) {
    // Both starting states are run so that the flip is checked from 0 and from 1.
    for (const int initial : {0, 1}) {
        float rate = 1.0f;
        int enabled = initial;
        WhenOpen(&SoftStartDlg, [](QDialog* dialog) {
            CheckBox(dialog, IDC_SOFT_START_ENABLE)->click();
            CheckBox(dialog, IDC_SOFT_START_ENABLE)->click();
            Press(dialog, IDOK);
        });
        EXPECT_EQ(ConfigSoftStart(nullptr, &rate, &enabled), 1);
        EXPECT_EQ(enabled, initial);

        WhenOpen(&SoftStartDlg, [](QDialog* dialog) {
            CheckBox(dialog, IDC_SOFT_START_ENABLE)->click();
            Press(dialog, IDOK);
        });
        EXPECT_EQ(ConfigSoftStart(nullptr, &rate, &enabled), 1);
        // 1 - initial turns 0 into 1 and 1 into 0.
        EXPECT_EQ(enabled, 1 - initial);
        EXPECT_EQ(rate, 1.0f);
    }
}

// Both limits are set to -5 and OK is pressed: the dialog refuses and stays open. Then only the
// high limit is corrected to 5, and the second OK closes with 1, so the low limit keeps -5.
TEST_F(SettingsDialogs, NegativeNumberOnlyInTheLowAlarm) {
    KeepBoxes();
    float high = 100.0f;
    float low = 0.0f;
    int enabled = 1;
    bool refusedOpen = false;
    WhenOpen(&FlowAlarmDlg, [&](QDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Flow Alarms");
        EXPECT_EQ(dialog->focusWidget(), Edit(dialog, IDC_FLOW_ALARM_HIGH));
        Screenshot(dialog, "flow-alarms");
        TypeOver(Edit(dialog, IDC_FLOW_ALARM_HIGH), "-5");
        TypeOver(Edit(dialog, IDC_FLOW_ALARM_LOW), "-5");
        Press(dialog, IDOK);
        // This is read right after the refused OK: a visible dialog means the refusal did not
        // close it.
        refusedOpen = dialog->isVisible();
        TypeOver(Edit(dialog, IDC_FLOW_ALARM_HIGH), "5");
        Press(dialog, IDOK);
    });
    EXPECT_EQ(ConfigFlowAlarms(nullptr, &high, &low, &enabled), 1);
    EXPECT_TRUE(refusedOpen);
    // Exactly one box means that only the high field's -5 was refused; the low field's -5 passed
    // both times OK was pressed.
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].Caption, "Flow Alarms");
    EXPECT_EQ(boxes_[0].Text, kNegative);
    EXPECT_EQ(high, 5.0f);
    EXPECT_EQ(low, -5.0f);
    EXPECT_EQ(enabled, 1);
}

// Both limits show two decimals, the negative one too. Enter in the low field, not only in the
// first field, closes the dialog as OK. The high limit was not edited and stays 200, and the click
// turns enabled from 0 to 1.
TEST_F(SettingsDialogs, FlowAlarmsShowBothLimitsAndEnterInTheLowFieldIsOk) {
    float high = 200.0f;
    float low = -10.0f;
    int enabled = 0;
    std::vector<std::string> shown;
    WhenOpen(&FlowAlarmDlg, [&](QDialog* dialog) {
        shown = {TextOf(Edit(dialog, IDC_FLOW_ALARM_HIGH)),
                 TextOf(Edit(dialog, IDC_FLOW_ALARM_LOW))};
        CheckBox(dialog, IDC_FLOW_ALARM_ENABLE)->click();
        QPlainTextEdit* lowEdit = Edit(dialog, IDC_FLOW_ALARM_LOW);
        TypeOver(lowEdit, "2.5");
        PressEnter(lowEdit);
    });
    EXPECT_EQ(ConfigFlowAlarms(nullptr, &high, &low, &enabled), 1);
    // The extra parentheses keep the braced list's comma from splitting the macro's arguments.
    EXPECT_EQ(shown, (std::vector<std::string>{"200.00", "-10.00"}));
    EXPECT_EQ(high, 200.0f);
    EXPECT_EQ(low, 2.5f);
    EXPECT_EQ(enabled, 1);
}

// A local handler is used here so that Owner and Flags can be checked; the help box must not close
// the dialog, and the Cancel that follows returns 0.
TEST_F(SettingsDialogs, FlowAlarmHelpIsAnInformationBoxOwnedByTheDialogWhichStaysOpen) {
    std::vector<MessageBoxRequest> boxes;
    SetMessageBoxHandler([&](const MessageBoxRequest& request) {
        boxes.push_back(request);
        return IDOK;
    });
    float high = 100.0f;
    float low = 0.0f;
    int enabled = 0;
    WindowHandle owner = nullptr;
    bool stillOpen = false;
    WhenOpen(&FlowAlarmDlg, [&](QDialog* dialog) {
        owner = dialog;
        Press(dialog, IDC_FLOW_ALARM_HELP);
        // Both are needed: the dialog is still shown, and the global handle still points to this
        // same dialog.
        stillOpen = dialog->isVisible() && FlowAlarmDlg == dialog;
        Press(dialog, IDCANCEL);
    });
    EXPECT_EQ(ConfigFlowAlarms(nullptr, &high, &low, &enabled), 0);
    EXPECT_TRUE(stillOpen);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Owner, owner);
    EXPECT_EQ(boxes[0].Caption, "FLOW ALARM HELP");
    EXPECT_EQ(boxes[0].Text,
              "If you want only the High Alarm, set the Low Alarm to -10 or lower\r"
              "If you want only the Low Alarm, set the High Alarm to 200 or higher");
    EXPECT_EQ(boxes[0].Flags, MB_OK | MB_ICONINFORMATION);
}

// The limit shows as "3.00". Enter with -7.5 is refused with one box and the dialog stays open.
// Enter again with 7.5 is accepted, so the call returns 1, the limit is 7.5, and the toggled check
// box turns enabled from 0 to 1.
TEST_F(SettingsDialogs, TrackingLimitTakesNoNegativeNumberAndEnterIsOk) {
    KeepBoxes();
    float limit = 3.0f;
    int enabled = 0;
    std::string shown;
    WhenOpen(&TrackingLimitDlg, [&](QDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Config Tracking Alarm");
        QPlainTextEdit* edit = Edit(dialog, IDC_TRACKING_LIMIT);
        shown = TextOf(edit);
        Screenshot(dialog, "tracking-alarm");
        CheckBox(dialog, IDC_TRACKING_ENABLE)->click();
        TypeOver(edit, "-7.5");
        PressEnter(edit);
        TypeOver(edit, "7.5");
        PressEnter(edit);
    });
    EXPECT_EQ(ConfigTrackingAlarm(nullptr, &limit, &enabled), 1);
    EXPECT_EQ(shown, "3.00");
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].Caption, "Config Tracking Alarm");
    EXPECT_EQ(boxes_[0].Text, kNegative);
    EXPECT_EQ(limit, 7.5f);
    EXPECT_EQ(enabled, 1);
}

// The en_US locale decides the example number in the refusal text. The field keeps only "."; Enter
// on it is refused, and after Backspace empties the field, Enter closes with 1 and leaves the
// limit at 3.0. The C locale is put back at the end.
TEST_F(SettingsDialogs, TextWithoutANumberIsRefusedAndAnEmptyFieldKeepsTheValue) {
    KeepBoxes();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    float limit = 3.0f;
    int enabled = 1;
    std::string left;
    WhenOpen(&TrackingLimitDlg, [&left](QDialog* dialog) {
        QPlainTextEdit* edit = Edit(dialog, IDC_TRACKING_LIMIT);
        TypeOver(edit, "x.");  // the letter cannot stand in a number; "." is no number
        PressEnter(edit);
        left = TextOf(edit);
        QTest::keyClick(edit, Qt::Key_Backspace);
        PressEnter(edit);
    });
    EXPECT_EQ(ConfigTrackingAlarm(nullptr, &limit, &enabled), 1);
    // "." being left shows that the letter never went into the field.
    EXPECT_EQ(left, ".");
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].Caption, "Config Tracking Alarm");
    EXPECT_EQ(boxes_[0].Text, "The entry must be a number, such as 1,500.25.");
    EXPECT_EQ(limit, 3.0f);
    QLocale::setDefault(QLocale::c());
}

// The cancel that Disconnect and program close post to whichever dialog is open.
struct OpenDialog {
    const char* Name;
    WindowHandle* Handle;
    std::function<int()> Run;  // opens the dialog on values it checks afterwards
};

class PostedCancel : public SettingsDialogs, public ::testing::WithParamInterface<OpenDialog> {};

// Inside the open dialog, a second Run must return 0 at once, and its value check runs there too.
// A digit is typed into the working copy and a cancel is posted. The outer Run must return 0,
// leave its values, and clear the handle.
TEST_P(PostedCancel, ClosesTheOpenDialogWithResultZero) {
    const OpenDialog& open = GetParam();
    bool refusedSecond = false;
    WhenOpen(open.Handle, [&](QDialog*) {
        // A second request while one is open is refused at once.
        refusedSecond = open.Run() == 0;
        // The working copy changes; the caller's values must not.
        QTest::keyClicks((*open.Handle)->findChild<QPlainTextEdit*>(), "9");
        // PostMessage queues the cancel instead of delivering it on the spot, the way it arrives
        // from Disconnect or from program close.
        PostMessage(*open.Handle, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(open.Run(), 0);
    EXPECT_TRUE(refusedSecond);
    EXPECT_EQ(*open.Handle, nullptr);
}

// These live at namespace scope because the Run lambdas capture nothing and run after
// INSTANTIATE_TEST_SUITE_P has built its values; Enabled is shared by three of the dialogs.
float Rate = 2.5f, High = 100.0f, Low = -10.0f, Limit = 3.0f;
int Enabled = 1;
char Name[kWindowTitleSize] = "Line A";

INSTANTIATE_TEST_SUITE_P(
    Dialogs, PostedCancel,
    ::testing::Values(OpenDialog{"SoftStart", &SoftStartDlg,
                                 [] {
                                     const int result = ConfigSoftStart(nullptr, &Rate, &Enabled);
                                     EXPECT_EQ(Rate, 2.5f);
                                     return result;
                                 }},
                      OpenDialog{"FlowAlarms", &FlowAlarmDlg,
                                 [] {
                                     const int result =
                                         ConfigFlowAlarms(nullptr, &High, &Low, &Enabled);
                                     EXPECT_EQ(Low, -10.0f);
                                     return result;
                                 }},
                      OpenDialog{"TrackingAlarm", &TrackingLimitDlg,
                                 [] {
                                     const int result =
                                         ConfigTrackingAlarm(nullptr, &Limit, &Enabled);
                                     EXPECT_EQ(Limit, 3.0f);
                                     return result;
                                 }},
                      OpenDialog{"ChangeName", &ChangeNameDlg,
                                 [] {
                                     const int result =
                                         ChangeDisplayName(nullptr, Name, sizeof Name);
                                     EXPECT_STREQ(Name, "Line A");
                                     return result;
                                 }}),
    [](const ::testing::TestParamInfo<OpenDialog>& info) { return info.param.Name; });

// The display name: what the user types and where Enter falls.
struct NameCase {
    const char* Name;
    const char* Initial;
    std::function<void(QPlainTextEdit*)> Type;  // ends with Enter, or OK is pressed after it
    const char* Expected;
};

class DisplayName : public SettingsDialogs, public ::testing::WithParamInterface<NameCase> {};

// snprintf copies Initial into the buffer and cuts it to fit. The call must return 1 and clear
// ChangeNameDlg.
TEST_P(DisplayName, GivesTheTypedName) {
    char name[kWindowTitleSize];
    std::snprintf(name, sizeof name, "%s", GetParam().Initial);
    WhenOpen(&ChangeNameDlg, [](QDialog* dialog) {
        GetParam().Type(Edit(dialog, IDC_DISPLAY_NAME));
        // When Type ended with Enter, the dialog has closed and the handle no longer equals it, so
        // OK is pressed only on a dialog that is still open.
        if (ChangeNameDlg == dialog) {
            Press(dialog, IDOK);
        }
    });
    EXPECT_EQ(ChangeDisplayName(nullptr, name, sizeof name), 1);
    EXPECT_STREQ(name, GetParam().Expected);
    EXPECT_EQ(ChangeNameDlg, nullptr);
}

// Namespace scope keeps the c_str() pointers stored in the cases valid for the whole run. The
// field takes at most 63 characters, so 70 typed Ns come back as 63.
const std::string Seventy(70, 'N');
const std::string SixtyThree(63, 'N');

INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayName,
    ::testing::Values(NameCase{"LineAThenEnter", "Old",
                               [](QPlainTextEdit* edit) {
                                   TypeOver(edit, "Line A");
                                   PressEnter(edit);
                               },
                               "Line A"},
                      NameCase{"EnterBetweenAAndB", "AB",
                               [](QPlainTextEdit* edit) {
                                   // With the caret between A and B, Enter must close the dialog
                                   // as OK and leave "AB" whole, not split it with a line break.
                                   QTextCursor cursor = edit->textCursor();
                                   cursor.setPosition(1);
                                   edit->setTextCursor(cursor);
                                   PressEnter(edit);
                               },
                               "AB"},
                      NameCase{
                          "SeventyCharactersCutTo63", "",
                          [](QPlainTextEdit* edit) { QTest::keyClicks(edit, Seventy.c_str()); },
                          SixtyThree.c_str()},
                      NameCase{"EnterAfterSeventyCharacters", "",
                               [](QPlainTextEdit* edit) {
                                   QTest::keyClicks(edit, Seventy.c_str());
                                   PressEnter(edit);
                               },
                               SixtyThree.c_str()},
                      NameCase{"OkKeepsTheShownName", "Meter On ttyUSB0", [](QPlainTextEdit*) {},
                               "Meter On ttyUSB0"},
                      NameCase{"ShownNameEndsAtItsFirstLineBreak", "Line A\r\nLine B",
                               [](QPlainTextEdit*) {}, "Line A"},
                      NameCase{"EmptyNameIsAccepted", "Old",
                               [](QPlainTextEdit* edit) {
                                   // Ctrl+A then Delete empties the field, and the empty name must
                                   // still be accepted with 1.
                                   QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
                                   QTest::keyClick(edit, Qt::Key_Delete);
                               },
                               ""}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.Name; });

// The field shows the caller's name. Text typed after it and then Cancel must return 0 and leave
// the buffer as "Line A".
TEST_F(SettingsDialogs, DisplayNameShowsTheCurrentNameAndCancelKeepsIt) {
    char name[kWindowTitleSize] = "Line A";
    std::string shown;
    WhenOpen(&ChangeNameDlg, [&](QDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Change Display Name");
        shown = TextOf(Edit(dialog, IDC_DISPLAY_NAME));
        Screenshot(dialog, "change-name");
        QTest::keyClicks(Edit(dialog, IDC_DISPLAY_NAME), " and more");
        Press(dialog, IDCANCEL);
    });
    EXPECT_EQ(ChangeDisplayName(nullptr, name, sizeof name), 0);
    EXPECT_EQ(shown, "Line A");
    EXPECT_STREQ(name, "Line A");
}

// The field holds no more than is sent: pasted or shown, a longer name is cut in the field.
TEST_F(SettingsDialogs, DisplayNameFieldHoldsWhatIsSent) {
    // The second initial name is 32 characters of prefix plus 48 x, 80 in all. The first case
    // pastes 100 characters over the field; the second only opens the dialog on the long name. In
    // both, the field must hold 63 characters.
    const std::string hundred(100, 'P');
    const std::string eighty = "Controller On /dev/serial/by-id/" + std::string(48, 'x');
    for (const auto& [initial, paste] :
         {std::pair{std::string("Old"), hundred}, std::pair{eighty, std::string()}}) {
        char name[kWindowTitleSize];
        std::snprintf(name, sizeof name, "%s", initial.c_str());
        std::string shown;
        // A structured binding is captured by name only from C++20 compilers newer than clang 14.
        WhenOpen(&ChangeNameDlg, [&, &paste = paste](QDialog* dialog) {
            QPlainTextEdit* edit = Edit(dialog, IDC_DISPLAY_NAME);
            if (!paste.empty()) {
                // selectAll followed by insertPlainText acts like a paste over the whole text.
                edit->selectAll();
                edit->insertPlainText(QString::fromStdString(paste));
            }
            shown = TextOf(edit);
            Press(dialog, IDOK);
        });
        EXPECT_EQ(ChangeDisplayName(nullptr, name, sizeof name), 1);
        EXPECT_EQ(shown.size(), 63u) << initial;
        // Comparing with the field text shows that the caller gets exactly what was shown, no more
        // and no less.
        EXPECT_EQ(name, shown);
    }
}

// 63 Ns fill the field. At caret 10, X and Y are both refused and the caret does not move.
// Backspace removes the N at index 9 and makes room, so Z goes in at index 9. That gives 9 Ns,
// then Z, then 63 - 10 = 53 Ns, 63 characters in all.
TEST_F(SettingsDialogs, DisplayNameTypedAtTheLimitKeepsTheNameAndTheCaret) {
    char name[kWindowTitleSize] = "";
    const std::string sixtyThree(63, 'N');
    std::string shown;
    WhenOpen(&ChangeNameDlg, [&](QDialog* dialog) {
        QPlainTextEdit* edit = Edit(dialog, IDC_DISPLAY_NAME);
        QTest::keyClicks(edit, QString::fromStdString(sixtyThree));
        QTextCursor cursor = edit->textCursor();
        cursor.setPosition(10);
        edit->setTextCursor(cursor);
        QTest::keyClicks(edit, "XY");  // no room: both go, the caret stays
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, "Z");
        shown = TextOf(edit);
        PressEnter(edit);
    });
    EXPECT_EQ(ChangeDisplayName(nullptr, name, sizeof name), 1);
    const std::string expected = std::string(9, 'N') + "Z" + std::string(53, 'N');
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(name, expected);
}

// The size passed in decides the limit: a buffer of 8 holds 7 characters and the terminator, so "A
// longer name" comes back as "A longe".
TEST_F(SettingsDialogs, DisplayNameFitsTheCallersBuffer) {
    char name[8] = "Old";
    WhenOpen(&ChangeNameDlg, [](QDialog* dialog) {
        TypeOver(Edit(dialog, IDC_DISPLAY_NAME), "A longer name");
        PressEnter(Edit(dialog, IDC_DISPLAY_NAME));
    });
    EXPECT_EQ(ChangeDisplayName(nullptr, name, sizeof name), 1);
    EXPECT_STREQ(name, "A longe");
}

}  // namespace
