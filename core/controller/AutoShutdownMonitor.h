#pragma once

#include "protocol/UpsStatus.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <functional>
#include <optional>

namespace orvane::controller {

// What an evaluation asks for, in priority order after `none`. A lost
// contact is decided apart from the statuses (see contactLossDeadline).
// `forcedByServer` comes from the UPS's NUT server, not from this policy.
enum class ShutdownTrigger {
    none,
    batteryLow,
    batteryPercentLow,
    runtimeLow,
    utilityFailTimeout,
    contactLostOnBattery,
    forcedByServer,
};

// Decides, status by status, when the computer must be shut down to survive
// a power loss. Fires at most once per incident: after a trigger it stays
// silent until one status shows utility power present. An incident is a
// utility failure: the battery-low flag, the percentage and runtime rules act only
// while utility power has failed (a self-test drains the battery with
// utility power present).
//
// All times are monotonic: setting the wall clock moves none of them.
//
// A plain object with no lock: its owner (the controller) feeds it on one
// context and may change the three parameters between evaluations.
class AutoShutdownMonitor {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // The shortest silence on battery that counts as lost contact.
    static constexpr double minimumContactLossSeconds = 60;
    // Normal statuses in a row that show utility power back and stable.
    static constexpr int stablePowerStatuses = 3;

    double utilityFailDelay = 180;  // seconds
    bool batteryPercentTriggerEnabled = false;
    double batteryPercentThreshold = 20;  // percent, inclusive
    bool runtimeTriggerEnabled = false;
    double runtimeThresholdMinutes = 5;  // exclusive

    // Reads only the status's batteryLow and utilityFailImmediate flags.
    // `batteryPercent` is absent when the charge cannot be estimated;
    // `runtimeLowerSeconds`, the lower end of the remaining runtime's range,
    // when the runtime cannot be estimated (the runtime rule then waits).
    ShutdownTrigger evaluate(const protocol::UpsStatus& status, TimePoint now, std::optional<double> batteryPercent,
                             std::optional<double> runtimeLowerSeconds = std::nullopt);

    // Follows a status while a warning is open, raising nothing: a status
    // with utility power present ends the incident (so that the next
    // failure warns again, also after a cancel), and a new failure is timed
    // from its first status. True on the `stablePowerStatuses`-th status in
    // a row with utility power present since the last trigger: the open
    // warning is no longer needed.
    bool follow(const protocol::UpsStatus& status, TimePoint now);

    // When the last status showed a utility failure not yet reported: the
    // moment from which the absence of any newer status counts as lost
    // contact on battery. That is the end of the utility-fail delay, but
    // never less than `minimumContactLossSeconds` after the last status.
    std::optional<TimePoint> contactLossDeadline() const;
    // Called while no status arrives: `contactLostOnBattery` (once per
    // incident) when the deadline has passed, else `none`.
    ShutdownTrigger evaluateContactLoss(TimePoint now);

    // Seconds left before a utility failure alone triggers; absent when no
    // failure is being timed or the incident has already triggered.
    std::optional<double> remainingUtilityFailDelay(TimePoint now) const;

    // The utility failure under way began at `since`, before this monitor
    // saw it (the process was restarted during an outage): the next status
    // on battery times the delay from then, not from itself. A status with
    // utility power present forgets it.
    void resumeUtilityFailure(TimePoint since) { resumedSince_ = since; }

    std::optional<TimePoint> utilityFailSince() const { return utilityFailSince_; }
    bool triggered() const { return triggered_; }

private:
    void observe(const protocol::UpsStatus& status, TimePoint now);
    ShutdownTrigger trigger(ShutdownTrigger what);

    std::optional<TimePoint> utilityFailSince_;
    std::optional<TimePoint> resumedSince_;
    std::optional<TimePoint> lastStatusAt_;
    bool triggered_ = false;
    int powerPresentInARow_ = 0;
};

// The reason shown and logged for a trigger, in Chinese. The battery-low
// and lost-contact texts are translation keys; the composed ones stay
// Chinese in every language. `none` has no reason (empty).
std::string shutdownReasonText(ShutdownTrigger trigger, bool hibernate, double shutdownDelayMinutes,
                               int64_t batteryPercentThreshold, int64_t runtimeThresholdMinutes = 0);

}  // namespace orvane::controller

template <>
struct std::hash<orvane::controller::ShutdownTrigger> {
    size_t operator()(orvane::controller::ShutdownTrigger t) const noexcept { return static_cast<size_t>(t); }
};
