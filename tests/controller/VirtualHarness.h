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

// Controller time on the transports' virtual clock: the steady clock is the
// virtual clock itself; the wall clock starts at a fixed origin so that test
// times are readable, runs with it, and can be set forward or back apart
// from it, as a user or a time service sets a real one.
class VirtualControllerClock final : public ControllerClock {
public:
    explicit VirtualControllerClock(sim::VirtualClock& sim, TimePoint origin = defaultOrigin());

    TimePoint now() override;
    SteadyTimePoint steadyNow() override;
    asio::awaitable<bool> sleep(Duration duration, CancelToken token) override;
    using ControllerClock::sleep;

    // Moves the wall clock by `jump` (negative: back); steady time and every
    // pending sleep are untouched.
    void setWallClockBy(Duration jump) { wallJumps_ += jump; }

    // Monday 2026-01-05 10:00:00 UTC.
    static TimePoint defaultOrigin();
    // The wall-clock time when the harness was made.
    TimePoint origin() const { return origin_; }
    // The steady time when the harness was made.
    SteadyTimePoint steadyOrigin() const { return simStart_; }

private:
    sim::VirtualClock& sim_;
    transport::TransportTime simStart_;
    TimePoint origin_;
    Duration wallJumps_{};
};

// Runs the search on the context thread; its simulated blocking moves time.
class InlineWorker final : public Worker {
public:
    asio::awaitable<void> run(std::function<void()> job) override;
};

class VirtualHarness {
public:
    explicit VirtualHarness(TimePoint origin = VirtualControllerClock::defaultOrigin()) : clock(simClock, origin) {}

    asio::io_context context;
    sim::VirtualClock simClock;
    VirtualControllerClock clock;
    InlineWorker worker;

    // Seconds of steady virtual time since the harness was made.
    double elapsed() { return secondsBetween(clock.steadyOrigin(), clock.steadyNow()); }

    void runFor(Duration duration);
    // Runs until `done` holds (checked whenever the context is idle) or
    // `limit` of virtual time has passed. True when `done` held.
    bool runUntil(const std::function<bool()>& done, Duration limit);
};

}  // namespace orvane::controller::testing
