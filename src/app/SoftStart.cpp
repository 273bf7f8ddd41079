/*
 * Runs a modal dialog that edits a soft start rate and its enable flag through the file-level
 * working copies. ConfigSoftStart seeds the copies from the caller, builds the controls and runs
 * the dialog. SoftStartDlgProc tracks the checkbox as it toggles and reads the rate only on OK.
 * The caller's values are written back only when the dialog ends with 1.
 */
#include "app/SoftStart.h"

#include <QCheckBox>
#include <QPlainTextEdit>

#include "app/AppState.h"
#include "app/ControlWidgets.h"
#include "platform/Dialogs.h"

namespace {

constexpr const char* kTitle = "Config Soft Start";
constexpr QSize kClientSize(210, 116);
constexpr QRect kRateRect(15, 15, 80, 26);
constexpr QRect kRateLabelRect(105, 15, 95, 26);
constexpr QRect kEnableRect(15, 50, 100, 22);
constexpr QRect kOkRect(15, 80, 80, 26);
constexpr QRect kCancelRect(115, 80, 80, 26);

// Working copies: the dialog edits these, the caller's values change only after OK.
float SelectedRate = 0.0f;
int EnableSoftStart = 0;

void SoftStartDlgProc(WindowHandle dialog, int id) {
    switch (id) {
        case IDC_SOFT_START_ENABLE:
            EnableSoftStart = IsDlgButtonChecked(dialog, id);
            break;
        case IDOK:
            // Only a rate that TakeNumberField accepts ends the dialog; otherwise it stays open
            // for correcting.
            if (TakeNumberField(GetDlgItem<QPlainTextEdit>(dialog, IDC_SOFT_START_RATE), false,
                                &SelectedRate)) {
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

int ConfigSoftStart(WindowHandle parent, float* rate, int* enabled) {
    // A second dialog is refused while one is open, since both would share the same working
    // copies.
    if (rate == nullptr || enabled == nullptr || SoftStartDlg != nullptr) {
        return 0;
    }
    SelectedRate = *rate;
    EnableSoftStart = *enabled;

    auto* dialog = new ControlDialog(parent, kTitle, kClientSize, SoftStartDlgProc);
    // Enter in the rate takes the same path as OK.
    QPlainTextEdit* rateEdit = dialog->AddNumberEdit(IDC_SOFT_START_RATE, kRateRect,
                                                     [dialog] { SoftStartDlgProc(dialog, IDOK); });
    dialog->AddStatic("Rate %/Sec", IDC_STATIC, kRateLabelRect);
    dialog->AddCheckBox("Enable", IDC_SOFT_START_ENABLE, kEnableRect)
        ->setChecked(EnableSoftStart != 0);
    dialog->AddOkCancel(kOkRect, kCancelRect);
    ShowEditNumber(rateEdit, SelectedRate);
    rateEdit->setFocus();

    if (RunModalDialog(dialog, &SoftStartDlg) != 1) {
        return 0;
    }
    *rate = SelectedRate;
    *enabled = EnableSoftStart;
    return 1;
}
