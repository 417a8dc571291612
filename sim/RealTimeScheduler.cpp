/*
 * Keeps pending events in a map ordered by time and then by a sequence number, so events due at
 * the same moment run in the order they were scheduled. schedule either runs a due event at once
 * on the caller's thread or stores it and wakes the worker, which sleeps until the earliest entry
 * is due. running_ keeps the two paths from running two events at once.
 */
#include "sim/RealTimeScheduler.h"

namespace orvane::sim {

RealTimeScheduler::RealTimeScheduler() : thread_([this] { run(); }) {}

RealTimeScheduler::~RealTimeScheduler()
{
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

transport::TransportClock& RealTimeScheduler::clock() { return transport::systemTransportClock(); }

void RealTimeScheduler::schedule(transport::TransportTime at, std::function<void()> event)
{
    std::unique_lock guard(lock_);
    // Stored events due at or before `at` must run first, so running this one inline would
    // overtake them.
    const bool nothingBefore = events_.empty() || at < events_.begin()->first.first;
    if (!stopping_ && !running_ && nothingBefore && at <= std::chrono::steady_clock::now()) {
        running_ = true;
        guard.unlock();
        event();
        guard.lock();
        running_ = false;
        // Events scheduled meanwhile waited for this one.
        if (!events_.empty()) {
            guard.unlock();
            wake_.notify_one();
        }
        return;
    }
    const auto placed = events_.emplace(std::pair{at, nextSequence_++}, std::move(event)).first;
    const bool earliest = placed == events_.begin();
    guard.unlock();
    // The thread sleeps until the earliest event: only a new earliest one
    // changes when it must wake (a reply's reports are scheduled together).
    if (earliest) {
        wake_.notify_one();
    }
}

void RealTimeScheduler::run()
{
    std::unique_lock guard(lock_);
    while (!stopping_) {
        // While an event runs inline on a scheduling thread, the worker waits here; schedule
        // notifies it afterwards if events remain.
        if (events_.empty() || running_) {
            wake_.wait(guard);
            continue;
        }
        auto due = events_.begin()->first.first;
        if (std::chrono::steady_clock::now() < due) {
            wake_.wait_until(guard, due);
            continue;
        }
        auto event = std::move(events_.extract(events_.begin()).mapped());
        running_ = true;
        guard.unlock();
        event();
        guard.lock();
        running_ = false;
    }
}

}  // namespace orvane::sim
