/*
 * Runs a modal dialog that edits the tracking alarm limit and its enable flag on file-level
 * working copies. ConfigTrackingAlarm loads the copies from the caller's pointers, adds the
 * controls and runs the dialog. TrackingLimitDlgProc follows the checkbox at once but takes the
 * limit only on OK. Nothing reaches the caller unless the dialog returns 1.
 */
#include "app/TrackingAlarm.h"

#include <QCheckBox>
#include <QPlainTextEdit>

#include "app/AppState.h"
#include "app/ControlWidgets.h"
#include "platform/Dialogs.h"

namespace {

constexpr const char* kTitle = "Config Tracking Alarm";
constexpr QSize kClientSize(210, 116);
constexpr QRect kLimitRect(15, 15, 80, 26);
constexpr QRect kLimitLabelRect(105, 15, 95, 26);
constexpr QRect kEnableRect(15, 50, 100, 22);
constexpr QRect kOkRect(15, 80, 80, 26);
constexpr QRect kCancelRect(115, 80, 80, 26);

// Working copies: the dialog edits these, the caller's values change only after OK.
float TrackingLimit = 0.0f;
int TrackingEnabled = 0;

void TrackingLimitDlgProc(WindowHandle dialog, int id) {
    switch (id) {
        case IDC_TRACKING_ENABLE:
            TrackingEnabled = IsDlgButtonChecked(dialog, id);
            break;
        case IDOK:
            // A limit the field refuses leaves the dialog open, with TrackingLimit not taken as
            // final.
            if (TakeNumberField(GetDlgItem<QPlainTextEdit>(dialog, IDC_TRACKING_LIMIT), false,
                                &TrackingLimit)) {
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

int ConfigTrackingAlarm(WindowHandle parent, float* limit, int* enabled) {
    // One dialog at a time: a second would overwrite the shared working copies.
    if (limit == nullptr || enabled == nullptr || TrackingLimitDlg != nullptr) {
        return 0;
    }
    TrackingLimit = *limit;
    TrackingEnabled = *enabled;

    auto* dialog = new ControlDialog(parent, kTitle, kClientSize, TrackingLimitDlgProc);
    // Enter in the limit is handled as OK.
    QPlainTextEdit* limitEdit = dialog->AddNumberEdit(
        IDC_TRACKING_LIMIT, kLimitRect, [dialog] { TrackingLimitDlgProc(dialog, IDOK); });
    dialog->AddStatic("Limit (%FS)", IDC_STATIC, kLimitLabelRect);
    dialog->AddCheckBox("Enable", IDC_TRACKING_ENABLE, kEnableRect)
        ->setChecked(TrackingEnabled != 0);
    dialog->AddOkCancel(kOkRect, kCancelRect);
    ShowEditNumber(limitEdit, TrackingLimit);
    limitEdit->setFocus();

    // Any result but 1 leaves *limit and *enabled untouched.
    if (RunModalDialog(dialog, &TrackingLimitDlg) != 1) {
        return 0;
    }
    *limit = TrackingLimit;
    *enabled = TrackingEnabled;
    return 1;
}
