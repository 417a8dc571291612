// The poll loop, one poll, and the escalation of failed polls.

#include "controller/OneShot.h"
#include "controller/UpsPollController.h"
#include "protocol/MegatecCommands.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

namespace orvane::controller {

using protocol::UpsConnectionState;
using protocol::UpsStatus;

namespace {

constexpr const char* readTimeoutPhrase = "請重新連接USB數據線";
constexpr const char* noTerminatorPhrase = "沒有找到結尾的 <cr>";
constexpr const char* deviceGonePhrase = "裝置沒有連線";
constexpr const char* noAckPhrase = "UPS No Ack";
constexpr const char* readTimeoutMessage = "讀取逾時,請重新連接USB數據線。";
constexpr const char* readFailedMessage = "讀取失敗(請重新連線)";
constexpr const char* readFailedPrefix = "讀取失敗: ";

constexpr auto commandSpacing = std::chrono::milliseconds(500);

bool contains(const std::string& text, const char* phrase) { return text.find(phrase) != std::string::npos; }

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
        co_await clock.sleep(seconds(2), token);
        if (token.cancelled() || alive.expired()) {
            co_return;
        }
        co_await pollAsync();
    }
}

asio::awaitable<void> UpsPollController::awaitCommandSpacing()
{
    while (lastCommandCompletedAt_) {
        const Duration wait = commandSpacing - (clock_.steadyNow() - *lastCommandCompletedAt_);
        if (wait <= Duration::zero()) {
            co_return;
        }
        co_await clock_.sleep(wait);
    }
}

asio::awaitable<UpsPollController::CommandResult> UpsPollController::sendCommandSpaced(
    TransportPtr transport, std::string command, std::optional<std::chrono::duration<double>> giveUpAfter)
{
    co_await awaitCommandSpacing();
    // Nothing suspends between the spacing check and the blocking call, so
    // no other command can slip in between.
    CommandResult result = transport->sendCommand(command, giveUpAfter);
    lastCommandCompletedAt_ = clock_.steadyNow();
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

    if (!softFailureStreakStartedAt_) {
        softFailureStreakStartedAt_ = clock_.steadyNow();
    }
    const double window = hasResetSinceLastSuccess_ ? 3.0 : 6.0;
    const double budget = std::max(0.0, secondsBetween(clock_.steadyNow(), *softFailureStreakStartedAt_) + window);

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

    consecutivePollFailures_ = 0;
    softFailureStreakStartedAt_.reset();
    hasResetSinceLastSuccess_ = false;
    noResponseStreakStartedAt_.reset();
    connectGraceUntil_.reset();
    firstPollSucceeded_ = true;

    const bool testWasActive = batteryLowTestActive_;
    batteryLowTestActive_ = status.testInProgress;
    if (status.testInProgress) {
        if (!testWasActive || !batteryLowTestStartedAt_) {
            batteryLowTestStartedAt_ = clock_.steadyNow();
        }
    } else {
        batteryLowTestStartedAt_.reset();
    }

    if (beeperToggleInFlight_ && (!beeperExpectedPriorState_ || status.beeperOn != *beeperExpectedPriorState_)) {
        beeperToggleInFlight_ = false;
    }
    const bool outputOff = status.outputVoltage && *status.outputVoltage < 5.0;
    if (powerToggleInFlight_ && outputOff == powerToggleTurningOff_) {
        powerToggleInFlight_ = false;
    }

    const TimePoint now = clock_.now();
    const SteadyTimePoint steadyNow = clock_.steadyNow();
    logStatusTransitions(status, now);
    previousStatus_ = status;
    updateThresholdWarnings(status, now);
    reportState(UpsConnectionState::connected, deviceLabel_);
    reportMessage("");
    logMetricIfDue(status, now, steadyNow);
    if (statusUpdated_) {
        statusUpdated_(status);
    }
    co_await checkScheduledPowerAsync(now);
    co_await checkScheduledSelfTestAsync(now);
    checkAutoShutdown(status, now, steadyNow);
    pollInFlight_ = false;
}

asio::awaitable<void> UpsPollController::handlePollFailure(TransportPtr connection,
                                                           const transport::TransportError& error)
{
    const bool inGracePeriod = connectGraceUntil_ && clock_.steadyNow() < *connectGraceUntil_;

    if (softFailureStreakStartedAt_ &&
        secondsBetween(*softFailureStreakStartedAt_, clock_.steadyNow()) >= (hasResetSinceLastSuccess_ ? 3.0 : 6.0)) {
        // Close and reopen the same transport object in place.
        connection->disconnect();
        co_await clock_.sleep(seconds(0.3));
        if (!isCurrent(connection)) {
            // Dropped meanwhile (user disconnect, tear-down): reopening it
            // would leave a device open that nobody owns.
            co_return;
        }
        (void)connection->connect();
        softFailureStreakStartedAt_ = clock_.steadyNow();
        hasResetSinceLastSuccess_ = true;
    }

    if (inGracePeriod) {
        co_return;
    }

    const std::string text = error.description();

    if (contains(text, deviceGonePhrase) || !discovery_.isDevicePresent(*connection)) {
        reportMessage(cableFailureMessage);
        tearDown();
        co_return;
    }

    const bool readTimeout = contains(text, readTimeoutPhrase);
    if (readTimeout) {
        if (!noResponseStreakStartedAt_) {
            noResponseStreakStartedAt_ = clock_.steadyNow();
        }
        if (secondsBetween(*noResponseStreakStartedAt_, clock_.steadyNow()) >= 3.0) {
            reportMessage(readTimeoutMessage);
            tearDown();
        }
        co_return;
    }
    noResponseStreakStartedAt_.reset();

    if (selfTestGraceUntil_ && clock_.steadyNow() < *selfTestGraceUntil_) {
        co_return;
    }
    if (batteryLowTestActive_ && batteryLowTestStartedAt_ &&
        secondsBetween(*batteryLowTestStartedAt_, clock_.steadyNow()) < 3600.0) {
        co_return;
    }

    consecutivePollFailures_ += 1;
    if (consecutivePollFailures_ >= 15) {
        reportMessage(readFailedMessage);
        tearDown();
        co_return;
    }

    if (!contains(text, noTerminatorPhrase) && softFailureStreakStartedAt_ &&
        secondsBetween(*softFailureStreakStartedAt_, clock_.steadyNow()) >= 20.0) {
        if (contains(text, noAckPhrase)) {
            reportMessage(readFailedMessage);
        } else {
            reportMessage(readFailedPrefix + text);
        }
    }
}

}  // namespace orvane::controller
