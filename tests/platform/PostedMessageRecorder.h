#pragma once
// Test helper: a window stand-in that records every posted message it receives. The program
// is built with the QT option of k740_add_test, which provides the Qt application.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "platform/Window.h"

struct RecordedMessage {
    uint32_t Message;
    uintptr_t WParam;
    intptr_t LParam;
};

class PostedMessageRecorder : public QObject {
  public:
    std::vector<RecordedMessage> Messages;
    // Called as each message is received, as a window procedure would be.
    std::function<void(uint32_t message)> OnMessage;

    bool event(QEvent* event) override {
        if (const PostedMessageEvent* posted = AsPostedMessage(event)) {
            Messages.push_back({posted->Message, posted->WParam, posted->LParam});
            if (OnMessage) {
                OnMessage(posted->Message);
            }
            return true;
        }
        return QObject::event(event);
    }

    int Count(uint32_t message) const {
        int count = 0;
        for (const RecordedMessage& m : Messages) {
            count += m.Message == message ? 1 : 0;
        }
        return count;
    }

    // Pumps the event loop until `count` messages of that number have arrived or the timeout
    // passed; true when they arrived. The default is generous: a connection search on a machine
    // busy with other work can take several times its usual few seconds.
    bool WaitFor(uint32_t message, int count = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        QElapsedTimer clock;
        clock.start();
        while (Count(message) < count) {
            if (clock.elapsed() > timeout.count()) {
                return false;
            }
            PumpOnce();
        }
        return true;
    }

    // Pumps the event loop for a while, collecting whatever arrives.
    void PumpFor(std::chrono::milliseconds duration) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < duration.count()) {
            PumpOnce();
        }
    }

  private:
    static void PumpOnce() {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};
