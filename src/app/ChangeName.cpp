#include "app/ChangeName.h"

#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTextCursor>
#include <algorithm>
#include <cstring>
#include <string>

#include "app/AppState.h"
#include "app/ControlWidgets.h"
#include "platform/Dialogs.h"

namespace {

constexpr const char* kTitle = "Change Display Name";
constexpr QSize kClientSize(300, 92);
constexpr QRect kNameRect(15, 15, 270, 26);
constexpr QRect kOkRect(60, 54, 80, 26);
constexpr QRect kCancelRect(160, 54, 80, 26);
constexpr char16_t kLastLatin1 = 0xFF;

// Working copy: the dialog edits it, the caller's name changes only after OK.
char NewName[kNewNameSize] = {};

void CopyName(const char* text, size_t length) {
    const size_t kept = std::min(length, sizeof NewName - 1);
    std::memcpy(NewName, text, kept);
    NewName[kept] = '\0';
}

bool IsLineBreak(char c) {
    return c == '\r' || c == '\n';
}

void ChangeNameDlgProc(WindowHandle dialog, int id) {
    if (id == IDOK) {
        EndDialog(dialog, 1);
    } else if (id == IDCANCEL) {
        EndDialog(dialog, 0);
    }
}

// The field holds only what is sent, so what the user sees is the name: a character the name
// cannot carry (it is sent one byte a character, as Latin-1) goes at once, and characters beyond
// the limit go, those just typed or pasted (before the caret) first.
void KeepNameSendable(QPlainTextEdit* edit) {
    QString text = edit->toPlainText();
    qsizetype caret = edit->textCursor().position();
    bool changed = false;
    for (qsizetype i = text.size() - 1; i >= 0; --i) {
        if (text[i].unicode() > kLastLatin1) {
            text.remove(i, 1);
            caret -= i < caret ? 1 : 0;
            changed = true;
        }
    }
    const auto isBreak = [](QChar c) { return c == u'\r' || c == u'\n'; };
    qsizetype excess = -kMaxDisplayNameChars;
    for (const QChar c : text) {
        excess += isBreak(c) ? 0 : 1;
    }
    if (excess <= 0 && !changed) {
        return;
    }
    for (qsizetype i = caret - 1; i >= 0 && excess > 0; --i) {
        if (!isBreak(text[i])) {
            text.remove(i, 1);
            --caret;
            --excess;
        }
    }
    for (qsizetype i = text.size() - 1; i >= 0 && excess > 0; --i) {
        if (!isBreak(text[i])) {
            text.remove(i, 1);
            --excess;
        }
    }
    const QSignalBlocker blocker(edit);
    edit->setPlainText(text);
    QTextCursor cursor = edit->textCursor();
    cursor.setPosition(static_cast<int>(caret));
    edit->setTextCursor(cursor);
}

// Takes the field's text as the name. A line break is Enter: every break from the first one
// on goes (the characters typed after it stay) and the dialog closes as with OK. The break is
// looked for in the whole text, so Enter still works after more than 63 characters.
void OnNameChanged(WindowHandle dialog, QPlainTextEdit* edit) {
    KeepNameSendable(edit);
    // One byte a character, so that the 63 characters are 63 bytes.
    std::string text = edit->toPlainText().toLatin1().toStdString();
    const auto enter = std::find_if(text.begin(), text.end(), IsLineBreak);
    const bool entered = enter != text.end();
    text.erase(std::remove_if(enter, text.end(), IsLineBreak), text.end());
    CopyName(text.data(), std::min(text.size(), static_cast<size_t>(kMaxDisplayNameChars)));
    if (entered) {
        ChangeNameDlgProc(dialog, IDOK);
    }
}

}  // namespace

int ChangeDisplayName(WindowHandle parent, char* name, size_t nameSize) {
    if (name == nullptr || nameSize == 0 || ChangeNameDlg != nullptr) {
        return 0;
    }
    // The current name up to its first line break, cut to what the field holds.
    const char* lineEnd = std::find_if(name, name + strnlen(name, nameSize), IsLineBreak);
    CopyName(name, std::min(static_cast<size_t>(lineEnd - name),
                            static_cast<size_t>(kMaxDisplayNameChars)));

    auto* dialog = new ControlDialog(parent, kTitle, kClientSize, ChangeNameDlgProc);
    QPlainTextEdit* nameEdit = dialog->AddEdit(IDC_DISPLAY_NAME, kNameRect);
    dialog->AddOkCancel(kOkRect, kCancelRect);
    SetEditText(nameEdit, NewName);
    QObject::connect(nameEdit, &QPlainTextEdit::textChanged, dialog,
                     [dialog, nameEdit] { OnNameChanged(dialog, nameEdit); });
    nameEdit->setFocus();

    if (RunModalDialog(dialog, &ChangeNameDlg) != 1) {
        return 0;
    }
    const size_t kept = std::min(std::strlen(NewName), nameSize - 1);
    std::memcpy(name, NewName, kept);
    name[kept] = '\0';
    return 1;
}
