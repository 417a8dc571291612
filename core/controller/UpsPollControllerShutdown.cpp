// Acting on the auto-shutdown policy: the warning with its decision, the
// optional UPS output-off command, and the computer's shutdown or
// hibernation request.

#include "controller/UpsPollController.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>

#include <atomic>
#include <cstdio>

namespace orvane::controller {

namespace {

using store::EventCategory::autoShutdown;

constexpr int64_t outputRestoreMinutes = 3;

// Valid UTF-8 as given, anything else empty; trimmed of white space and
// line breaks at both ends.
std::string programErrorText(const std::string& raw)
{
    size_t i = 0;
    while (i < raw.size()) {
        const auto c = static_cast<unsigned char>(raw[i]);
        size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > raw.size()) {
            return {};
        }
        char32_t value = length == 1 ? c : c & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(raw[i + k]);
            if ((next & 0xC0) != 0x80) {
                return {};
            }
            value = (value << 6) | (next & 0x3F);
        }
        const char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (value < minimum[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            return {};
        }
        i += length;
    }
    const char* blanks = " \t\r\n\v\f";
    const auto first = raw.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return {};
    }
    return raw.substr(first, raw.find_last_not_of(blanks) - first + 1);
}

std::string outputOffInformation(l10n::AppLanguage language, const std::string& minutes)
{
    const std::string restore = std::to_string(outputRestoreMinutes);
    switch (language) {
    case l10n::AppLanguage::en:
        return "Told the UPS to turn off its output in " + minutes + " minute(s); power will be restored about " +
               restore + " minutes after utility power returns";
    case l10n::AppLanguage::es:
        return "Se indicó al UPS que apague su salida en " + minutes + " minuto(s); la energía se restablecerá unos " +
               restore + " minutos después de que vuelva la energía eléctrica";
    case l10n::AppLanguage::zh:
        break;
    }
    return "已通知 UPS 在 " + minutes + " 分鐘後關閉輸出,市電恢復後約 " + restore + " 分鐘自動恢復供電";
}

}  // namespace

void UpsPollController::refreshShutdownPolicy()
{
    autoShutdownMonitor_.utilityFailDelay = settings_.shutdownDelayMinutes * 60;
    autoShutdownMonitor_.batteryPercentTriggerEnabled = settings_.batteryPercentShutdownEnabled;
    autoShutdownMonitor_.batteryPercentThreshold = static_cast<double>(settings_.batteryPercentShutdownThreshold);
}

void UpsPollController::checkAutoShutdown(const protocol::UpsStatus& status, TimePoint now, SteadyTimePoint steadyNow)
{
    refreshShutdownPolicy();
    if (shutdownPromptOpen_) {
        // No second warning while one is open, but the power is followed:
        // power back and stable makes the waiting warning pointless.
        if (autoShutdownMonitor_.follow(status, steadyNow) && pendingWarning_) {
            withdrawShutdownWarning(now);
        }
        watchForLostContact();
        return;
    }
    // Scaled to the rated battery, like the displayed charge: on 24 V and
    // larger banks the one-block curve would read 100 % until the end.
    const auto percent = estimateBatteryPercentForCurrentDevice(status.batteryVoltage);
    const ShutdownTrigger trigger = autoShutdownMonitor_.evaluate(status, steadyNow, percent);
    watchForLostContact();
    if (trigger != ShutdownTrigger::none) {
        raiseShutdownWarning(trigger, now);
    }
}

void UpsPollController::raiseShutdownWarning(ShutdownTrigger trigger, TimePoint now)
{
    const bool hibernate = settings_.shutdownActionIsHibernate;
    const std::string reason = shutdownReasonText(trigger, hibernate, settings_.shutdownDelayMinutes,
                                                  settings_.batteryPercentShutdownThreshold);
    logEvent(autoShutdown, "觸發關機警告: " + reason, now);
    if (settings_.emailNotificationsEnabled) {
        sendEmailNotificationIfEnabled(tr(hibernate ? "Orvane UPS 自動休眠警告" : "Orvane UPS 自動關機警告"), reason);
    }
    shutdownPromptOpen_ = true;
    if (autoShutdownTriggered_) {
        pendingWarning_ = PendingWarning{++lastWarningSerial_, hibernate};
        autoShutdownTriggered_(reason, hibernate, settings_.shutdownGraceSeconds,
                               makeShutdownDecision(pendingWarning_->serial, reason, hibernate));
        return;
    }
    // Nobody to ask: no grace period.
    asio::co_spawn(executor_, proceedWithShutdown(reason), asio::detached);
}

void UpsPollController::withdrawShutdownWarning(TimePoint now)
{
    const bool hibernate = pendingWarning_->hibernate;
    pendingWarning_.reset();
    shutdownPromptOpen_ = false;
    logEvent(autoShutdown, hibernate ? "市電已恢復,已撤銷自動休眠警告" : "市電已恢復,已撤銷自動關機警告", now);
    if (autoShutdownWithdrawn_) {
        autoShutdownWithdrawn_();
    }
}

void UpsPollController::watchForLostContact()
{
    // After the user's disconnect the silence is the user's choice.
    if (suppressAutoReconnect_ || lostContactWatchTask_ || !autoShutdownMonitor_.contactLossDeadline()) {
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
        refreshShutdownPolicy();
        const auto deadline = autoShutdownMonitor_.contactLossDeadline();
        const SteadyTimePoint now = clock.steadyNow();
        if (deadline && now < *deadline) {
            co_await clock.sleep(*deadline - now, token);
            continue;
        }
        lostContactWatchTask_.reset();
        // A warning still open decides for itself; its cancel watches again.
        if (deadline && !shutdownPromptOpen_) {
            const ShutdownTrigger trigger = autoShutdownMonitor_.evaluateContactLoss(now);
            if (trigger != ShutdownTrigger::none) {
                raiseShutdownWarning(trigger, clock.now());
            }
        }
        co_return;
    }
}

UpsPollController::ShutdownDecision UpsPollController::makeShutdownDecision(uint64_t warning, std::string reason,
                                                                            bool hibernate)
{
    auto used = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<int> alive = alive_;
    return [this, alive, used, executor = executor_, warning, reason = std::move(reason), hibernate](bool proceed) {
        if (used->exchange(true) || alive.expired()) {
            return;  // decided already, or the controller is gone
        }
        asio::post(executor, [this, alive, warning, proceed, reason, hibernate] {
            // Checked on the context, where the controller is destroyed.
            if (!alive.expired()) {
                asio::co_spawn(executor_, handleAutoShutdownDecision(warning, proceed, reason, hibernate),
                               asio::detached);
            }
        });
    };
}

asio::awaitable<void> UpsPollController::handleAutoShutdownDecision(uint64_t warning, bool proceed,
                                                                    std::string reason, bool hibernate)
{
    if (!pendingWarning_ || pendingWarning_->serial != warning) {
        co_return;  // withdrawn before the decision arrived
    }
    pendingWarning_.reset();
    if (proceed) {
        co_await proceedWithShutdown(std::move(reason));
        co_return;
    }
    shutdownPromptOpen_ = false;
    reportMessage(hibernate ? "使用者已取消本次自動睡眠。" : "使用者已取消本次自動關機。");
    logEvent(autoShutdown, hibernate ? "使用者取消本次自動睡眠" : "使用者取消本次自動關機", clock_.now());
    watchForLostContact();
}

asio::awaitable<void> UpsPollController::proceedWithShutdown(std::string reason)
{
    if (settings_.turnOffUpsOutputOnShutdown) {
        co_await turnOffUpsOutputBeforeShutdown();
    }
    co_await executeShutdown(std::move(reason));
    shutdownPromptOpen_ = false;
    watchForLostContact();
}

asio::awaitable<void> UpsPollController::turnOffUpsOutputBeforeShutdown()
{
    if (!transport_) {
        co_return;
    }
    const TransportPtr connection = transport_;
    const double delay = settings_.upsOutputOffDelayMinutes;
    char minutes[64];
    std::snprintf(minutes, sizeof minutes, "%g", delay);
    const std::string information = outputOffInformation(currentLanguage(), minutes);

    const auto command = protocol::MegatecCommands::shutdownAndRestore(delay, outputRestoreMinutes);
    if (!command) {
        logEvent(tr(store::EventCategory::error), tr("通知 UPS 關閉輸出失敗: ") + command.error().description(),
                 clock_.now());
        co_return;
    }
    CommandResult reply = co_await sendCommandSpaced(connection, *command, std::nullopt);
    // Best effort: whatever happens here, the shutdown goes on.
    if (reply || isTimeoutLikeError(reply.error())) {
        logEvent(tr(autoShutdown), information, clock_.now());
    } else if (reply.error().as<transport::IndexedStringFramingError>()) {
        logEvent(tr(autoShutdown), tr("此機型不支援關閉 UPS 輸出,已略過此步驟"), clock_.now());
    } else {
        logEvent(tr(store::EventCategory::error), tr("通知 UPS 關閉輸出失敗: ") + reply.error().description(),
                 clock_.now());
    }
}

asio::awaitable<void> UpsPollController::executeShutdown(std::string reason)
{
    // Read now: a change made while the warning was showing applies.
    const bool hibernate = settings_.shutdownActionIsHibernate;
    // A demo's request is only recorded: the history says it was simulated.
    const bool simulated = systemPower_ != nullptr && systemPower_->isSimulated();
    const char* executed = simulated ? (hibernate ? "模擬休眠(未實際執行)。觸發原因: " : "模擬關機(未實際執行)。觸發原因: ")
                                     : (hibernate ? "已執行真實睡眠。觸發原因: " : "已執行真實關機。觸發原因: ");
    logEvent(autoShutdown, executed + reason, clock_.now());
    const std::string failurePrefix = hibernate ? "執行自動睡眠失敗: " : "執行自動關機失敗: ";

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

    std::string failure;
    if (!outcome) {
        failure = failurePrefix + outcome.error().description();
    } else if (outcome->kind == platform::SystemPowerResult::Kind::failed) {
        failure = failurePrefix + programErrorText(outcome->errorOutput);
    } else {
        co_return;
    }
    reportMessage(failure);
    logEvent(store::EventCategory::error, failure, clock_.now());
}

}  // namespace orvane::controller
