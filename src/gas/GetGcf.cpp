#include "gas/GetGcf.h"

#include <QPlainTextEdit>
#include <QRect>
#include <QSize>

#include "app/AppState.h"
#include "app/ControlWidgets.h"
#include "app/WindowUtils.h"
#include "platform/Dialogs.h"

namespace {

constexpr const char* kTitle = "Custom GCF Entry";
// 80 x 60 dialog units.
constexpr QSize kDialogSize(120, 97);
constexpr QRect kEditRect(15, 13, 90, 32);
constexpr QRect kOkRect(8, 62, 48, 23);
constexpr QRect kCancelRect(64, 62, 48, 23);

constexpr int kClearOnEnter = 1;
constexpr int kNoNegative = 0;

// The number parsed from the field; it stays from one use of the dialog to the next.
float CustomGCF = 0.0f;

}  // namespace

int GetUserGCF(WindowHandle parent, float* result) {
    if (result == nullptr) {
        return 0;
    }
    *result = 1.0f;
    auto* dialog = new ControlDialog(parent, kTitle, kDialogSize, GetGcfDlgProc);
    QPlainTextEdit* edit = dialog->AddEdit(kGcfEditId, kEditRect);
    dialog->AddOkCancel(kOkRect, kCancelRect);
    // Each change is filtered and parsed; Enter ends the entry as OK.
    ConnectFloatInput(edit, &CustomGCF, kClearOnEnter, kNoNegative,
                      [dialog] { EndDialog(dialog, 1); });
    edit->setFocus();
    if (RunModalDialog(dialog, &GcfDlg) == 0) {
        return 0;
    }
    *result = CustomGCF;
    return 1;
}

void GetGcfDlgProc(WindowHandle dialog, int id) {
    if (id == IDOK) {
        if (CheckFloatInput(GetDlgItem<QPlainTextEdit>(dialog, kGcfEditId))) {
            EndDialog(dialog, 1);
        }
    } else if (id == IDCANCEL) {
        EndDialog(dialog, 0);
    }
}
