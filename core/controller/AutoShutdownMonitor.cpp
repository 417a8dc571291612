#include "controller/AutoShutdownMonitor.h"

#include <algorithm>

namespace orvane::controller {

namespace {

double secondsBetween(AutoShutdownMonitor::TimePoint from, AutoShutdownMonitor::TimePoint to)
{
    return std::chrono::duration<double>(to - from).count();
}

// Fraction dropped; a value from a hand-edited settings file that no
// integer can hold is clamped rather than converted out of range.
int64_t wholeMinutes(double minutes)
{
    if (!(minutes == minutes)) {
        return 0;
    }
    return static_cast<int64_t>(std::clamp(minutes, -1e15, 1e15));
}

}  // namespace

ShutdownTrigger AutoShutdownMonitor::evaluate(const protocol::UpsStatus& status, TimePoint now,
                                              std::optional<double> batteryPercent)
{
    const bool percentLow = batteryPercentTriggerEnabled && batteryPercent && *batteryPercent <= batteryPercentThreshold;
    if (!status.batteryLow && !status.utilityFailImmediate && !percentLow) {
        triggered_ = false;
        utilityFailSince_.reset();
        return ShutdownTrigger::none;
    }
    if (triggered_) {
        return ShutdownTrigger::none;
    }
    if (status.batteryLow) {
        triggered_ = true;
        return ShutdownTrigger::batteryLow;
    }
    if (percentLow) {
        triggered_ = true;
        return ShutdownTrigger::batteryPercentLow;
    }
    if (!utilityFailSince_) {
        utilityFailSince_ = now;
    }
    if (secondsBetween(*utilityFailSince_, now) >= utilityFailDelay) {
        triggered_ = true;
        return ShutdownTrigger::utilityFailTimeout;
    }
    return ShutdownTrigger::none;
}

std::optional<double> AutoShutdownMonitor::remainingUtilityFailDelay(TimePoint now) const
{
    if (!utilityFailSince_ || triggered_) {
        return std::nullopt;
    }
    return std::max(0.0, utilityFailDelay - secondsBetween(*utilityFailSince_, now));
}

std::string shutdownReasonText(ShutdownTrigger trigger, bool hibernate, double shutdownDelayMinutes,
                               int64_t batteryPercentThreshold)
{
    const std::string action = hibernate ? "休眠" : "關機";
    switch (trigger) {
    case ShutdownTrigger::none:
        return {};
    case ShutdownTrigger::batteryLow:
        return hibernate ? "電池電量過低,即將自動休眠以保護資料" : "電池電量過低,即將自動關機以保護資料";
    case ShutdownTrigger::batteryPercentLow:
        return "電池容量已低於 " + std::to_string(batteryPercentThreshold) + "%," + "即將自動" + action + "以保護資料";
    case ShutdownTrigger::utilityFailTimeout:
        return "市電已中斷超過 " + std::to_string(wholeMinutes(shutdownDelayMinutes)) + " 分鐘," + "即將自動" +
               action + "以保護資料";
    }
    return {};
}

}  // namespace orvane::controller
