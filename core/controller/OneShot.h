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

// A one-time event that one coroutine on the controller's context awaits.
// `set` may be called from any thread; the waiter resumes on `executor`.
class OneShot {
public:
    explicit OneShot(asio::any_io_executor executor)
        : state_(std::make_shared<State>()), executor_(std::move(executor))
    {
    }

    void set() const
    {
        std::move_only_function<void()> waiter;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->set) {
                return;
            }
            state_->set = true;
            waiter = std::move(state_->waiter);
        }
        if (waiter) {
            asio::post(executor_, std::move(waiter));
        }
    }

    // Not a coroutine itself, so that the initiation object is not a
    // temporary of a co_await expression (which g++ 12 destroys twice).
    asio::awaitable<void> wait() const
    {
        return asio::async_initiate<const asio::use_awaitable_t<>, void()>(
            [state = state_, executor = executor_](auto handler) {
                std::unique_lock lock(state->mutex);
                if (state->set) {
                    lock.unlock();
                    asio::post(executor, std::move(handler));
                    return;
                }
                state->waiter = [h = std::move(handler)]() mutable { std::move(h)(); };
            },
            asio::use_awaitable);
    }

private:
    struct State {
        std::mutex mutex;
        bool set = false;
        std::move_only_function<void()> waiter;
    };
    std::shared_ptr<State> state_;
    asio::any_io_executor executor_;
};

}  // namespace orvane::controller
