// Test programs that drive widgets, timers or posted messages need an application object.
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <algorithm>
#include <optional>
#include <chrono>
#include <clocale>

#include "EventHandlingWatch.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t LongestHandlingMs = 0;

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
        if (depth_++ == 0) {
            segmentStart_ = Clock::now();
        }
        const bool handled = QApplication::notify(receiver, event);
        if (--depth_ == 0) {
            CloseSegment();
        }
        return handled;
    }

  private:
    void CloseSegment() {
        if (segmentStart_) {
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  Clock::now() - *segmentStart_)
                                  .count();
            LongestHandlingMs = std::max<int64_t>(LongestHandlingMs, took);
            segmentStart_.reset();
        }
    }

    int depth_ = 0;
    std::optional<Clock::time_point> segmentStart_;
};

}  // namespace

int64_t LongestEventHandlingMs() {
    return LongestHandlingMs;
}

void ResetEventHandlingWatch() {
    LongestHandlingMs = 0;
}

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen"
                                                                      : qgetenv("QT_QPA_PLATFORM"));
    TimedApplication application(argc, argv);
    std::setlocale(LC_NUMERIC, "C");  // as the program does: numbers always with a point
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
