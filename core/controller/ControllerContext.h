#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <functional>
#include <thread>

namespace orvane::controller {

// The controller's serial context in production: one io_context run by one
// thread for the life of this object. Everything posted to `executor()`
// runs on that thread, one handler at a time.
class ControllerContext {
public:
    ControllerContext();
    // Stops the context and joins its thread; handlers not yet run are
    // dropped. Destroy the controller (with runAndWait) before this.
    ~ControllerContext();
    ControllerContext(const ControllerContext&) = delete;
    ControllerContext& operator=(const ControllerContext&) = delete;

    asio::any_io_executor executor() { return context_.get_executor(); }
    bool isContextThread() const { return std::this_thread::get_id() == thread_.get_id(); }

    // Runs `job` on the context and returns when it has run. For set-up and
    // tear-down from another thread; calling it on the context thread runs
    // `job` at once.
    void runAndWait(const std::function<void()>& job);

private:
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> workGuard_;
    std::thread thread_;
};

}  // namespace orvane::controller
