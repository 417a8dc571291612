/*
 * Runs the controller's io_context on its own thread, and lets other threads run a job there and
 * block until it is done.
 */
#include "controller/ControllerContext.h"

#include <asio/post.hpp>

#include <future>

namespace orvane::controller {

// The work guard is declared before the thread, so it exists when run() starts and keeps run()
// from returning on an empty queue.
ControllerContext::ControllerContext()
    : workGuard_(context_.get_executor()), thread_([this] { context_.run(); })
{
}

ControllerContext::~ControllerContext()
{
    workGuard_.reset();
    context_.stop();
    thread_.join();
}

void ControllerContext::runAndWait(const std::function<void()>& job)
{
    // Running the job directly on the context thread avoids waiting for a handler that could only
    // run after this one returns.
    if (isContextThread()) {
        job();
        return;
    }
    std::promise<void> done;
    asio::post(context_, [&] {
        job();
        done.set_value();
    });
    done.get_future().wait();
}

}  // namespace orvane::controller
