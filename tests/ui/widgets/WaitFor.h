// Runs the event loop until a condition holds or the time is up, and says whether it held. The default
// time is far above what any road of the tests needs, so only a fault runs into it.
#pragma once

#include <QElapsedTimer>
#include <QTest>

#include <functional>

inline bool waitFor(const std::function<bool()>& done, int timeoutMs = 60000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        QTest::qWait(5);
    }
    return true;
}
