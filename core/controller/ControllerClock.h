#pragma once

#include "controller/CancelToken.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>

namespace orvane::controller {

// Wall-clock time: history timestamps, schedules, what is shown. The user
// or the time service may set it forward or back at any moment.
using TimePoint = std::chrono::system_clock::time_point;
// Monotonic time: every interval (delays, graces, streaks, deadlines,
// spacing) is measured on it, so that setting the wall clock changes none.
using SteadyTimePoint = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

constexpr Duration seconds(double s)
{
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

inline double secondsBetween(TimePoint from, TimePoint to)
{
    return std::chrono::duration<double>(to - from).count();
}

inline double secondsBetween(SteadyTimePoint from, SteadyTimePoint to)
{
    return std::chrono::duration<double>(to - from).count();
}

// The only way the controller reads the time or waits. Production uses the
// system and steady clocks and asio steady timers; tests drive a virtual
// clock as a discrete-event simulation and may set its wall clock apart
// from its steady clock.
//
// Threads: called from coroutines on the controller's context only. The
// clock outlives the controller and every wait under way.
class ControllerClock {
public:
    virtual ~ControllerClock() = default;

    // Wall-clock time (history rows and schedules use it).
    virtual TimePoint now() = 0;
    // Monotonic time for intervals; sleeps run on this clock.
    virtual SteadyTimePoint steadyNow() = 0;

    // Suspends the calling coroutine for `duration` (a zero or negative
    // duration still lets other work run first). Ends early when `token` is
    // cancelled, and at once if it already is. True when the whole time
    // passed.
    virtual asio::awaitable<bool> sleep(Duration duration, CancelToken token) = 0;

    asio::awaitable<bool> sleep(Duration duration) { return sleep(duration, CancelToken{}); }
};

// The system clock and steady timers on the awaiting coroutine's executor.
class SystemControllerClock final : public ControllerClock {
public:
    TimePoint now() override;
    SteadyTimePoint steadyNow() override;
    asio::awaitable<bool> sleep(Duration duration, CancelToken token) override;
    using ControllerClock::sleep;
};

}  // namespace orvane::controller
