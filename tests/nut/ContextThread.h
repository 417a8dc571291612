#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <functional>
#include <future>
#include <optional>
#include <thread>

namespace orvane::test {

// An io_context run by a thread of its own, as the service runs its
// sockets. `run` hands a job to that thread and returns once it has run.
class ContextThread {
public:
    ContextThread() { start(); }
    ~ContextThread() { stop(); }
    ContextThread(const ContextThread&) = delete;
    ContextThread& operator=(const ContextThread&) = delete;

    void start()
    {
        context.restart();
        guard_.emplace(context.get_executor());
        thread_ = std::thread([this] { context.run(); });
    }
    // Lets the context run out of work and joins its thread.
    void stop()
    {
        guard_.reset();
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    void run(const std::function<void()>& job)
    {
        std::promise<void> done;
        asio::post(context, [&] {
            job();
            done.set_value();
        });
        done.get_future().wait();
    }

    asio::io_context context;

private:
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
    std::thread thread_;
};

}  // namespace orvane::test
