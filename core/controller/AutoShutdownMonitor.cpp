/*
 * Decides when a power incident needs a shutdown. evaluate passes each status through observe,
 * which times the utility failure and counts statuses with power present, then checks the rules in
 * priority order. The first rule that holds fires once through trigger, which latches until power
 * returns. follow observes without firing, while contactLossDeadline and evaluateContactLoss
 * handle silence on battery from the last status time. shutdownReasonText turns a trigger into the
 * text shown and logged.
 */
#include "controller/AutoShutdownMonitor.h"

#include <algorithm>

namespace orvane::controller {

namespace {

double secondsBetween(AutoShutdownMonitor::TimePoint from, AutoShutdownMonitor::TimePoint to)
{
    return std::chrono::duration<double>(to - from).count();
}

// A delay from a hand-edited settings file may be negative, not a number or
// beyond what a time point can hold; a century is "never" here.
AutoShutdownMonitor::TimePoint::duration delayDuration(double seconds)
{
    constexpr double never = 100.0 * 365 * 24 * 3600;
    // seconds == seconds is false only for NaN, which becomes never; -5 becomes 0 and 1e20 becomes
    // a century.
    const double bounded = seconds == seconds ? std::clamp(seconds, 0.0, never) : never;
    return std::chrono::duration_cast<AutoShutdownMonitor::TimePoint::duration>(
        std::chrono::duration<double>(bounded));
}

// Fraction dropped; a value from a hand-edited settings file that no
// integer can hold is clamped rather than converted out of range.
int64_t wholeMinutes(double minutes)
{
    // NaN gives 0, and the clamp keeps the cast within int64_t's range.
    if (!(minutes == minutes)) {
        return 0;
    }
    return static_cast<int64_t>(std::clamp(minutes, -1e15, 1e15));
}

}  // namespace

void AutoShutdownMonitor::observe(const protocol::UpsStatus& status, TimePoint now)
{
    // Every status, with or without power, renews the time from which silence is measured.
    lastStatusAt_ = now;
    if (!status.utilityFailImmediate) {
        triggered_ = false;
        utilityFailSince_.reset();
        resumedSince_.reset();
        // The count is capped one past stablePowerStatuses so follow reports true once per run:
        // with 3 the count goes 1, 2, 3 (true), 4, 4.
        powerPresentInARow_ = std::min(powerPresentInARow_ + 1, stablePowerStatuses + 1);
        return;
    }
    powerPresentInARow_ = 0;
    if (!utilityFailSince_) {
        // A resumed start before now wins, and a resumed time in the future yields now; either way
        // it is used once and forgotten.
        utilityFailSince_ = std::min(resumedSince_.value_or(now), now);
        resumedSince_.reset();
    }
}

ShutdownTrigger AutoShutdownMonitor::trigger(ShutdownTrigger what)
{
    triggered_ = true;
    powerPresentInARow_ = 0;
    return what;
}

ShutdownTrigger AutoShutdownMonitor::evaluate(const protocol::UpsStatus& status, TimePoint now,
                                              std::optional<double> batteryPercent,
                                              std::optional<double> runtimeLowerSeconds)
{
    observe(status, now);
    // Without a failure, or once this incident has fired, nothing more is raised.
    if (!status.utilityFailImmediate || triggered_) {
        return ShutdownTrigger::none;
    }
    if (status.batteryLow) {
        return trigger(ShutdownTrigger::batteryLow);
    }
    if (batteryPercentTriggerEnabled && batteryPercent && *batteryPercent <= batteryPercentThreshold) {
        return trigger(ShutdownTrigger::batteryPercentLow);
    }
    // The threshold is strict and in minutes: 5 means below 300 seconds.
    if (runtimeTriggerEnabled && runtimeLowerSeconds && *runtimeLowerSeconds < runtimeThresholdMinutes * 60) {
        return trigger(ShutdownTrigger::runtimeLow);
    }
    // observe has just set utilityFailSince_ for this failing status.
    if (secondsBetween(*utilityFailSince_, now) >= utilityFailDelay) {
        return trigger(ShutdownTrigger::utilityFailTimeout);
    }
    return ShutdownTrigger::none;
}

bool AutoShutdownMonitor::follow(const protocol::UpsStatus& status, TimePoint now)
{
    observe(status, now);
    // Equality, given the cap in observe, makes only the third status in a row with power present
    // return true.
    return powerPresentInARow_ == stablePowerStatuses;
}

std::optional<AutoShutdownMonitor::TimePoint> AutoShutdownMonitor::contactLossDeadline() const
{
    if (triggered_ || !utilityFailSince_ || !lastStatusAt_) {
        return std::nullopt;
    }
    // With a failure at t, a 180 s delay and the last status at t+170, the deadline is max(t+180,
    // t+230) = t+230.
    return std::max(*utilityFailSince_ + delayDuration(utilityFailDelay),
                    *lastStatusAt_ + delayDuration(minimumContactLossSeconds));
}

ShutdownTrigger AutoShutdownMonitor::evaluateContactLoss(TimePoint now)
{
    const auto deadline = contactLossDeadline();
    if (!deadline || now < *deadline) {
        return ShutdownTrigger::none;
    }
    return trigger(ShutdownTrigger::contactLostOnBattery);
}

std::optional<double> AutoShutdownMonitor::remainingUtilityFailDelay(TimePoint now) const
{
    if (!utilityFailSince_ || triggered_) {
        return std::nullopt;
    }
    // Clamped at zero once the delay has run out before an evaluation fires.
    return std::max(0.0, utilityFailDelay - secondsBetween(*utilityFailSince_, now));
}

std::string shutdownReasonText(ShutdownTrigger trigger, bool hibernate, double shutdownDelayMinutes,
                               int64_t batteryPercentThreshold, int64_t runtimeThresholdMinutes)
{
    // The hibernate flag picks the action word used in the composed texts.
    const std::string action = hibernate ? "休眠" : "關機";
    switch (trigger) {
    case ShutdownTrigger::none:
        return {};
    case ShutdownTrigger::batteryLow:
        return hibernate ? "電池電量過低,即將自動休眠以保護資料" : "電池電量過低,即將自動關機以保護資料";
    case ShutdownTrigger::batteryPercentLow:
        return "電池容量已低於 " + std::to_string(batteryPercentThreshold) + "%," + "即將自動" + action + "以保護資料";
    case ShutdownTrigger::runtimeLow:
        return "剩餘供電時間可能已不足 " + std::to_string(runtimeThresholdMinutes) + " 分鐘," + "即將自動" + action +
               "以保護資料";
    case ShutdownTrigger::utilityFailTimeout:
        // The delay is shown in whole minutes with the fraction dropped: 2.9 shows as 2.
        return "市電已中斷超過 " + std::to_string(wholeMinutes(shutdownDelayMinutes)) + " 分鐘," + "即將自動" +
               action + "以保護資料";
    case ShutdownTrigger::contactLostOnBattery:
        return hibernate ? "電池供電中與 UPS 失去聯繫,即將自動休眠以保護資料"
                         : "電池供電中與 UPS 失去聯繫,即將自動關機以保護資料";
    case ShutdownTrigger::forcedByServer:
        return hibernate ? "UPS 的 NUT 主機即將切斷所有電腦的電源(FSD),即將自動休眠以保護資料"
                         : "UPS 的 NUT 主機即將切斷所有電腦的電源(FSD),即將自動關機以保護資料";
    }
    // Reached only for a value outside the enumerators.
    return {};
}

}  // namespace orvane::controller
