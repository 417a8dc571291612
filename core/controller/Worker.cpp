/*
 * ThreadWorker::run posts the job to its one-thread pool and suspends on a OneShot built with the
 * awaiting coroutine's executor. The job's trigger is set when the job returns.
 */
#include "controller/Worker.h"

#include "controller/OneShot.h"

#include <asio/post.hpp>
#include <asio/this_coro.hpp>

namespace orvane::controller {

asio::awaitable<void> ThreadWorker::run(std::function<void()> job)
{
    OneShot done(co_await asio::this_coro::executor);
    asio::post(pool_, [job = std::move(job), done = done.trigger()] {
        job();
        done.set();
    });
    co_await done.wait();
}

}  // namespace orvane::controller
