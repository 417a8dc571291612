/*
 * Drives controller code on simulated time. The controller clock's wall and steady readings come
 * from the virtual clock, and sleeps become scheduled virtual events. The harness loop alternates
 * between running ready handlers on the io_context and advancing the virtual clock to its next
 * event.
 */
#include "VirtualHarness.h"

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>

namespace orvane::controller::testing {

using namespace std::chrono;

VirtualControllerClock::VirtualControllerClock(sim::VirtualClock& sim, TimePoint origin)
    : sim_(sim), simStart_(sim.now()), origin_(origin)
{
}

TimePoint VirtualControllerClock::defaultOrigin() { return TimePoint{sys_days{2026y / January / 5} + hours{10}}; }

TimePoint VirtualControllerClock::now()
{
    // Wall time is the origin plus the virtual time elapsed since construction plus all jumps;
    // e.g. 90 s elapsed and a jump of -60 s gives origin + 30 s.
    return origin_ + duration_cast<system_clock::duration>(sim_.now() - simStart_ + wallJumps_);
}

SteadyTimePoint VirtualControllerClock::steadyNow() { return sim_.now(); }

asio::awaitable<bool> VirtualControllerClock::sleep(Duration duration, CancelToken token)
{
    // An already cancelled token returns false without scheduling anything.
    if (token.cancelled()) {
        co_return false;
    }
    // The pending wake-up owns the waiting coroutine; the coroutine holds
    // only the outcome, so a wait that never ends leaves no cycle behind.
    struct State {
        bool finished = false;
        std::shared_ptr<bool> cancelled = std::make_shared<bool>(false);
        std::move_only_function<void()> resume;
    };
    auto state = std::make_shared<State>();
    const std::shared_ptr<bool> cancelled = state->cancelled;
    auto executor = co_await asio::this_coro::executor;
    // The timer and the cancel wake can both fire; `finished` lets only the first one resume.
    // Posting the resume lets the coroutine continue on the context rather than inside the
    // simulator's callback.
    auto finish = [weak = std::weak_ptr<State>(state), executor](bool byCancel) {
        auto s = weak.lock();
        if (!s || s->finished) {
            return;
        }
        s->finished = true;
        *s->cancelled = byCancel;
        asio::post(executor, std::move(s->resume));
    };
    auto initiate = [&](auto handler) {
        state->resume = [h = std::move(handler)]() mutable { std::move(h)(); };
        sim_.schedule(sim_.now() + std::max(duration, Duration::zero()), [state, finish] { finish(false); });
        token.setWake([finish] { finish(true); });
        // Dropping the local reference leaves the scheduled event as the only strong owner of the
        // state.
        state.reset();
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(initiate, asio::use_awaitable);
    token.setWake(nullptr);
    co_return !*cancelled;
}

asio::awaitable<void> InlineWorker::run(std::function<void()> job)
{
    job();
    co_return;
}

void VirtualHarness::runFor(Duration duration)
{
    const auto limit = simClock.now() + duration;
    // This stops before any event past the limit, so the next line moves time to exactly the
    // limit, even when no events are pending.
    runUntil([] { return false; }, duration);
    simClock.runUntil(limit);
}

bool VirtualHarness::runUntil(const std::function<bool()>& done, Duration limit)
{
    const auto end = simClock.now() + limit;
    while (true) {
        // Once a poll runs out of work the context counts as stopped, and it must be restarted
        // before it can poll again.
        context.restart();
        context.poll();
        if (done()) {
            return true;
        }
        const auto next = simClock.nextEventTime();
        if (!next || *next > end) {
            return false;
        }
        simClock.runUntil(*next);
    }
}

}  // namespace orvane::controller::testing
