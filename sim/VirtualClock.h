#pragma once

#include "transport/TransportClock.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace orvane::sim {

// Runs timed work for the simulated devices: report deliveries, unplugging
// at a chosen moment. VirtualClock in tests, RealTimeScheduler in the demo.
class Scheduler {
public:
    virtual ~Scheduler() = default;
    virtual transport::TransportClock& clock() = 0;
    // Runs `event` at `at` (at once if that has passed), in time order; events
    // with the same time run in the order they were scheduled.
    virtual void schedule(transport::TransportTime at, std::function<void()> event) = 0;
};

// Simulated time as a discrete-event simulation: nothing happens between
// events, so hours of UPS behaviour take milliseconds. A blocking wait on
// this clock runs the events due before its deadline and then moves "now"
// to the moment the wait ends.
//
// Threads: any thread may read now() and schedule; time is advanced by one
// thread at a time (the test, or the controller's virtual harness). Events
// run on the advancing thread with no lock held.
class VirtualClock final : public transport::TransportClock, public Scheduler {
public:
    // Starts at an arbitrary fixed point far from the epoch.
    VirtualClock();

    transport::TransportTime now() override;
    void sleepUntil(transport::TransportTime deadline) override;
    bool acquireUntil(transport::ReportSignal& signal, transport::TransportTime deadline) override;

    transport::TransportClock& clock() override { return *this; }
    void schedule(transport::TransportTime at, std::function<void()> event) override;

    // Runs every event due up to `time`, then sets now to `time` (never
    // backwards).
    void runUntil(transport::TransportTime time);
    void advanceBy(transport::TransportDuration duration) { runUntil(now() + duration); }
    std::optional<transport::TransportTime> nextEventTime();

private:
    // Runs the earliest event if it is due by `limit`; false if there is none.
    bool runNextEventBy(transport::TransportTime limit);

    std::mutex lock_;
    transport::TransportTime now_;
    uint64_t nextSequence_ = 0;
    std::map<std::pair<transport::TransportTime, uint64_t>, std::function<void()>> events_;
};

}  // namespace orvane::sim
