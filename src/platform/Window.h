#pragma once
// Posted window messages and per-window timers on top of Qt's event loop.
// A window handle names a QObject (normally a widget); a null handle names no window.

#include <QEvent>
#include <cstdint>

class QObject;
class QTimer;
using WindowHandle = QObject*;

// The event that carries a posted message to its window. Widgets hand it to their procedure.
class PostedMessageEvent : public QEvent {
  public:
    PostedMessageEvent(uint32_t message, uintptr_t wParam, intptr_t lParam);
    ~PostedMessageEvent() override = default;
    static QEvent::Type EventType();

    uint32_t Message;
    uintptr_t WParam;
    intptr_t LParam;

  protected:
    friend PostedMessageEvent* AsPostedMessage(QEvent* event);
    // Runs once, on the receiving window's thread, before the message reaches its procedure;
    // false drops the message. A poster that carries data by value stores it here.
    virtual bool Deliver() { return true; }

  private:
    enum class Delivery { Pending, Accepted, Dropped };
    Delivery delivery_ = Delivery::Pending;
};

// The posted message an event carries, or null for any other event and for a message its
// delivery step dropped. Receivers read the message through this: it runs the delivery step
// (once, however often it is asked) and makes everything the poster wrote before posting visible
// to the reader.
PostedMessageEvent* AsPostedMessage(QEvent* event);

// The type of an event a window may have been posted from another thread, for a filter that only
// looks at the type: read after the same handoff, so the poster's writes are visible.
QEvent::Type ArrivedEventType(const QEvent* event);

// Queues an event made by the caller (a PostedMessageEvent or a kind of it) for the window's
// thread; takes ownership. False (and the event deleted) for a null window.
bool PostMessageEvent(WindowHandle window, PostedMessageEvent* event);

// Queues the message for the window's thread; safe to call from any thread.
// Returns false (and posts nothing) for a null window.
bool PostMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Timer callback, called on the window's thread with the timer's id at every expiry.
using TimerCallback = void (*)(WindowHandle window, uint32_t message, uintptr_t id, uint32_t time);
constexpr uint32_t WM_TIMER = 0x0113;

// A coarse timer may fire up to 5 % of its period early or late (on whole seconds from 20 s on),
// which spares wake-ups; a precise one keeps to the millisecond and does not drift.
enum class TimerAccuracy { Coarse, Precise };

// One timer per (window, id). Starting a running timer restarts its period.
void SetTimer(WindowHandle window, uintptr_t id, uint32_t periodMs, TimerCallback callback,
              TimerAccuracy accuracy = TimerAccuracy::Coarse);
void KillTimer(WindowHandle window, uintptr_t id);
bool IsTimerRunning(WindowHandle window, uintptr_t id);
// The Qt timer behind (window, id), or null when it was never set.
const QTimer* FindTimer(WindowHandle window, uintptr_t id);

// Floats travel in lParam as their 32-bit pattern.
intptr_t FloatToLParam(float value);
float LParamToFloat(intptr_t lParam);
