/*
 * Runs the Flow Alarms dialog on file-level copies of the caller's values. ConfigFlowAlarms copies
 * the values in, builds the controls and runs the dialog modally, and FlowAlarmsDlgProc handles
 * each command id. The check box updates its copy as it is clicked, while the two fields are read
 * only at OK. The copies go back to the caller only when the dialog ends with 1.
 */
#include "app/FlowAlarms.h"

#include <QCheckBox>
#include <QPlainTextEdit>

#include "app/AppState.h"
#include "app/ControlWidgets.h"
#include "platform/Dialogs.h"

namespace {

constexpr const char* kTitle = "Flow Alarms";
constexpr QSize kClientSize(260, 156);
constexpr QRect kHighRect(15, 15, 80, 26);
constexpr QRect kHighLabelRect(105, 15, 150, 26);
constexpr QRect kLowRect(15, 50, 80, 26);
constexpr QRect kLowLabelRect(105, 50, 150, 26);
constexpr QRect kEnableRect(15, 86, 100, 22);
constexpr QRect kOkRect(15, 118, 70, 26);
constexpr QRect kCancelRect(95, 118, 70, 26);
constexpr QRect kHelpRect(175, 118, 70, 26);

// Working copies: the dialog edits these, the caller's values change only after OK.
float HighAlarm = 0.0f;
float LowAlarm = 0.0f;
int EnableFlowAlarms = 0;

void FlowAlarmsDlgProc(WindowHandle dialog, int id) {
    switch (id) {
        case IDC_FLOW_ALARM_ENABLE:
            // IsDlgButtonChecked gives 1 or 0, the form the caller's flag takes.
            EnableFlowAlarms = IsDlgButtonChecked(dialog, id);
            break;
        case IDC_FLOW_ALARM_HELP:
            MessageBox(dialog, kFlowAlarmHelpText, kFlowAlarmHelpCaption,
                       MB_OK | MB_ICONINFORMATION);
            break;
        case IDOK:
            // A negative low alarm switches the low alarm off; the high alarm takes no negative.
            if (TakeNumberField(GetDlgItem<QPlainTextEdit>(dialog, IDC_FLOW_ALARM_HIGH), false,
                                &HighAlarm) &&
                TakeNumberField(GetDlgItem<QPlainTextEdit>(dialog, IDC_FLOW_ALARM_LOW), true,
                                &LowAlarm)) {
                // The high field is read first; if it is refused, the low one is not read and the
                // dialog stays open. If the high field is taken and the low one is refused,
                // HighAlarm has already changed, but only in the working copy.
                EndDialog(dialog, 1);
            }
            break;
        case IDCANCEL:
            EndDialog(dialog, 0);
            break;
        default:
            break;
    }
}

}  // namespace

int ConfigFlowAlarms(WindowHandle parent, float* highAlarm, float* lowAlarm, int* enabled) {
    // FlowAlarmDlg is non-null while a dialog is open, so a second call returns 0 without touching
    // the caller's values.
    if (highAlarm == nullptr || lowAlarm == nullptr || enabled == nullptr ||
        FlowAlarmDlg != nullptr) {
        return 0;
    }
    HighAlarm = *highAlarm;
    LowAlarm = *lowAlarm;
    EnableFlowAlarms = *enabled;

    auto* dialog = new ControlDialog(parent, kTitle, kClientSize, FlowAlarmsDlgProc);
    // Enter in either field acts as OK: both fields are read and the dialog ends only if both are
    // taken.
    const auto ok = [dialog] { FlowAlarmsDlgProc(dialog, IDOK); };
    QPlainTextEdit* highEdit = dialog->AddNumberEdit(IDC_FLOW_ALARM_HIGH, kHighRect, ok);
    dialog->AddStatic("High Flow Alarm (%FS)", IDC_STATIC, kHighLabelRect);
    QPlainTextEdit* lowEdit = dialog->AddNumberEdit(IDC_FLOW_ALARM_LOW, kLowRect, ok);
    dialog->AddStatic("Low Flow Alarm (%FS)", IDC_STATIC, kLowLabelRect);
    dialog->AddCheckBox("Enable", IDC_FLOW_ALARM_ENABLE, kEnableRect)
        ->setChecked(EnableFlowAlarms != 0);
    dialog->AddOkCancel(kOkRect, kCancelRect);
    dialog->AddButton("Help", IDC_FLOW_ALARM_HELP, kHelpRect);
    // A shown number counts as unedited, so OK without typing keeps the exact values passed in
    // rather than their two-decimal form.
    ShowEditNumber(highEdit, HighAlarm);
    ShowEditNumber(lowEdit, LowAlarm);
    highEdit->setFocus();

    // A result of 0, from Cancel or from the dialog going away with its parent, leaves all three
    // outputs as they were.
    if (RunModalDialog(dialog, &FlowAlarmDlg) != 1) {
        return 0;
    }
    *highAlarm = HighAlarm;
    *lowAlarm = LowAlarm;
    *enabled = EnableFlowAlarms;
    return 1;
}
