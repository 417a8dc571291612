#pragma once

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include <functional>
#include <optional>
#include <utility>

namespace orvane::controller {

// Runs a blocking job (the device search) away from the controller's
// context and resumes the awaiting coroutine on that context when it is
// done. While the job runs, other controller operations may run.
class Worker {
public:
    virtual ~Worker() = default;
    virtual asio::awaitable<void> run(std::function<void()> job) = 0;
};

// One background thread; jobs run one after another.
class ThreadWorker final : public Worker {
public:
    ThreadWorker() : pool_(1) {}
    ~ThreadWorker() override { pool_.join(); }
    asio::awaitable<void> run(std::function<void()> job) override;

private:
    asio::thread_pool pool_;
};

// The result of `job`, computed on `worker`.
//
// A note for every coroutine here: g++ 12 destroys a lambda written inside
// a co_await expression twice. Name the lambda first, then await.
template <class Job>
asio::awaitable<std::invoke_result_t<Job>> runOnWorker(Worker& worker, Job job)
{
    std::optional<std::invoke_result_t<Job>> result;
    auto compute = [&result, &job] { result.emplace(job()); };
    co_await worker.run(compute);
    co_return std::move(*result);
}

}  // namespace orvane::controller
