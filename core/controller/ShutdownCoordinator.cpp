/*
 * Statuses, contact loss and user decisions become the effects of an automatic shutdown here, with
 * one ShutdownWarningState whose phase goes from none to awaitingDecision to shuttingDown and back
 * to none. The trigger conditions are evaluated by policy_, which is refreshed from the settings
 * in statusSeen, contactLost and contactLossDeadline, so a changed setting applies at the next
 * call. raise builds the reason, a log event, optional mail, and then either a warning for the
 * interface or an immediate shutdown. decide and shutdownFinished close the warning. The remaining
 * functions word the outcomes of the output-off command and of the system power request.
 */
#include "controller/ShutdownCoordinator.h"

#include "l10n/Loc.h"
#include "l10n/ShownText.h"
#include "protocol/Text.h"
#include "store/DataLogger.h"

#include <cstdio>

namespace orvane::controller {

namespace {

using store::EventCategory::autoShutdown;

LogEvent shutdownEvent(std::string message, TimePoint now) { return {std::string(autoShutdown), std::move(message), now}; }

// "2", "0.5", "180": as a person writes the number.
std::string plainNumber(double value)
{
    // %g keeps at most six significant digits and drops trailing zeros, so 0.5 and 180 print as
    // written; 64 bytes hold any double in that form.
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

constexpr const char* outputOffText = "已通知 UPS 在 {0} 分鐘後關閉輸出,市電恢復後約 {1} 分鐘自動恢復供電";
// A NUT server's driver turns the output off and back on after delays of its own.
constexpr const char* serverOutputOffText =
    "已通知 UPS 在 {0} 秒後關閉輸出(NUT 伺服器的設定),市電恢復後約 {1} 秒自動恢復供電";
constexpr const char* serverOutputOffNoRestoreDelayText =
    "已通知 UPS 在 {0} 秒後關閉輸出(NUT 伺服器的設定),市電恢復後自動恢復供電";
constexpr const char* serverOutputOffNoDelaysText = "已通知 UPS 關閉輸出,何時關閉由 NUT 伺服器決定;市電恢復後自動恢復供電";

// The program's error output as given when it is valid UTF-8 (else
// nothing), trimmed of white space and line breaks at both ends.
std::string programErrorText(const std::string& raw)
{
    // Invalid UTF-8 yields an empty text instead of bytes that could not be shown, so the failure
    // text is then the prefix alone.
    if (!protocol::text::isValidUtf8(raw)) {
        return {};
    }
    const char* blanks = " \t\r\n\v\f";
    const auto first = raw.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return {};
    }
    // Example: "  no permission\n" gives first = 2 and last = 14, so 14 − 2 + 1 = 13 characters
    // are kept.
    return raw.substr(first, raw.find_last_not_of(blanks) - first + 1);
}

}  // namespace

void ShutdownCoordinator::refresh(const store::AppSettings& settings)
{
    // The setting is in minutes and the policy's delay is scaled by 60: 2 minutes give 120.
    policy_.utilityFailDelay = settings.shutdownDelayMinutes * 60;
    policy_.batteryPercentTriggerEnabled = settings.batteryPercentShutdownEnabled;
    policy_.batteryPercentThreshold = static_cast<double>(settings.batteryPercentShutdownThreshold);
    policy_.runtimeTriggerEnabled = settings.runtimeShutdownEnabled;
    policy_.runtimeThresholdMinutes = static_cast<double>(settings.runtimeShutdownMinutes);
}

Effects ShutdownCoordinator::statusSeen(const protocol::UpsStatus& status, std::optional<double> batteryPercent,
                                        const Context& context, std::optional<double> runtimeLowerSeconds)
{
    refresh(context.settings);
    // A forced shutdown counts only on its rising edge: forcedShutdownSeen_ keeps the previous
    // value, so a server that keeps announcing the cut raises forcedByServer only on the first
    // status that carries it.
    const bool newlyForced = context.forcedShutdown && !forcedShutdownSeen_;
    forcedShutdownSeen_ = context.forcedShutdown;
    if (warning_.phase == ShutdownWarningState::Phase::none) {
        // The policy is evaluated on every status while no warning is open, even when the forced
        // trigger takes precedence.
        const ShutdownTrigger policyTrigger = policy_.evaluate(status, context.steadyNow, batteryPercent, runtimeLowerSeconds);
        return raise(newlyForced ? ShutdownTrigger::forcedByServer : policyTrigger, context);
    }
    // No second warning while one is open, but the power is followed:
    // power back and stable makes a warning still waiting pointless, unless
    // the server still announces the cut.
    if (!policy_.follow(status, context.steadyNow) || context.forcedShutdown ||
        warning_.phase != ShutdownWarningState::Phase::awaitingDecision) {
        return {};
    }
    // The withdrawal carries the warning's serial so that only that warning is closed.
    warning_.phase = ShutdownWarningState::Phase::none;
    return {shutdownEvent(warning_.hibernate ? "市電已恢復,已撤銷自動休眠警告" : "市電已恢復,已撤銷自動關機警告",
                          context.now),
            WithdrawShutdownWarning{warning_.serial}};
}

std::optional<SteadyTimePoint> ShutdownCoordinator::contactLossDeadline(const store::AppSettings& settings)
{
    refresh(settings);
    return policy_.contactLossDeadline();
}

// A warning still open decides for itself.
Effects ShutdownCoordinator::contactLost(const Context& context)
{
    refresh(context.settings);
    if (warning_.phase != ShutdownWarningState::Phase::none) {
        return {};
    }
    return raise(policy_.evaluateContactLoss(context.steadyNow), context);
}

Effects ShutdownCoordinator::raise(ShutdownTrigger trigger, const Context& context)
{
    // No trigger leaves the warning state untouched and produces no effects.
    if (trigger == ShutdownTrigger::none) {
        return {};
    }
    const store::AppSettings& settings = context.settings;
    const bool hibernate = settings.shutdownActionIsHibernate;
    const std::string reason = shutdownReasonText(trigger, hibernate, settings.shutdownDelayMinutes,
                                                  settings.batteryPercentShutdownThreshold,
                                                  settings.runtimeShutdownMinutes);
    // The log event always comes first in the effects, before any mail or warning.
    Effects out{shutdownEvent("觸發關機警告: " + reason, context.now)};
    if (settings.emailNotificationsEnabled) {
        // The reason is the body, untranslated.
        out.push_back(SendMail{
            l10n::Loc::t(hibernate ? "Orvane UPS 自動休眠警告" : "Orvane UPS 自動關機警告", context.language), reason});
    }
    // Each raise adds one to the serial, so a decision addressed to an older warning no longer
    // matches in decide.
    warning_ = {ShutdownWarningState::Phase::awaitingDecision, warning_.serial + 1, reason, hibernate,
                settings.shutdownGraceSeconds};
    if (context.interfaceListening) {
        out.push_back(OpenShutdownWarning{warning_.serial, reason, hibernate, settings.shutdownGraceSeconds});
    } else {
        // Nobody to ask: no grace period.
        warning_.phase = ShutdownWarningState::Phase::shuttingDown;
        out.push_back(StartShutdown{reason});
    }
    return out;
}

Effects ShutdownCoordinator::decide(uint64_t serial, bool proceed, TimePoint now)
{
    // A decision for another serial, or one arriving after the warning was withdrawn or already
    // proceeding, is ignored, so a late or repeated answer cannot start or cancel twice.
    if (warning_.phase != ShutdownWarningState::Phase::awaitingDecision || warning_.serial != serial) {
        return {};
    }
    if (proceed) {
        warning_.phase = ShutdownWarningState::Phase::shuttingDown;
        return {StartShutdown{warning_.reason}};
    }
    // The policy stays triggered: the same incident raises no new warning.
    warning_.phase = ShutdownWarningState::Phase::none;
    const bool hibernate = warning_.hibernate;
    return {ShowMessage{hibernate ? "使用者已取消本次自動睡眠。" : "使用者已取消本次自動關機。"},
            shutdownEvent(hibernate ? "使用者取消本次自動睡眠" : "使用者取消本次自動關機", now)};
}

// Returning to none lets statusSeen and contactLost raise a new warning.
void ShutdownCoordinator::shutdownFinished() { warning_.phase = ShutdownWarningState::Phase::none; }

Effects ShutdownCoordinator::outputOffOutcome(const std::optional<CommandFailure>& failure, double delayMinutes,
                                              l10n::AppLanguage language, TimePoint now)
{
    // The delay is printed as written (2.5 stays 2.5), followed by the fixed outputRestoreMinutes.
    return outputOffOutcome(
        failure,
        l10n::formatted(outputOffText, {plainNumber(delayMinutes), std::to_string(outputRestoreMinutes)}, language),
        language, now);
}

Effects ShutdownCoordinator::outputOffOutcome(const std::optional<CommandFailure>& failure,
                                              const transport::UpsTransport::OwnOutputDelays& ownDelays,
                                              l10n::AppLanguage language, TimePoint now)
{
    std::string sent;
    // The text depends on which of the server's delays are known. Without an off delay the
    // delay-free text is used even when a restore delay is known.
    if (!ownDelays.offSeconds) {
        sent = l10n::Loc::t(serverOutputOffNoDelaysText, language);
    } else if (!ownDelays.restoreSeconds) {
        sent = l10n::formatted(serverOutputOffNoRestoreDelayText,
                               {plainNumber(*ownDelays.offSeconds)}, language);
    } else {
        sent = l10n::formatted(serverOutputOffText,
                               {plainNumber(*ownDelays.offSeconds),
                                plainNumber(*ownDelays.restoreSeconds)},
                               language);
    }
    return outputOffOutcome(failure, sent, language, now);
}

Effects ShutdownCoordinator::outputOffOutcome(const std::optional<CommandFailure>& failure, const std::string& sentText,
                                              l10n::AppLanguage language, TimePoint now)
{
    const std::string category = l10n::Loc::t(autoShutdown, language);
    // Without a failure the sent text is logged under the localized auto-shutdown category. An
    // unsupported command is logged in the same category as a skipped step. Any other failure is
    // logged under the error category with its description.
    if (!failure) {
        return {LogEvent{category, sentText, now}};
    }
    if (failure->unsupported) {
        return {LogEvent{category, l10n::Loc::t("此機型不支援關閉 UPS 輸出,已略過此步驟", language), now}};
    }
    return {LogEvent{l10n::Loc::t(store::EventCategory::error, language),
                     l10n::Loc::t("通知 UPS 關閉輸出失敗: ", language) + failure->description, now}};
}

LogEvent ShutdownCoordinator::shutdownRequested(const std::string& reason, bool hibernate, bool simulated,
                                                TimePoint now)
{
    // `simulated` selects the texts for a request that was not actually carried out.
    const char* requested = simulated ? (hibernate ? "模擬休眠(未實際執行)。觸發原因: " : "模擬關機(未實際執行)。觸發原因: ")
                                      : (hibernate ? "已執行真實睡眠。觸發原因: " : "已執行真實關機。觸發原因: ");
    return shutdownEvent(requested + reason, now);
}

std::optional<std::string> ShutdownCoordinator::shutdownRequestFailure(const platform::SystemPowerOutcome& outcome,
                                                                       bool hibernate)
{
    const std::string prefix = hibernate ? "執行自動睡眠失敗: " : "執行自動關機失敗: ";
    // An outcome with no value means the request could not be made, and its error describes why. A
    // result of kind failed appends the trimmed error output, which may be empty.
    if (!outcome) {
        return prefix + outcome.error().description();
    }
    if (outcome->kind == platform::SystemPowerResult::Kind::failed) {
        return prefix + programErrorText(outcome->errorOutput);
    }
    // Any other result kind gives no failure text.
    return std::nullopt;
}

}  // namespace orvane::controller
