#pragma once

// Runs the controller on virtual time: a discrete-event simulation on the
// transports' virtual clock. Ready handlers run first; when none is left,
// time jumps to the earliest pending event (a controller sleep, a simulated
// device event). Blocking transport calls that wait on the same clock move
// time forward by their simulated duration.

#include "controller/ControllerClock.h"
#include "controller/Worker.h"
#include "sim/VirtualClock.h"

#include <asio/io_context.hpp>

#include <functional>

namespace orvane::controller::testing {

// Controller time on the transports' virtual clock, with a fixed wall-clock
// origin so that test times are readable.
class VirtualControllerClock final : public ControllerClock {
public:
    explicit VirtualControllerClock(sim::VirtualClock& sim);

    TimePoint now() override;
    asio::awaitable<bool> sleep(Duration duration, CancelToken token) override;
    using ControllerClock::sleep;

    // Monday 2026-01-05 10:00:00 UTC.
    static TimePoint origin();

private:
    sim::VirtualClock& sim_;
    transport::TransportTime simStart_;
};

// Runs the search on the context thread; its simulated blocking moves time.
class InlineWorker final : public Worker {
public:
    asio::awaitable<void> run(std::function<void()> job) override;
};

class VirtualHarness {
public:
    VirtualHarness() : clock(simClock) {}

    asio::io_context context;
    sim::VirtualClock simClock;
    VirtualControllerClock clock;
    InlineWorker worker;

    // Seconds of virtual time since the harness was made.
    double elapsed() { return secondsBetween(VirtualControllerClock::origin(), clock.now()); }

    void runFor(Duration duration);
    // Runs until `done` holds (checked whenever the context is idle) or
    // `limit` of virtual time has passed. True when `done` held.
    bool runUntil(const std::function<bool()>& done, Duration limit);
};

}  // namespace orvane::controller::testing
