/*
 * Advances simulated time by running scheduled events in order. Events are keyed by time plus a
 * sequence number, so events due at the same moment run in the order they were scheduled. Running
 * an event moves now forward to that event's time, and sleeps and report waits both run events up
 * to a deadline.
 */
#include "sim/VirtualClock.h"

namespace orvane::sim {

using transport::TransportTime;

VirtualClock::VirtualClock() : now_(TransportTime{} + std::chrono::hours(24 * 365)) {}

TransportTime VirtualClock::now()
{
    std::lock_guard lock(lock_);
    return now_;
}

void VirtualClock::schedule(TransportTime at, std::function<void()> event)
{
    std::lock_guard lock(lock_);
    events_.emplace(std::pair{at, nextSequence_++}, std::move(event));
}

std::optional<TransportTime> VirtualClock::nextEventTime()
{
    std::lock_guard lock(lock_);
    if (events_.empty()) {
        return std::nullopt;
    }
    return events_.begin()->first.first;
}

bool VirtualClock::runNextEventBy(TransportTime limit)
{
    std::function<void()> event;
    {
        std::lock_guard lock(lock_);
        if (events_.empty() || events_.begin()->first.first > limit) {
            return false;
        }
        // The event is taken out under the lock but run after the lock is released, so it can
        // schedule more events or read now.
        auto node = events_.extract(events_.begin());
        // An event scheduled in the past runs without moving now backwards.
        if (node.key().first > now_) {
            now_ = node.key().first;
        }
        event = std::move(node.mapped());
    }
    event();
    return true;
}

void VirtualClock::runUntil(TransportTime time)
{
    while (runNextEventBy(time)) {
    }
    std::lock_guard lock(lock_);
    if (time > now_) {
        now_ = time;
    }
}

void VirtualClock::sleepUntil(TransportTime deadline) { runUntil(deadline); }

bool VirtualClock::acquireUntil(transport::ReportSignal& signal, TransportTime deadline)
{
    // Time moves only as far as the event that makes a report available.
    while (true) {
        if (signal.tryAcquire()) {
            return true;
        }
        if (!runNextEventBy(deadline)) {
            break;
        }
    }
    runUntil(deadline);
    // One last check catches a report made available by the final events.
    return signal.tryAcquire();
}

}  // namespace orvane::sim
