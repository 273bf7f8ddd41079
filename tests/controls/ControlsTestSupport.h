#pragma once
// Helpers for driving the setpoint and flow-averaging windows and the settings dialogs on real
// widgets: running code inside a modal loop, finding controls by id, typing, screenshots.

#include <QApplication>
#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <functional>
#include <string>

#include "app/ControlWidgets.h"
#include "platform/Window.h"

constexpr int kModalPollMs = 10;
constexpr int kModalMaxPolls = 500;

// Runs `drive` on the dialog named by *handle once it is open and shown (the call that opens
// it blocks in its modal loop meanwhile). A driver that fails a check must still end the
// dialog; if the dialog never opens nothing runs and the caller's call is what blocks.
inline void WhenOpen(WindowHandle* handle, std::function<void(QDialog*)> drive, int polls = 0) {
    QTimer::singleShot(kModalPollMs, [handle, drive, polls] {
        auto* dialog = qobject_cast<QDialog*>(*handle);
        if (dialog != nullptr && dialog->isVisible()) {
            drive(dialog);
        } else if (polls < kModalMaxPolls) {
            WhenOpen(handle, drive, polls + 1);
        }
    });
}

// Runs `drive` on the next modal dialog that is not known by a handle, once it shows.
inline void WhenModalShows(std::function<void(QDialog*)> drive, int polls = 0) {
    QTimer::singleShot(kModalPollMs, [drive, polls] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog != nullptr && dialog->isVisible()) {
            drive(dialog);
        } else if (polls < kModalMaxPolls) {
            WhenModalShows(drive, polls + 1);
        }
    });
}

template <typename Control = QWidget>
Control* Item(WindowHandle window, int id) {
    return GetDlgItem<Control>(window, id);
}

inline QPlainTextEdit* Edit(WindowHandle window, int id) {
    return Item<QPlainTextEdit>(window, id);
}

inline std::string TextOf(const QPlainTextEdit* edit) {
    return edit->toPlainText().toStdString();
}

inline void Press(WindowHandle window, int id) {
    Item<QPushButton>(window, id)->click();
}

// Replaces the field's text by typing, as a user who selected it all would.
inline void TypeOver(QPlainTextEdit* edit, const char* text) {
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, QString::fromLatin1(text));
}

inline void PressEnter(QWidget* widget) {
    QTest::keyClick(widget, Qt::Key_Return);
}

// Saves a picture of the window as <K740_SHOT_DIR>/<name>.png when that variable is set.
inline void Screenshot(QWidget* window, const char* name) {
    const char* directory = std::getenv("K740_SHOT_DIR");
    if (directory == nullptr || *directory == '\0' || window == nullptr) {
        return;
    }
    QApplication::processEvents();
    window->grab().save(QString::fromLocal8Bit(directory) + "/" + name + ".png");
}
