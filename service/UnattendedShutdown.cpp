/*
 * Carries out an automatic shutdown when nobody is at the machine. triggered starts a coroutine
 * that waits out the grace period, raises the forced shutdown, may wait for follower machines to
 * log out, and then calls the pending decision with true. Two cancel tokens steer the run:
 * cancelling only grace ends the wait early and goes ahead, while cancelling both stops the run.
 * withdrawn, decided, snapshotSeen and requestFinished lower the forced shutdown again, and lower
 * can be called more than once.
 */
#include "service/UnattendedShutdown.h"

#include "controller/AutoShutdownMonitor.h"

#include "platform/Log.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <utility>

namespace orvane::service {

UnattendedShutdown::UnattendedShutdown(asio::any_io_executor executor, controller::ControllerClock& clock,
                                       controller::Duration followersWait, Steps steps)
    : executor_(std::move(executor)), clock_(clock), followersWait_(followersWait), steps_(std::move(steps))
{
}

// Cancelling both tokens ends a run that is still waiting. The run also checks its weak alive
// handle before it touches this object.
UnattendedShutdown::~UnattendedShutdown()
{
    current_.cancel();
    grace_.cancel();
}

void UnattendedShutdown::triggered(int64_t graceSeconds, controller::UpsPollController::ShutdownDecision decision)
{
    // A new trigger replaces any earlier run. The old tokens are cancelled first, then fresh ones
    // are made so the new run is not stopped by the old cancellation.
    current_.cancel();
    grace_.cancel();
    current_ = controller::CancelToken{};
    grace_ = controller::CancelToken{};
    pending_ = std::make_shared<Decision>(std::move(decision));
    proceeded_ = false;
    asio::co_spawn(executor_, run(current_, grace_, graceSeconds, pending_), asio::detached);
}

void UnattendedShutdown::withdrawn()
{
    current_.cancel();
    grace_.cancel();
    pending_.reset();
    lower(loweredPowerBackText);
}

void UnattendedShutdown::decided(bool proceed)
{
    // Nothing happens when no shutdown is pending or its decision has already been called, so only
    // the first decision counts.
    if (!pending_ || !*pending_) {
        return;
    }
    if (proceed) {
        platform::log::info("shutdown", "a desktop user chose to shut down now");
        // Cancelling only grace ends the grace sleep early, and the run goes on to raise the
        // forced shutdown and proceed.
        grace_.cancel();
        return;
    }
    platform::log::info("shutdown", "a desktop user cancelled the automatic shutdown");
    current_.cancel();
    grace_.cancel();
    lower(loweredCancelledText);
    // The exchange leaves the decision empty, so neither run nor a later call can carry it out a
    // second time.
    std::exchange(*pending_, nullptr)(false);
}

void UnattendedShutdown::snapshotSeen(const controller::MonitorSnapshot& snapshot)
{
    if (!proceeded_) {
        return;
    }
    const bool mains = snapshot.connectionState == protocol::UpsConnectionState::connected && snapshot.status &&
                       !snapshot.status->utilityFailImmediate;
    // Counts snapshots on mains in a row; a single snapshot that is off mains or not connected
    // sets the count back to zero.
    mainsInARow_ = mains ? mainsInARow_ + 1 : 0;
    if (mainsInARow_ >= controller::AutoShutdownMonitor::stablePowerStatuses) {
        lower(loweredPowerBackText);
    }
}

void UnattendedShutdown::requestFinished(bool accepted)
{
    if (proceeded_ && !accepted) {
        lower(loweredRequestFailedText);
    }
}

void UnattendedShutdown::lower(const char* why)
{
    proceeded_ = false;
    mainsInARow_ = 0;
    if (raised_) {
        raised_ = false;
        steps_.forcedShutdown(false);
        platform::log::info("shutdown", "the forced shutdown is lowered");
        record(why);
    }
}

void UnattendedShutdown::record(const std::string& text) const
{
    if (steps_.record) {
        steps_.record(text);
    }
}

asio::awaitable<void> UnattendedShutdown::run(controller::CancelToken token, controller::CancelToken grace,
                                              int64_t graceSeconds, std::shared_ptr<Decision> decision)
{
    std::weak_ptr<int> alive = alive_;
    controller::ControllerClock& clock = clock_;
    platform::log::info("shutdown", "automatic shutdown in " + std::to_string(graceSeconds) + " s");
    // Ended early by a cancelled `grace`: proceed now, or (with `token`
    // cancelled too) stop.
    (void)co_await clock.sleep(controller::seconds(static_cast<double>(graceSeconds)), grace);
    if (alive.expired() || token.cancelled()) {
        co_return;
    }
    raised_ = true;
    steps_.forcedShutdown(true);
    record(raisedText);
    // Polls until loggedIn reports zero or followersWait_ runs out. An unknown count is treated as
    // still logged in, and the last sleep is cut short to the time that is left.
    if (steps_.followed()) {
        platform::log::info("shutdown", "forced shutdown raised; waiting for the machines that follow the UPS");
        const controller::SteadyTimePoint deadline = clock.steadyNow() + followersWait_;
        bool gone = false;
        while (!gone && clock.steadyNow() < deadline) {
            const std::optional<int> count = co_await steps_.loggedIn();
            if (alive.expired() || token.cancelled()) {
                co_return;
            }
            gone = count && *count == 0;
            if (!gone) {
                co_await clock.sleep(std::min<controller::Duration>(pollInterval, deadline - clock.steadyNow()),
                                     token);
                if (alive.expired() || token.cancelled()) {
                    co_return;
                }
            }
        }
        platform::log::info("shutdown", gone ? "every follower has logged out"
                                             : "the wait for the followers is over; shutting down without them");
        record(gone ? followersGoneText : followersWaitOverText);
    }
    // Nothing is done when the decision has already been used.
    if (!*decision) {
        co_return;
    }
    platform::log::info("shutdown", "shutting this machine down");
    // From here on snapshotSeen counts mains statuses, so power coming back can lower the forced
    // shutdown again.
    proceeded_ = true;
    mainsInARow_ = 0;
    std::exchange(*decision, nullptr)(true);
}

}  // namespace orvane::service
