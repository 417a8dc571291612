// Commands the user sends to the UPS: self-tests, cancel, the beeper and
// the output switch. Action commands are normally not answered, so a read
// time-out counts as "sent"; the two toggles are confirmed by later polls.

#include "controller/UpsPollController.h"

namespace orvane::controller {

namespace {

using protocol::MegatecCommands::Result;
using store::EventCategory::error;
using store::EventCategory::manualOperation;
using store::EventCategory::selfTest;

// The not-connected texts differ by command: the 10-second and until-battery-low self-tests use
// the first, the beeper uses its own, and every other command uses the generic one.
constexpr const char* notConnectedSelfTest = "尚未連線,無法觸發自我測試。";
constexpr const char* notConnectedAction = "尚未連線,無法執行這個操作。";
constexpr const char* notConnectedBeeper = "尚未連線,無法切換蜂鳴器。";
constexpr const char* sendFailedPrefix = "指令送出失敗: ";
constexpr const char* cancelFailedText = "指令送出失敗,請確認UPS與裝置連線狀態";
constexpr const char* switchFailedText = "切換失敗,請再試一次";
constexpr const char* unacknowledgedText = "指令已送出(UPS 沒有回覆確認,對這類動作指令而言是正常現象)。";

// After a command that was answered, the coroutine pauses 2 s before it returns an outcome. The
// connection is checked again only after that pause.
constexpr auto afterReply = std::chrono::seconds(2);
// The confirmation loop checks every 200 ms. That allows about 35 checks for the beeper (7 s) and
// 200 for the output switch (40 s) before it gives up.
constexpr auto confirmationStep = std::chrono::milliseconds(200);
constexpr auto beeperConfirmationLimit = std::chrono::seconds(7);
constexpr auto powerConfirmationLimit = std::chrono::seconds(40);
// This grace is added to the expected end of a self-test before failures_ is told. A 10-second
// test gets a window of now + 15 s; a minutes test gets its length plus 15 s.
constexpr auto tenSecondTestGrace = std::chrono::seconds(15);

}  // namespace

// Turns one command into an ActionOutcome. A command that could not be built fails without
// touching the connection. An answered command is sentWithReply, and a failure the classifier
// marks unanswered is sentWithoutReply. If the connection passed in is no longer current, the
// result is replaced whatever happened, so callers drop it without a message.
asio::awaitable<ActionOutcome> UpsPollController::sendActionCommand(TransportPtr connection, Result command)
{
    using Kind = ActionOutcome::Kind;
    if (!command) {
        co_return ActionOutcome{Kind::failed, classifyFailure(command.error())};
    }
    CommandResult reply = co_await sendCommandSpaced(connection, *command, std::nullopt);
    if (reply) {
        // The check on the connection comes after the sleep because the transport may be swapped
        // during the 2 s pause.
        co_await clock_.sleep(afterReply);
        co_return ActionOutcome{isCurrent(connection) ? Kind::sentWithReply : Kind::replaced, {}};
    }
    // This check comes before classification, so a failure on a connection that has since been
    // swapped ends as replaced and not as an error.
    if (!isCurrent(connection)) {
        co_return ActionOutcome{Kind::replaced, {}};
    }
    CommandFailure failure = classifyFailure(reply.error());
    if (failure.unanswered) {
        co_return ActionOutcome{Kind::sentWithoutReply, {}};
    }
    co_return ActionOutcome{Kind::failed, std::move(failure)};
}

// Sleeps in steps until inFlight is cleared from outside this coroutine. It returns true only if
// that happens before the deadline. On a swapped connection or a time-out it clears the flag
// itself, so a new toggle can start.
asio::awaitable<bool> UpsPollController::awaitToggleConfirmation(bool& inFlight, Duration limit,
                                                                 TransportPtr connection)
{
    // The steady clock is used so that a change to the wall clock can neither stretch nor cut
    // short the wait.
    const SteadyTimePoint deadline = clock_.steadyNow() + limit;
    while (inFlight && clock_.steadyNow() < deadline) {
        co_await clock_.sleep(confirmationStep);
        // A swapped connection ends the wait with false and no message, because polls of the new
        // connection say nothing about this command.
        if (!isCurrent(connection)) {
            inFlight = false;
            co_return false;
        }
    }
    if (inFlight) {
        // The command may still have been carried out; the polls did not
        // show it in time.
        inFlight = false;
        reportMessage(switchFailedText);
        co_return false;
    }
    co_return true;
}

// This is the shared tail of the self-test triggers. A sent outcome, with or without a reply,
// shows sentText, wakes the poll loop and logs sentEvent. A failed outcome shows and logs the
// prefixed failure, and a replaced one does nothing. It returns true only when the command was
// sent, and callers use that to arm failure tracking.
bool UpsPollController::reportSelfTestOutcome(const ActionOutcome& outcome, const std::string& sentText,
                                              const std::string& sentEvent, std::string_view failurePrefix)
{
    if (outcome.sent()) {
        reportMessage(sentText);
        schedulePollLoop();
        logEvent(selfTest, sentEvent, clock_.now());
        return true;
    }
    if (outcome.kind == ActionOutcome::Kind::failed) {
        const std::string text = outcome.failureMessage(failurePrefix);
        reportMessage(text);
        logEvent(error, text, clock_.now());
    }
    return false;
}

asio::awaitable<bool> UpsPollController::triggerSelfTest10SecondsAsync()
{
    if (!transport_) {
        reportMessage(notConnectedSelfTest);
        co_return false;
    }
    const ActionOutcome outcome = co_await sendActionCommand(transport_, protocol::MegatecCommands::test10Seconds());
    if (!reportSelfTestOutcome(outcome, "已送出 10 秒自我測試指令。", "已觸發 10 秒自我測試", "觸發自我測試失敗: ")) {
        co_return false;
    }
    // Failure tracking is armed only after the send succeeded.
    failures_.selfTestSent(clock_.steadyNow() + tenSecondTestGrace);
    co_return true;
}

asio::awaitable<bool> UpsPollController::triggerSelfTestMinutesAsync(int64_t minutes)
{
    if (!transport_) {
        reportMessage(notConnectedAction);
        co_return false;
    }
    const ActionOutcome outcome =
        co_await sendActionCommand(transport_, protocol::MegatecCommands::testForMinutes(minutes));
    const std::string n = std::to_string(minutes);
    // Only an answered command names the minutes in the message. An unanswered one shows the
    // generic unacknowledged text, while the history event names the minutes either way.
    const std::string sentText = outcome.kind == ActionOutcome::Kind::sentWithReply ? "已送出自我測試 " + n + " 分鐘指令。"
                                                                                    : std::string(unacknowledgedText);
    if (!reportSelfTestOutcome(outcome, sentText, "已觸發自我測試 " + n + " 分鐘", sendFailedPrefix)) {
        co_return false;
    }
    // Example: minutes = 5 gives a deadline of now + 300 s + 15 s = now + 315 s.
    failures_.selfTestSent(clock_.steadyNow() + seconds(static_cast<double>(minutes) * 60) + tenSecondTestGrace);
    co_return true;
}

asio::awaitable<bool> UpsPollController::triggerSelfTestUntilBatteryLowAsync()
{
    if (!transport_) {
        reportMessage(notConnectedSelfTest);
        co_return false;
    }
    const ActionOutcome outcome =
        co_await sendActionCommand(transport_, protocol::MegatecCommands::testUntilBatteryLow());
    if (!reportSelfTestOutcome(outcome, "已送出自我測試至低電壓指令。", "已觸發測試到電池低電壓", sendFailedPrefix)) {
        co_return false;
    }
    // This test has no fixed length, so failures_ is given the start time and not an expected end.
    failures_.batteryTestStarted(clock_.steadyNow());
    co_return true;
}

asio::awaitable<bool> UpsPollController::cancelSelfTestAsync()
{
    if (!transport_) {
        reportMessage(notConnectedAction);
        co_return false;
    }
    const ActionOutcome outcome = co_await sendActionCommand(transport_, protocol::MegatecCommands::cancelTest());
    // Unlike the self-test triggers, a failure here shows a fixed text, and the classifier's
    // description goes only into the history.
    if (outcome.sent()) {
        reportMessage("已送出取消自測指令。");
        schedulePollLoop();
        // failures_ hears of the cancel only once it was sent. A failed or replaced cancel leaves
        // the test tracking as it was.
        failures_.batteryTestCancelled();
        logEvent(selfTest, "已送出取消自測指令", clock_.now());
        co_return true;
    }
    if (outcome.kind == ActionOutcome::Kind::failed) {
        reportMessage(cancelFailedText);
        logEvent(error, std::string(cancelFailedText) + ": " + outcome.failure.description, clock_.now());
    }
    co_return false;
}

asio::awaitable<bool> UpsPollController::toggleBeeperAsync()
{
    if (!transport_) {
        reportMessage(notConnectedBeeper);
        co_return false;
    }
    // While a toggle is still awaiting confirmation, a second press does nothing, so two toggles
    // cannot undo each other.
    if (switches_.beeper) {
        co_return false;
    }
    switches_.beeper = true;
    switches_.beeperBefore = current_.beeperOn;
    // The connection is held locally so that a reconnect during the awaits is detected against
    // this pointer and not against the changing transport_.
    const TransportPtr connection = transport_;
    const ActionOutcome outcome = co_await sendActionCommand(connection, protocol::MegatecCommands::toggleBeeper());
    // A replaced outcome clears the flag without a message, because the toggle belonged to a
    // connection that is gone.
    if (outcome.kind == ActionOutcome::Kind::replaced) {
        switches_.beeper = false;
        co_return false;
    }
    if (!outcome.sent()) {
        logEvent(error, outcome.failureMessage("切換蜂鳴器失敗: "), clock_.now());
        switches_.beeper = false;
        reportMessage(switchFailedText);
        co_return false;
    }
    schedulePollLoop();
    logEvent(manualOperation, "已送出切換蜂鳴器指令,等待確認", clock_.now());
    // The value returned comes from the confirmation wait, not from the send.
    co_return co_await awaitToggleConfirmation(switches_.beeper, beeperConfirmationLimit, connection);
}

asio::awaitable<bool> UpsPollController::togglePowerAsync()
{
    if (!transport_) {
        reportMessage(notConnectedAction);
        co_return false;
    }
    if (switches_.power) {
        co_return false;
    }
    // Only a status that shows the output off turns it on; without one the
    // safe guess is that the output is on.
    const bool turnOn = current_.outputOff;
    switches_.power = true;
    // The direction of the pending switch is kept next to its in-flight flag.
    switches_.powerTurningOff = !turnOn;
    const TransportPtr connection = transport_;
    // Off after 12 s and on again after 9999 minutes: off until told otherwise.
    Result command = turnOn ? Result(protocol::MegatecCommands::cancelShutdown())
                            : protocol::MegatecCommands::shutdownAndRestore(0.2, 9999);
    const ActionOutcome outcome = co_await sendActionCommand(connection, std::move(command));
    // As with the beeper, a replaced or failed send clears the in-flight flag, so another toggle
    // can be tried.
    if (outcome.kind == ActionOutcome::Kind::replaced) {
        switches_.power = false;
        co_return false;
    }
    if (!outcome.sent()) {
        logEvent(error, outcome.failureMessage("設備控制指令送出失敗: "), clock_.now());
        switches_.power = false;
        reportMessage(switchFailedText);
        co_return false;
    }
    schedulePollLoop();
    logEvent(manualOperation, turnOn ? "已送出開啟 UPS 指令" : "已送出關閉 UPS 指令", clock_.now());
    co_return co_await awaitToggleConfirmation(switches_.power, powerConfirmationLimit, connection);
}

// There is no in-flight flag and no confirmation wait here, so true means only that the command
// was sent. cancel = true sends cancelShutdown. Otherwise the off delay comes from the settings
// and the restore time from ShutdownCoordinator.
asio::awaitable<bool> UpsPollController::scheduleUpsShutdownAsync(bool cancel)
{
    if (!transport_) {
        reportMessage(notConnectedAction);
        co_return false;
    }
    Result command = cancel ? Result(protocol::MegatecCommands::cancelShutdown())
                            : protocol::MegatecCommands::shutdownAndRestore(settings_.upsOutputOffDelayMinutes,
                                                                             ShutdownCoordinator::outputRestoreMinutes);
    const ActionOutcome outcome = co_await sendActionCommand(transport_, std::move(command));
    // A replaced outcome returns false without a message; only a failed one is shown and logged.
    if (!outcome.sent()) {
        if (outcome.kind == ActionOutcome::Kind::failed) {
            const std::string text = outcome.failureMessage("設備控制指令送出失敗: ");
            reportMessage(text);
            logEvent(error, text, clock_.now());
        }
        co_return false;
    }
    schedulePollLoop();
    logEvent(manualOperation, cancel ? "已送出開啟 UPS 指令" : "已送出關閉 UPS 指令", clock_.now());
    co_return true;
}

}  // namespace orvane::controller
