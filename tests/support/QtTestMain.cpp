// Test programs that drive widgets, timers or posted messages need an application object.
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <clocale>
#include <optional>
#include <string>

#include "EventHandlingWatch.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t LongestHandlingMs = 0;
std::string LongestHandlingWhat;

// Time inside a handler, in segments: a modal dialog's own event loop waiting for the user is
// not a stall, so a wait inside a handler closes the segment and waking from it opens the next.
class TimedApplication : public QApplication {
  public:
    TimedApplication(int& argc, char** argv) : QApplication(argc, argv) {
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
            if (depth_ > 0) {
                CloseSegment();
            }
        });
        connect(dispatcher, &QAbstractEventDispatcher::awake, this, [this] {
            if (depth_ > 0) {
                segmentStart_ = Clock::now();
            }
        });
    }

    bool notify(QObject* receiver, QEvent* event) override {
        if (QThread::currentThread() != thread()) {
            return QApplication::notify(receiver, event);  // only the GUI thread is watched
        }
        if (depth_++ == 0) {
            segmentStart_ = Clock::now();
            // The receiver may be gone afterwards. The event is read only once it has been
            // handled: an event posted from another thread is ours to read only after its
            // receiver has taken it.
            handling_ = receiver->metaObject()->className();
        }
        const bool handled = QApplication::notify(receiver, event);
        if (--depth_ == 0) {
            handling_ += " event " + std::to_string(static_cast<int>(event->type()));
            CloseSegment();
        }
        return handled;
    }

  private:
    void CloseSegment() {
        if (segmentStart_) {
            const auto took =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *segmentStart_)
                    .count();
            if (took > LongestHandlingMs) {
                LongestHandlingMs = took;
                LongestHandlingWhat = handling_;
            }
            segmentStart_.reset();
        }
    }

    int depth_ = 0;
    std::optional<Clock::time_point> segmentStart_;
    std::string handling_;
};

}  // namespace

int64_t LongestEventHandlingMs() {
    return LongestHandlingMs;
}

std::string LongestEventHandlingWhat() {
    return LongestHandlingWhat;
}

void ResetEventHandlingWatch() {
    LongestHandlingMs = 0;
    LongestHandlingWhat.clear();
}

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    TimedApplication application(argc, argv);
    std::setlocale(LC_NUMERIC, "C");  // as the program does: numbers always with a point
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
