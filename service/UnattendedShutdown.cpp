#include "service/UnattendedShutdown.h"

#include "platform/Log.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

namespace orvane::service {

UnattendedShutdown::UnattendedShutdown(asio::any_io_executor executor, controller::ControllerClock& clock,
                                       controller::Duration followersWait, Steps steps)
    : executor_(std::move(executor)), clock_(clock), followersWait_(followersWait), steps_(std::move(steps))
{
}

UnattendedShutdown::~UnattendedShutdown() { current_.cancel(); }

void UnattendedShutdown::triggered(int64_t graceSeconds, controller::UpsPollController::ShutdownDecision decision)
{
    current_.cancel();
    current_ = controller::CancelToken{};
    asio::co_spawn(executor_, run(current_, graceSeconds, std::move(decision)), asio::detached);
}

void UnattendedShutdown::withdrawn()
{
    current_.cancel();
    if (raised_) {
        raised_ = false;
        steps_.forcedShutdown(false);
        platform::log::info("shutdown", "power is back: the forced shutdown is lowered");
    }
}

asio::awaitable<void> UnattendedShutdown::run(controller::CancelToken token, int64_t graceSeconds,
                                              controller::UpsPollController::ShutdownDecision decision)
{
    std::weak_ptr<int> alive = alive_;
    controller::ControllerClock& clock = clock_;
    platform::log::info("shutdown", "automatic shutdown in " + std::to_string(graceSeconds) + " s");
    if (!co_await clock.sleep(controller::seconds(static_cast<double>(graceSeconds)), token) || alive.expired()) {
        co_return;
    }
    raised_ = true;
    steps_.forcedShutdown(true);
    if (steps_.followed()) {
        platform::log::info("shutdown", "forced shutdown raised; waiting for the machines that follow the UPS");
        const controller::SteadyTimePoint deadline = clock.steadyNow() + followersWait_;
        while (clock.steadyNow() < deadline) {
            const std::optional<int> count = co_await steps_.loggedIn();
            if (alive.expired() || token.cancelled()) {
                co_return;
            }
            if (count && *count == 0) {
                platform::log::info("shutdown", "every follower has logged out");
                break;
            }
            co_await clock.sleep(std::min<controller::Duration>(pollInterval, deadline - clock.steadyNow()), token);
            if (alive.expired() || token.cancelled()) {
                co_return;
            }
        }
    }
    platform::log::info("shutdown", "shutting this machine down");
    decision(true);
}

}  // namespace orvane::service
