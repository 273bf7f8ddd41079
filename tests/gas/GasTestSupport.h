#pragma once
// Shared helpers of the gas tests: driving modal dialogs from inside their loop, taking the
// requests a function queued, and answering them the way the worker stores answers.

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "worker/SerialCmdQ.h"

namespace gastest {

constexpr int kPollMs = 10;
constexpr int kMaxPolls = 1000;

// Runs `drive` on the visible dialog titled `title` once it shows (inside its modal loop). The
// polling stops with `context`, so a dialog that never showed leaves nothing behind.
inline void WhenDialogShows(QObject* context, const QString& title,
                            std::function<void(QDialog*)> drive, int polls = 0) {
    QTimer::singleShot(kPollMs, context, [context, title, drive, polls] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(widget);
            if (dialog != nullptr && dialog->isVisible() && dialog->windowTitle() == title) {
                drive(dialog);
                return;
            }
        }
        if (polls < kMaxPolls) {
            WhenDialogShows(context, title, drive, polls + 1);
        }
    });
}

template <typename Control>
Control* Item(QWidget* dialog, int id) {
    return dialog->findChild<Control*>(QString::number(id));
}

inline void Press(QWidget* dialog, int id) {
    Item<QPushButton>(dialog, id)->click();
}

// The user picks a row of a drop-down list.
inline void Choose(QWidget* dialog, int id, int row) {
    QComboBox* list = Item<QComboBox>(dialog, id);
    list->setCurrentIndex(row);
    emit list->activated(row);
}

inline std::vector<std::string> Lines(QListWidget* list) {
    std::vector<std::string> lines;
    for (int i = 0; i < list->count(); ++i) {
        lines.push_back(list->item(i)->text().toStdString());
    }
    return lines;
}

// Saves the dialog's picture when K740_SHOT_DIR names a directory.
inline void Screenshot(QWidget* dialog, const char* name) {
    const char* directory = std::getenv("K740_SHOT_DIR");
    if (directory != nullptr && directory[0] != '\0') {
        dialog->grab().save(QString::fromUtf8(directory) + "/" + QString::fromLatin1(name));
    }
}

struct Request {
    uint32_t Kind;
    std::string Command;
    uint32_t Reply;
    uint32_t Format;
    void* Destination;
    uint32_t Size;
};

// Takes every queued request, in order.
inline std::vector<Request> Drain() {
    std::vector<Request> requests;
    ThreadMsg taken;
    while (DequeueThreadMsg(&taken) != 0) {
        const ReplyBinding* binding = FindReplyBinding(taken.Id);
        requests.push_back({taken.Kind, taken.Command, taken.ReplyMessage, binding->Format,
                            binding->Destination, binding->Capacity});
    }
    return requests;
}

inline std::vector<std::string> Commands(const std::vector<Request>& requests) {
    std::vector<std::string> commands;
    for (const Request& request : requests) {
        commands.push_back(request.Command);
    }
    return commands;
}

// Stores an answer as the worker does: text copied within the capacity, a float parsed.
inline void Answer(const Request& request, const std::string& text) {
    if (request.Format == FMT_TEXT) {
        const size_t kept = std::min<size_t>(text.size(), request.Size - 1);
        std::memcpy(request.Destination, text.data(), kept);
        static_cast<char*>(request.Destination)[kept] = '\0';
    } else if (request.Format == FMT_FLOAT) {
        *static_cast<float*>(request.Destination) = std::strtof(text.c_str(), nullptr);
    }
}

}  // namespace gastest
