// Performing the automatic shutdown the coordinator decides on: the warning
// with its decision function, the watch for lost contact on battery, the
// optional UPS output-off command and the computer's shutdown or
// hibernation request.

#include "controller/UpsPollController.h"

#include "platform/Log.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>

#include <atomic>

namespace orvane::controller {

ShutdownCoordinator::Context UpsPollController::shutdownContext(TimePoint now, SteadyTimePoint steadyNow)
{
    return {settings_, currentLanguage(), static_cast<bool>(autoShutdownTriggered_), now, steadyNow};
}

// A restart during an outage (a crash, an update, the service manager's
// restart) must not start the delay again, or a crash loop shorter than the
// delay would put the shutdown off for ever. When the history of this boot
// shows a utility failure that no return of the power followed, and the
// monitor was polling until moments ago, the delay runs from the failure's
// first event. This boot: the event came after the monotonic clock's start.
void UpsPollController::resumeOutageFromHistory()
{
    if (!dataLogger_) {
        return;
    }
    const TimePoint now = clock_.now();
    const SteadyTimePoint steadyNow = clock_.steadyNow();
    const TimePoint bootedAt = now - std::chrono::duration_cast<TimePoint::duration>(steadyNow.time_since_epoch());
    const auto recentRows = dataLogger_->queryMetrics(now - outageResumeGap, now);
    if (!recentRows || recentRows->empty()) {
        return;
    }
    const auto events = dataLogger_->queryEvents(std::max(bootedAt, now - std::chrono::hours(24)), now, 5000);
    if (!events) {
        return;
    }
    std::optional<TimePoint> since;
    for (const store::EventRecord& event : *events) {  // newest first
        if (event.category != store::EventCategory::statusChange) {
            continue;
        }
        if (event.message == StatusEvaluator::utilityRestoredEvent) {
            break;
        }
        if (event.message == StatusEvaluator::utilityLostEvent) {
            since = event.timestamp;
        }
    }
    if (!since || *since > now) {
        return;
    }
    shutdown_.resumeUtilityFailure(steadyNow - std::chrono::duration_cast<Duration>(now - *since));
    platform::log::info("shutdown", "the utility failure under way began " +
                                        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now - *since).count()) +
                                        " s before this start: its delay goes on from then");
}

void UpsPollController::watchForLostContact()
{
    // After the user's disconnect the silence is the user's choice.
    if (suppressAutoReconnect_ || lostContactWatchTask_ || !shutdown_.contactLossDeadline(settings_)) {
        return;
    }
    CancelToken token;
    lostContactWatchTask_ = token;
    asio::co_spawn(executor_, lostContactWatch(token, alive_), asio::detached);
}

void UpsPollController::stopLostContactWatch()
{
    if (lostContactWatchTask_) {
        lostContactWatchTask_->cancel();
        lostContactWatchTask_.reset();
    }
}

// Sleeps until the policy's deadline, which every status on battery moves
// on, and raises the warning if no status came by then. Ends when the
// policy has no deadline left.
asio::awaitable<void> UpsPollController::lostContactWatch(CancelToken token, std::weak_ptr<void> alive)
{
    ControllerClock& clock = clock_;
    while (!token.cancelled() && !alive.expired()) {
        const auto deadline = shutdown_.contactLossDeadline(settings_);
        const SteadyTimePoint now = clock.steadyNow();
        if (deadline && now < *deadline) {
            co_await clock.sleep(*deadline - now, token);
            continue;
        }
        lostContactWatchTask_.reset();
        if (deadline) {
            apply(shutdown_.contactLost(shutdownContext(clock.now(), now)));
        }
        co_return;
    }
}

// The decision function holds the controller weakly and decides only its
// own warning; it may be called from any thread, and only its first call
// counts.
void UpsPollController::openShutdownWarning(const OpenShutdownWarning& warning)
{
    auto used = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<int> alive = alive_;
    ShutdownDecision decision = [this, alive, used, executor = executor_, serial = warning.serial](bool proceed) {
        if (used->exchange(true) || alive.expired()) {
            return;  // decided already, or the controller is gone
        }
        asio::post(executor, [this, alive, serial, proceed] {
            // Checked on the context, where the controller is destroyed.
            if (alive.expired()) {
                return;
            }
            const Effects effects = shutdown_.decide(serial, proceed, clock_.now());
            if (effects.empty()) {
                platform::log::debug("shutdown", "a decision came for a warning already withdrawn");
            }
            apply(effects);
            if (!proceed) {
                watchForLostContact();
            }
        });
    };
    autoShutdownTriggered_(warning.reason, warning.hibernate, warning.graceSeconds, std::move(decision));
}

asio::awaitable<void> UpsPollController::proceedWithShutdown(std::string reason)
{
    if (settings_.turnOffUpsOutputOnShutdown) {
        co_await turnOffUpsOutputBeforeShutdown();
    }
    co_await executeShutdown(std::move(reason));
    shutdown_.shutdownFinished();
    watchForLostContact();
}

// Best effort: whatever happens here, the shutdown goes on.
asio::awaitable<void> UpsPollController::turnOffUpsOutputBeforeShutdown()
{
    if (!transport_) {
        co_return;
    }
    const TransportPtr connection = transport_;
    const double delay = settings_.upsOutputOffDelayMinutes;
    std::optional<CommandFailure> failure;
    const auto command =
        protocol::MegatecCommands::shutdownAndRestore(delay, ShutdownCoordinator::outputRestoreMinutes);
    if (!command) {
        failure = classifyFailure(command.error());
    } else {
        const CommandResult reply = co_await sendCommandSpaced(connection, *command, std::nullopt);
        if (!reply) {
            failure = classifyFailure(reply.error());
        }
    }
    if (failure && failure->unanswered) {
        failure.reset();  // action commands are not answered: sent
    }
    // A NUT server's driver applies its own delays, not the command's.
    if (const auto own = connection->ownOutputDelays()) {
        apply(ShutdownCoordinator::outputOffOutcome(failure, *own, currentLanguage(), clock_.now()));
    } else {
        apply(ShutdownCoordinator::outputOffOutcome(failure, delay, currentLanguage(), clock_.now()));
    }
}

asio::awaitable<void> UpsPollController::executeShutdown(std::string reason)
{
    // Read now: a change made while the warning was showing applies.
    const bool hibernate = settings_.shutdownActionIsHibernate;
    // A demo's request is only recorded: the history says it was simulated.
    const bool simulated = systemPower_ != nullptr && systemPower_->isSimulated();
    apply({ShutdownCoordinator::shutdownRequested(reason, hibernate, simulated, clock_.now())});

    platform::SystemPower* power = systemPower_;
    const auto action = hibernate ? platform::SystemPowerAction::hibernate : platform::SystemPowerAction::shutdown;
    auto request = [power, action]() -> platform::SystemPowerOutcome {
        if (!power) {
            return std::unexpected(platform::SystemPowerStartError{"no system power interface"});
        }
        return power->request(action);
    };
    // The request waits up to 3 s for the program: not on the context.
    const platform::SystemPowerOutcome outcome = co_await runOnWorker(worker_, request);
    const auto failure = ShutdownCoordinator::shutdownRequestFailure(outcome, hibernate);
    if (failure) {
        platform::log::error("shutdown", *failure);
        apply({ShowMessage{*failure}, LogEvent{std::string(store::EventCategory::error), *failure, clock_.now()}});
    }
    if (shutdownRequestFinished_) {
        shutdownRequestFinished_(!failure);
    }
}

}  // namespace orvane::controller
