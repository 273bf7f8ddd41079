#include "gas/GetGcf.h"

#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRect>
#include <QSize>
#include <QTextDocument>
#include <algorithm>

#include "app/AppState.h"
#include "app/ControlWidgets.h"
#include "platform/Dialogs.h"

namespace {

constexpr const char* kTitle = "Custom GCF Entry";
// The template's size (80 x 60 dialog units) is the least; the layout grows it to its texts.
constexpr QSize kDialogSize(120, 97);
constexpr QRect kEditRect(15, 13, 90, 32);
constexpr QRect kOkRect(8, 62, 48, 23);
constexpr QRect kCancelRect(64, 62, 48, 23);
constexpr int kMargin = 10;
constexpr int kButtonGap = 8;
// The title is the dialog's only prompt: the window is made wide enough for it and for the
// buttons a title bar carries (about three line heights).
constexpr int kTitleBarButtonLines = 3;

// The number parsed from the field; it stays from one use of the dialog to the next.
float CustomGCF = 0.0f;

// Each button as wide as its text needs, the field across the dialog, and the dialog wide
// enough for its title.
void LayOut(ControlDialog* dialog, QPlainTextEdit* edit) {
    auto* ok = GetDlgItem<QPushButton>(dialog, IDOK);
    auto* cancel = GetDlgItem<QPushButton>(dialog, IDCANCEL);
    const QFontMetrics metrics(dialog->font());
    const int buttonWidth =
        std::max({kOkRect.width(), ok->sizeHint().width(), cancel->sizeHint().width()});
    const int buttonHeight = std::max(kOkRect.height(), ok->sizeHint().height());
    const int titleWidth = metrics.horizontalAdvance(QString::fromLatin1(kTitle)) +
                           kTitleBarButtonLines * metrics.height();
    const int width =
        std::max({kDialogSize.width(), 2 * buttonWidth + kButtonGap + 2 * kMargin, titleWidth});
    // One line of text inside the field's frame and margins.
    const int textMargins =
        2 * (edit->frameWidth() + static_cast<int>(edit->document()->documentMargin()));
    const int editHeight = std::max(kEditRect.height(), metrics.lineSpacing() + textMargins);
    edit->setGeometry(kMargin, kMargin, width - 2 * kMargin, editHeight);
    const int buttonsTop = kMargin + editHeight + kMargin;
    const int buttonsLeft = (width - 2 * buttonWidth - kButtonGap) / 2;
    ok->setGeometry(buttonsLeft, buttonsTop, buttonWidth, buttonHeight);
    cancel->setGeometry(buttonsLeft + buttonWidth + kButtonGap, buttonsTop, buttonWidth,
                        buttonHeight);
    dialog->setFixedSize(width,
                         std::max(kDialogSize.height(), buttonsTop + buttonHeight + kMargin));
}

}  // namespace

int GetUserGCF(WindowHandle parent, float* result) {
    if (result == nullptr) {
        return 0;
    }
    *result = 1.0f;
    auto* dialog = new ControlDialog(parent, kTitle, kDialogSize, GetGcfDlgProc);
    // Enter ends the entry as OK does.
    QPlainTextEdit* edit =
        dialog->AddNumberEdit(kGcfEditId, kEditRect, [dialog] { GetGcfDlgProc(dialog, IDOK); });
    dialog->AddOkCancel(kOkRect, kCancelRect);
    LayOut(dialog, edit);
    edit->setFocus();
    if (RunModalDialog(dialog, &GcfDlg) == 0) {
        return 0;
    }
    *result = CustomGCF;
    return 1;
}

void GetGcfDlgProc(WindowHandle dialog, int id) {
    if (id == IDOK) {
        if (TakeNumberField(GetDlgItem<QPlainTextEdit>(dialog, kGcfEditId), false, &CustomGCF)) {
            EndDialog(dialog, 1);
        }
    } else if (id == IDCANCEL) {
        EndDialog(dialog, 0);
    }
}
