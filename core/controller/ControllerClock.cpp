/*
 * Provides the production clock: the system and steady clocks for reading time, and a cancellable
 * asio steady timer for sleeping.
 */
#include "controller/ControllerClock.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace orvane::controller {

TimePoint SystemControllerClock::now() { return std::chrono::system_clock::now(); }

SteadyTimePoint SystemControllerClock::steadyNow() { return std::chrono::steady_clock::now(); }

asio::awaitable<bool> SystemControllerClock::sleep(Duration duration, CancelToken token)
{
    if (token.cancelled()) {
        co_return false;
    }
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    // Cancelling the timer ends async_wait with an error. The handler refers to this frame's
    // timer, so it is cleared right after the wait, before the frame can end.
    token.setWake([&timer] { timer.cancel(); });
    auto [error] = co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    token.setWake(nullptr);
    // A cancel that lands after the timer already fired still reports false.
    co_return !error && !token.cancelled();
}

}  // namespace orvane::controller
