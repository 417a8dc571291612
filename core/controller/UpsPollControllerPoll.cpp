// The poll loop, one poll, and the failed polls.

#include "controller/OneShot.h"
#include "controller/UpsPollController.h"
#include "platform/Log.h"
#include "protocol/BatteryEstimate.h"
#include "protocol/MegatecCommands.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

namespace orvane::controller {

using protocol::UpsConnectionState;
using protocol::UpsStatus;

namespace {

constexpr auto pollInterval = std::chrono::seconds(2);

}  // namespace

void UpsPollController::schedulePollLoop()
{
    if (pollLoopTask_) {
        pollLoopTask_->cancel();
    }
    CancelToken token;
    pollLoopTask_ = token;
    asio::co_spawn(executor_, pollLoop(token, alive_), asio::detached);
}

asio::awaitable<void> UpsPollController::pollLoop(CancelToken token, std::weak_ptr<void> alive)
{
    ControllerClock& clock = clock_;
    while (true) {
        co_await clock.sleep(pollInterval, token);
        if (token.cancelled() || alive.expired()) {
            co_return;
        }
        co_await pollAsync();
    }
}

asio::awaitable<UpsPollController::CommandResult> UpsPollController::sendCommandSpaced(
    TransportPtr transport, std::string command, std::optional<std::chrono::duration<double>> giveUpAfter)
{
    // Again after every wait: another command may have gone out meanwhile.
    for (Duration wait; (wait = sequencer_.waitBefore(clock_.steadyNow())) > Duration::zero();) {
        co_await clock_.sleep(wait);
    }
    // Nothing suspends between the spacing check and the blocking call, so
    // no other command can slip in between.
    CommandResult result = transport->sendCommand(command, giveUpAfter);
    sequencer_.commandEnded(clock_.steadyNow());
    co_return result;
}

asio::awaitable<void> UpsPollController::withTimeout(Duration limit,
                                                     std::function<asio::awaitable<void>(CancelToken)> operation)
{
    CancelToken operationToken;
    CancelToken timerToken;
    OneShot timerEnded(executor_);
    asio::co_spawn(
        executor_,
        [](ControllerClock& clock, Duration duration, CancelToken timer, CancelToken op,
           OneShot::Trigger ended) -> asio::awaitable<void> {
            co_await clock.sleep(duration, timer);
            op.cancel();
            ended.set();
        }(clock_, limit, timerToken, operationToken, timerEnded.trigger()),
        asio::detached);
    co_await operation(operationToken);
    timerToken.cancel();
    co_await timerEnded.wait();
}

asio::awaitable<void> UpsPollController::pollAsync()
{
    if (!transport_ || pollInFlight_) {
        co_return;
    }
    const TransportPtr connection = transport_;
    pollInFlight_ = true;

    const Duration budget = failures_.retryBudget(clock_.steadyNow());
    CommandResult reply = co_await sendCommandSpaced(connection, protocol::MegatecCommands::statusInquiry(),
                                                     std::chrono::duration<double>(budget));
    if (!reply) {
        if (isCurrent(connection)) {
            co_await handlePollFailure(connection, reply.error());
        }
        pollInFlight_ = false;
        co_return;
    }
    if (!isCurrent(connection)) {
        // The connection was replaced while the command ran.
        pollInFlight_ = false;
        co_return;
    }
    auto parsed = UpsStatus::parse(*reply);
    if (!parsed) {
        const transport::TransportError error(parsed.error());
        co_await handlePollFailure(connection, error);
        pollInFlight_ = false;
        co_return;
    }
    const UpsStatus& status = *parsed;
    const TimePoint now = clock_.now();
    const SteadyTimePoint steadyNow = clock_.steadyNow();
    statusReceived(status, now, steadyNow);
    co_await runSchedules(now);
    // The displayed charge (see deriveFromStatus). The UPS's own runtime,
    // where it reports one (a NUT server), decides before the estimate.
    const auto percent = current_.batteryPercent;
    ShutdownCoordinator::Context context = shutdownContext(now, steadyNow);
    context.forcedShutdown = connection->forcedShutdownAnnounced();
    const auto& runtime = battery_.remaining();
    const auto runtimeLower = current_.reportedRuntimeSeconds ? current_.reportedRuntimeSeconds
                              : runtime                       ? std::optional(runtime->lowerSeconds)
                                                              : std::nullopt;
    apply(shutdown_.statusSeen(status, percent, context, runtimeLower));
    watchForLostContact();
    pollInFlight_ = false;
}

// The order of work after a status, up to the snapshot it publishes.
void UpsPollController::statusReceived(const UpsStatus& status, TimePoint now, SteadyTimePoint steadyNow)
{
    failures_.succeeded(status, steadyNow);
    switches_.statusSeen(status);

    if (transport_) {
        const auto reported = transport_->reportedBattery();
        current_.reportedBatteryPercent = reported.chargePercent;
        current_.reportedRuntimeSeconds = reported.runtimeSeconds;
    }
    const Effects evaluation =
        evaluator_.evaluate(status, {settings_, current_.identity.ratedBatteryVoltage, currentLanguage(), now,
                                     steadyNow, current_.reportedBatteryPercent});
    current_.status = status;
    current_.time = now;
    deriveFromStatus();
    apply(evaluation);
    // After the evaluation's events and self-test run are in the history,
    // so that a discharge that ends here is learned from.
    followBattery(status, now);
    reportState(UpsConnectionState::connected, deviceLabel_);
    reportMessage("");

    ++current_.sequence;
    if (statusUpdated_) {
        statusUpdated_(snapshot());
    }
}

asio::awaitable<void> UpsPollController::handlePollFailure(TransportPtr connection,
                                                           const transport::TransportError& error)
{
    const PollFailurePolicy::FirstStep step = failures_.failureSeen(clock_.steadyNow());
    if (step.resetTransport) {
        // Close and reopen the same transport object in place.
        connection->disconnect();
        co_await clock_.sleep(PollFailurePolicy::resetPause);
        if (!isCurrent(connection)) {
            // Dropped meanwhile (user disconnect, tear-down): reopening it
            // would leave a device open that nobody owns.
            co_return;
        }
        if (auto reopened = connection->connect(); !reopened) {
            platform::log::warning("connection", "the UPS did not reopen after a reset: " +
                                                     reopened.error().description());
        }
        failures_.transportReset(clock_.steadyNow());
    }
    if (step.inGracePeriod) {
        co_return;
    }
    const CommandFailure failure = classifyFailure(error);
    const bool deviceGone =
        failure.kind == CommandFailure::Kind::deviceGone || !discovery_.isDevicePresent(*connection);
    apply(failures_.judge(failure, deviceGone, clock_.steadyNow()));
}

}  // namespace orvane::controller
