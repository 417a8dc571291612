#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace orvane::test {

// Measures how long the UI thread's event loop goes without turning: a 1 ms
// timer notes the longest gap between two of its ticks. Work done on the UI
// thread (slots, queued results, painting) shows up as a gap; work on other
// threads does not. A figure to print, not to assert.
class UiStallProbe {
public:
    UiStallProbe()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            longestNs_ = std::max(longestNs_, now - lastNs_);
            lastNs_ = now;
        });
    }

    void start()
    {
        longestNs_ = 0;
        clock_.start();
        lastNs_ = 0;
        timer_.start();
    }
    void stop() { timer_.stop(); }
    double longestMs() const { return static_cast<double>(longestNs_) / 1e6; }

    // Runs `action` from the event loop and keeps the loop turning until
    // `done` says so (checked every tick) or `timeoutMs` passes, then for
    // `afterMs` more so that the repaints the results asked for are counted.
    static bool runInLoop(const std::function<void()>& action, const std::function<bool()>& done, int timeoutMs,
                          int afterMs = 300)
    {
        QEventLoop loop;
        QTimer poll;
        poll.setInterval(1);
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (done()) {
                poll.stop();
                QTimer::singleShot(afterMs, &loop, &QEventLoop::quit);
            }
        });
        QTimer::singleShot(0, &loop, [&] {
            action();
            poll.start();
        });
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
        return done();
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 lastNs_ = 0;
    qint64 longestNs_ = 0;
};

}  // namespace orvane::test
