#pragma once
// Test helpers for the command window and the tuning dialogs: a stand-in for the main window
// that records what is posted to it, control lookup by id, and screenshots on request.

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPixmap>
#include <QSlider>
#include <QString>
#include <QTest>
#include <QWidget>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/Messages.h"
#include "platform/Window.h"

struct PostedToMain {
    uint32_t Message;
    intptr_t LParam;
    std::string Text;  // for MSG_USER_COMMAND: the command as it read when delivered
};

// The main window as the tuning windows see it: a widget that receives posted messages.
class MainWindowStandIn : public QWidget {
  public:
    std::vector<PostedToMain> Posted;
    std::function<void(const PostedToMain&)> OnMessage;

    bool event(QEvent* event) override {
        const PostedMessageEvent* posted = AsPostedMessage(event);
        if (posted == nullptr) {
            return QWidget::event(event);
        }
        PostedToMain message{posted->Message, posted->LParam, {}};
        if (posted->Message == MSG_USER_COMMAND) {
            message.Text = reinterpret_cast<const char*>(posted->LParam);
        }
        Posted.push_back(message);
        if (OnMessage) {
            OnMessage(message);
        }
        return true;
    }

    std::vector<PostedToMain> Of(uint32_t message) const {
        std::vector<PostedToMain> found;
        for (const PostedToMain& m : Posted) {
            if (m.Message == message) {
                found.push_back(m);
            }
        }
        return found;
    }
};

// Delivers everything posted so far (and deferred deletions).
inline void Pump() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

template <typename Condition>
bool PumpUntil(Condition condition, int timeoutMs = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        QTest::qWait(5);
    }
    return true;
}

// Moves a tuning slider's handle to the position (0 at the top), as dragging it does.
inline void SetSliderPositionAsDragged(QSlider* slider, int position) {
    slider->setSliderPosition(slider->maximum() + slider->minimum() - position);
}

template <typename T>
T* Control(WindowHandle window, int id) {
    return window == nullptr ? nullptr : window->findChild<T*>(QString::number(id));
}

// Writes the widget's picture to $K740_SHOT_DIR/<name>.png when that variable is set.
inline void SaveShot(QWidget* widget, const char* name) {
    const char* dir = std::getenv("K740_SHOT_DIR");
    if (dir == nullptr || widget == nullptr) {
        return;
    }
    QCoreApplication::processEvents();
    widget->grab().save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
}
