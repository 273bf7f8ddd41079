#include "platform/Window.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <map>
#include <utility>

namespace {

struct TimerEntry {
    QTimer* Timer;
    TimerCallback Callback;
};

using TimerKey = std::pair<WindowHandle, uintptr_t>;

// Timers live on the GUI thread only; an entry leaves the map when its QTimer is destroyed,
// which happens at the latest with its window.
std::map<TimerKey, TimerEntry> Timers;

// Qt's event queue already orders a post before its delivery, but under locks of its own that a
// thread checker cannot see; this release/acquire pair states the same ordering in our code.
std::atomic<uint64_t> PostedHandoff{0};

uint32_t MillisecondsNow() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void OnTimerExpired(const TimerKey& key) {
    const auto found = Timers.find(key);
    if (found != Timers.end() && found->second.Callback != nullptr) {
        found->second.Callback(key.first, WM_TIMER, key.second, MillisecondsNow());
    }
}

}  // namespace

PostedMessageEvent::PostedMessageEvent(uint32_t message, uintptr_t wParam, intptr_t lParam)
    : QEvent(EventType()), Message(message), WParam(wParam), LParam(lParam) {}

QEvent::Type PostedMessageEvent::EventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

PostedMessageEvent* AsPostedMessage(QEvent* event) {
    PostedHandoff.load(std::memory_order_acquire);
    if (event == nullptr || event->type() != PostedMessageEvent::EventType()) {
        return nullptr;
    }
    auto* posted = static_cast<PostedMessageEvent*>(event);
    if (posted->delivery_ == PostedMessageEvent::Delivery::Pending) {
        posted->delivery_ = posted->Deliver() ? PostedMessageEvent::Delivery::Accepted
                                              : PostedMessageEvent::Delivery::Dropped;
    }
    return posted->delivery_ == PostedMessageEvent::Delivery::Accepted ? posted : nullptr;
}

QEvent::Type ArrivedEventType(const QEvent* event) {
    PostedHandoff.load(std::memory_order_acquire);
    return event->type();
}

bool PostMessageEvent(WindowHandle window, PostedMessageEvent* event) {
    if (window == nullptr) {
        delete event;
        return false;
    }
    PostedHandoff.fetch_add(1, std::memory_order_release);
    // postEvent takes ownership and is safe from any thread.
    QCoreApplication::postEvent(window, event);
    return true;
}

bool PostMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (window == nullptr) {
        return false;
    }
    return PostMessageEvent(window, new PostedMessageEvent(message, wParam, lParam));
}

void SetTimer(WindowHandle window, uintptr_t id, uint32_t periodMs, TimerCallback callback,
              TimerAccuracy accuracy) {
    if (window == nullptr) {
        return;
    }
    const TimerKey key{window, id};
    auto found = Timers.find(key);
    if (found == Timers.end()) {
        auto* timer = new QTimer(window);
        timer->setObjectName(QStringLiteral("timer %1").arg(id, 0, 16));  // for diagnostics
        QObject::connect(timer, &QTimer::timeout, timer, [key] { OnTimerExpired(key); });
        QObject::connect(timer, &QObject::destroyed, [key] { Timers.erase(key); });
        found = Timers.emplace(key, TimerEntry{timer, callback}).first;
    }
    found->second.Callback = callback;
    found->second.Timer->setTimerType(accuracy == TimerAccuracy::Precise ? Qt::PreciseTimer
                                                                         : Qt::CoarseTimer);
    // start() on a running timer starts its period afresh.
    found->second.Timer->start(static_cast<int>(std::min<uint32_t>(periodMs, INT_MAX)));
}

void KillTimer(WindowHandle window, uintptr_t id) {
    const auto found = Timers.find(TimerKey{window, id});
    if (found != Timers.end()) {
        // Stopped, not deleted: a callback may kill its own timer while Qt is still inside
        // the timer's signal.
        found->second.Timer->stop();
    }
}

bool IsTimerRunning(WindowHandle window, uintptr_t id) {
    const QTimer* timer = FindTimer(window, id);
    return timer != nullptr && timer->isActive();
}

const QTimer* FindTimer(WindowHandle window, uintptr_t id) {
    const auto found = Timers.find(TimerKey{window, id});
    return found != Timers.end() ? found->second.Timer : nullptr;
}

intptr_t FloatToLParam(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return static_cast<intptr_t>(bits);
}

float LParamToFloat(intptr_t lParam) {
    const auto bits = static_cast<uint32_t>(lParam);
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
