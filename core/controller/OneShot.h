#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <functional>
#include <memory>
#include <mutex>

namespace orvane::controller {

// A one-time event that one coroutine on the controller's context awaits,
// set through its triggers.
//
// The waiting coroutine keeps the OneShot in its frame, and while it waits
// the OneShot keeps the coroutine: a cycle. It is broken when the last
// trigger goes without having been set (a timer coroutine or a job dropped
// as the context shuts down): the waiter is then dropped without being
// resumed, and asio unwinds the waiting coroutine's frames on the executor
// (or with the context) instead of leaking them.
//
// `Trigger::set` may be called from any thread; the waiter resumes on the
// executor. `wait` is called once, on the executor.
class OneShot {
    struct State {
        explicit State(asio::any_io_executor e) : executor(std::move(e)) {}
        std::mutex mutex;
        bool set = false;
        bool abandoned = false;
        asio::any_io_executor executor;
        std::move_only_function<void()> waiter;
    };

    // Alive while some trigger is; drops the waiter when it goes unset.
    struct Triggers {
        explicit Triggers(std::shared_ptr<State> s) : state(std::move(s)) {}
        Triggers(const Triggers&) = delete;
        Triggers& operator=(const Triggers&) = delete;
        std::shared_ptr<State> state;
        ~Triggers()
        {
            std::move_only_function<void()> dropped;
            std::lock_guard lock(state->mutex);
            state->abandoned = !state->set;
            dropped = std::move(state->waiter);
            // Destroyed after the lock is released.
        }
    };

public:
    class Trigger {
    public:
        void set() const
        {
            State& state = *triggers_->state;
            std::move_only_function<void()> waiter;
            {
                std::lock_guard lock(state.mutex);
                if (state.set) {
                    return;
                }
                state.set = true;
                waiter = std::move(state.waiter);
            }
            if (waiter) {
                asio::post(state.executor, std::move(waiter));
            }
        }

    private:
        friend class OneShot;
        explicit Trigger(std::shared_ptr<Triggers> triggers) : triggers_(std::move(triggers)) {}
        std::shared_ptr<Triggers> triggers_;
    };

    explicit OneShot(asio::any_io_executor executor) : state_(std::make_shared<State>(std::move(executor))) {}

    // Every trigger sets the same event.
    Trigger trigger()
    {
        std::shared_ptr<Triggers> triggers = triggers_.lock();
        if (!triggers) {
            triggers = std::make_shared<Triggers>(state_);
            triggers_ = triggers;
        }
        return Trigger(std::move(triggers));
    }

    // Not a coroutine itself, so that the initiation object is not a
    // temporary of a co_await expression (which g++ 12 destroys twice).
    asio::awaitable<void> wait() const
    {
        return asio::async_initiate<const asio::use_awaitable_t<>, void()>(
            [state = state_, alive = !triggers_.expired()](auto handler) {
                std::move_only_function<void()> waiter = [h = std::move(handler)]() mutable { std::move(h)(); };
                std::unique_lock lock(state->mutex);
                if (state->set) {
                    lock.unlock();
                    asio::post(state->executor, std::move(waiter));
                } else if (!state->abandoned && alive) {
                    state->waiter = std::move(waiter);
                }
                // Otherwise no trigger is left to set it: `waiter` is dropped
                // here, after the lock.
            },
            asio::use_awaitable);
    }

private:
    std::shared_ptr<State> state_;
    std::weak_ptr<Triggers> triggers_;
};

}  // namespace orvane::controller
