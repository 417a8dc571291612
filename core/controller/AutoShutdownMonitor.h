#pragma once

#include "protocol/UpsStatus.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <functional>
#include <optional>

namespace orvane::controller {

// What an evaluation asks for, in priority order after `none`.
enum class ShutdownTrigger { none, batteryLow, batteryPercentLow, utilityFailTimeout };

// Decides, status by status, when the computer must be shut down to survive
// a power loss. Fires at most once per incident: after a trigger it stays
// silent until one status shows a normal power situation.
//
// A plain object with no lock: its owner (the controller) feeds it on one
// context and may change the three parameters between evaluations.
class AutoShutdownMonitor {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    double utilityFailDelay = 180;  // seconds
    bool batteryPercentTriggerEnabled = false;
    double batteryPercentThreshold = 20;  // percent, inclusive

    // Reads only the status's batteryLow and utilityFailImmediate flags.
    // `batteryPercent` is absent when the charge cannot be estimated.
    ShutdownTrigger evaluate(const protocol::UpsStatus& status, TimePoint now, std::optional<double> batteryPercent);

    // Seconds left before a utility failure alone triggers; absent when no
    // failure is being timed or the incident has already triggered.
    std::optional<double> remainingUtilityFailDelay(TimePoint now) const;

    std::optional<TimePoint> utilityFailSince() const { return utilityFailSince_; }
    bool triggered() const { return triggered_; }

private:
    std::optional<TimePoint> utilityFailSince_;
    bool triggered_ = false;
};

// The reason shown and logged for a trigger, in Chinese. The two battery-low
// texts are translation keys; the composed ones stay Chinese in every
// language. `none` has no reason (empty).
std::string shutdownReasonText(ShutdownTrigger trigger, bool hibernate, double shutdownDelayMinutes,
                               int64_t batteryPercentThreshold);

}  // namespace orvane::controller

template <>
struct std::hash<orvane::controller::ShutdownTrigger> {
    size_t operator()(orvane::controller::ShutdownTrigger t) const noexcept { return static_cast<size_t>(t); }
};
