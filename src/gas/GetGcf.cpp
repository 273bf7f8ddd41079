#include "gas/GetGcf.h"

#include <QPlainTextEdit>
#include <QRect>
#include <QSize>

#include "app/AppState.h"
#include "app/WindowUtils.h"
#include "gas/GasDialog.h"
#include "platform/Dialogs.h"
#include "platform/Messages.h"

namespace {

constexpr const char* kTitle = "Custom GCF Entry";
constexpr QSize kDialogDlu(80, 60);
constexpr QRect kEditDlu(10, 8, 60, 20);
constexpr QRect kOkDlu(5, 38, 32, 14);
constexpr QRect kCancelDlu(43, 38, 32, 14);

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
    GasDialogShell dialog(parent, kTitle, kDialogDlu, GetGcfDlgProc);
    dialog.AddMultiLineEdit(kGcfEditId, kEditDlu);
    dialog.AddButton(IDOK, "OK", kOkDlu, true);
    dialog.AddButton(IDCANCEL, "Cancel", kCancelDlu);
    const int ended = dialog.Run();
    GcfDlg = nullptr;
    if (ended == 0) {
        return 0;
    }
    *result = CustomGCF;
    return 1;
}

intptr_t GetGcfDlgProc(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t) {
    if (message == WM_INITDIALOG) {
        GcfDlg = dialog;
        if (auto* edit = GetDlgItem<QPlainTextEdit>(dialog, kGcfEditId)) {
            // Each change is filtered and parsed; Enter ends the entry as OK.
            ConnectFloatInput(edit, &CustomGCF, kClearOnEnter, kNoNegative,
                              [dialog] { EndDialog(dialog, 1); });
            edit->setFocus();
        }
        return 1;
    }
    if (message != WM_COMMAND) {
        return 0;
    }
    switch (CommandId(wParam)) {
        case IDOK:
            EndDialog(dialog, 1);
            return 1;
        case IDCANCEL:
            EndDialog(dialog, 0);
            return 1;
        default:
            return 0;
    }
}
