// The production clock, worker and context, on real time with tiny or
// cancelled waits. Nothing here asserts on how long anything took.

#include "controller/ControllerClock.h"
#include "controller/ControllerContext.h"
#include "controller/OneShot.h"
#include "controller/Worker.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

using namespace orvane::controller;

namespace {

// Runs `make()` as a coroutine on the context and waits for its result.
template <class T, class Make>
T runOn(ControllerContext& context, Make make)
{
    // runAndWait only spawns the coroutine; the result arrives later through the promise, and
    // get() blocks until then, which keeps make and result alive for as long as the coroutine uses
    // them.
    std::promise<T> result;
    context.runAndWait([&] {
        asio::co_spawn(
            context.executor(),
            [&]() -> asio::awaitable<void> { result.set_value(co_await make()); }, asio::detached);
    });
    return result.get_future().get();
}

}  // namespace

TEST(ProductionSeamsTest, SleepEndsWhenItsTimePassesOrWhenCancelled)
{
    ControllerContext context;
    SystemControllerClock clock;

    // A 5 ms sleep runs out and reports true.
    EXPECT_TRUE(runOn<bool>(context, [&] { return clock.sleep(std::chrono::milliseconds(5)); }));

    // A ten-minute sleep cancelled right after it starts.
    CancelToken token;
    // The cancel comes from a second coroutine on the same executor, spawned before the long sleep
    // starts and woken 1 ms later, so the 10-minute sleep ends early and reports false.
    auto longSleep = [&]() -> asio::awaitable<bool> {
        auto cancelSoon = [&]() -> asio::awaitable<void> {
            co_await clock.sleep(std::chrono::milliseconds(1));
            token.cancel();
        };
        asio::co_spawn(co_await asio::this_coro::executor, cancelSoon(), asio::detached);
        co_return co_await clock.sleep(std::chrono::minutes(10), token);
    };
    EXPECT_FALSE(runOn<bool>(context, longSleep));

    // Already cancelled: returns at once.
    EXPECT_FALSE(runOn<bool>(context, [&] { return clock.sleep(std::chrono::minutes(10), token); }));
}

TEST(ProductionSeamsTest, WorkerRunsTheJobElsewhereAndResumesOnTheContext)
{
    ControllerContext context;
    ThreadWorker worker;
    std::thread::id jobThread;
    std::thread::id resumedOn;
    auto search = [&]() -> asio::awaitable<int> {
        auto job = [&] {
            jobThread = std::this_thread::get_id();
            return 42;
        };
        // The job runs on the worker's thread, and the coroutine then resumes on the context's
        // thread.
        const int value = co_await runOnWorker(worker, job);
        resumedOn = std::this_thread::get_id();
        co_return value;
    };
    EXPECT_EQ(runOn<int>(context, search), 42);
    std::thread::id contextThread;
    // The context's own thread, read by running a lambda on it, to compare both ids with.
    context.runAndWait([&] { contextThread = std::this_thread::get_id(); });
    EXPECT_NE(jobThread, contextThread);
    EXPECT_EQ(resumedOn, contextThread);
}

// A coroutine waiting on a OneShot keeps it, and it keeps the coroutine:
// when no trigger is left to set it, the waiter must be unwound, not leaked.
TEST(ProductionSeamsTest, OneShotResumesOnceSetAndUnwindsTheWaiterWhenNoTriggerIsLeft)
{
    enum class Then { setBeforeWait, setFromAnotherThread, dropTriggerUnset };
    const struct {
        const char* name;
        Then then;
        bool resumed;
    } cases[] = {
        {"set before the wait", Then::setBeforeWait, true},
        {"set from another thread while waiting", Then::setFromAnotherThread, true},
        {"last trigger dropped unset", Then::dropTriggerUnset, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        struct FrameEnd {
            bool* ended;
            ~FrameEnd() { *ended = true; }
        };
        // Each case runs on a fresh io_context driven by poll on this thread, so nothing runs
        // between the polls except what the case itself does.
        asio::io_context io;
        std::optional<OneShot::Trigger> trigger;
        bool resumed = false;
        bool frameEnded = false;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                FrameEnd end{&frameEnded};
                OneShot event(co_await asio::this_coro::executor);
                // The only trigger kept outside the coroutine; in the dropTriggerUnset case,
                // resetting it below leaves none to set the event.
                trigger.emplace(event.trigger());
                if (c.then == Then::setBeforeWait) {
                    trigger->set();
                }
                co_await event.wait();
                resumed = true;
            },
            asio::detached);
        // Runs every handler ready now, which takes the coroutine at least as far as its wait on
        // the event.
        io.poll();
        ASSERT_TRUE(trigger.has_value());
        if (c.then == Then::setFromAnotherThread) {
            EXPECT_FALSE(frameEnded);  // still waiting
            // The copy is set on another thread and joined before the next poll resumes the
            // waiter.
            std::thread([t = *trigger] { t.set(); }).join();
        } else if (c.then == Then::dropTriggerUnset) {
            EXPECT_FALSE(frameEnded);
        }
        trigger.reset();
        // restart is needed because poll left the context stopped when it ran out of work.
        io.restart();
        io.poll();
        EXPECT_EQ(resumed, c.resumed);
        // The frame ends in every case: normally after a set, or by unwinding when no trigger is
        // left, with resumed still false.
        EXPECT_TRUE(frameEnded);
    }
}
