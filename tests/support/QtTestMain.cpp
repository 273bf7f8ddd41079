// Test programs that drive widgets, timers or posted messages need an application object.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <ctime>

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

// A moment of the GUI thread: the wall clock, its own CPU time and how often it has given up the
// processor of its own accord (waited).
struct ThreadMoment {
    Clock::time_point Wall;
    int64_t CpuNs = 0;
    long Waits = 0;

    static ThreadMoment Now() {
        ThreadMoment moment;
        moment.Wall = Clock::now();
        timespec cpu{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        moment.CpuNs = static_cast<int64_t>(cpu.tv_sec) * 1000000000 + cpu.tv_nsec;
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        moment.Waits = usage.ru_nvcsw;
        return moment;
    }
};

// Time inside a handler, in segments: a modal dialog's own event loop waiting for the user is
// not a stall, so a wait inside a handler closes the segment and waking from it opens the next.
// A segment that waited for something counts whole; one that never waited counts only its CPU
// time, since the rest was the machine running other programs, not this one keeping the user
// waiting.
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
                segmentStart_ = ThreadMoment::Now();
            }
        });
    }

    bool notify(QObject* receiver, QEvent* event) override {
        if (QThread::currentThread() != thread()) {
            return QApplication::notify(receiver, event);  // only the GUI thread is watched
        }
        if (depth_++ == 0) {
            segmentStart_ = ThreadMoment::Now();
            // The receiver may be gone afterwards. The event is read only once it has been
            // handled: an event posted from another thread is ours to read only after its
            // receiver has taken it.
            handling_ = receiver->metaObject()->className();
            if (!receiver->objectName().isEmpty()) {
                handling_ += " '" + receiver->objectName().toStdString() + "'";
            }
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
            const ThreadMoment end = ThreadMoment::Now();
            const int64_t took = end.Waits != segmentStart_->Waits
                                     ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                           end.Wall - segmentStart_->Wall)
                                           .count()
                                     : (end.CpuNs - segmentStart_->CpuNs) / 1000000;
            if (took > LongestHandlingMs) {
                LongestHandlingMs = took;
                LongestHandlingWhat = handling_;
            }
            segmentStart_.reset();
        }
    }

    int depth_ = 0;
    std::optional<ThreadMoment> segmentStart_;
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
