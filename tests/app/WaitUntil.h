#pragma once
// Pumps the Qt event loop until a condition holds. (Qt's QTRY_ macros report to Qt Test, not
// to GoogleTest: a test checks the condition itself after waiting.)

#include <QElapsedTimer>
#include <QTest>

constexpr int kDefaultWaitMs = 5000;

template <typename Condition>
bool WaitUntil(Condition condition, int timeoutMs = kDefaultWaitMs) {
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
