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
    bool earliest = false;
    {
        std::lock_guard guard(lock_);
        const auto placed = events_.emplace(std::pair{at, nextSequence_++}, std::move(event)).first;
        earliest = placed == events_.begin();
    }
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
        if (events_.empty()) {
            wake_.wait(guard);
            continue;
        }
        auto due = events_.begin()->first.first;
        if (std::chrono::steady_clock::now() < due) {
            wake_.wait_until(guard, due);
            continue;
        }
        auto event = std::move(events_.extract(events_.begin()).mapped());
        guard.unlock();
        event();
        guard.lock();
    }
}

}  // namespace orvane::sim
