#pragma once

#include "battery/RuntimeEstimator.h"
#include "controller/ControllerClock.h"
#include "controller/Effects.h"
#include "l10n/AppLanguage.h"
#include "store/AppSettings.h"
#include "protocol/UpsStatus.h"

#include <chrono>
#include <optional>

namespace orvane::controller {

// Follows the discharge under way, status by status, and keeps the
// remaining runtime the estimator gives for it. On battery means utility
// power has failed or a self-test runs; each status on battery is one
// reading of the discharge (its load and battery voltage).
//
// The estimator is learned by the owner from the history (which holds the
// same readings through the metric rows and events) and handed in; this
// object only tells when a discharge has ended so that it is learned again.
//
// A plain value; its owner (the controller) feeds it on one context.
class BatteryRuntime {
public:
    // Readings further apart than this begin a new discharge: what the
    // battery gave while the monitor was not watching is unknown (the
    // history reads its discharges with the same limit).
    static constexpr auto longestGap = std::chrono::minutes(5);
    // The estimate is worked out again at most this often while the load
    // stays within `loadStep` percent; it moves slowly between.
    static constexpr auto refreshEvery = std::chrono::seconds(10);
    static constexpr int loadStep = 3;

    // What the history taught: none when the rating gives no usable battery
    // voltage. `lastDischargeEnd` is when the latest discharge it holds
    // ended (the battery has been charging since).
    void learned(std::optional<battery::RuntimeEstimator> estimator, std::optional<TimePoint> lastDischargeEnd);

    // Follows one status. True when it ends a discharge: the history now
    // holds all of it, so the estimator should learn again.
    bool statusSeen(const protocol::UpsStatus& status, TimePoint now);

    // While on battery: the time left at the latest load. None on utility
    // power, without an estimator, and while the readings give no load or
    // no battery voltage that fits the rating.
    const std::optional<battery::RuntimeEstimate>& remaining() const { return remaining_; }
    // On utility power: what the battery would give at the latest load were
    // the power to fail now. Worked out again each minute, or when the
    // load moves. None on battery, and without an estimator or a usable
    // reading.
    const std::optional<battery::RuntimeEstimate>& onMains() const { return onMains_; }
    const std::optional<battery::RuntimeEstimator>& estimator() const { return estimator_; }

private:
    void refresh(TimePoint now);
    void followOnMains(const protocol::UpsStatus& status, TimePoint now);

    std::optional<battery::RuntimeEstimator> estimator_;
    std::optional<TimePoint> lastDischargeEnd_;
    std::optional<battery::Discharge> underway_;
    TimePoint lastReadingAt_;
    std::optional<battery::RuntimeEstimate> remaining_;
    // As last worked out, at `refreshedAt_`.
    std::optional<battery::RuntimeEstimate> computed_;
    std::optional<TimePoint> refreshedAt_;
    std::optional<int> refreshedLoad_;
    std::optional<battery::RuntimeEstimate> onMains_;
    std::optional<TimePoint> onMainsAt_;
    std::optional<int> onMainsLoad_;
};

// What a new capacity measurement asks for: the event and, with the health
// warning and e-mail notifications both on, the e-mail, when the battery's
// share of its first measured capacity (`latestFraction`) has fallen below
// the warning percent and the measurement before (`previousFraction`, none
// when there was none after the first) had not. Nothing otherwise, so each
// fall below the line is told once.
Effects capacityMeasured(std::optional<double> previousFraction, double latestFraction,
                         const store::AppSettings& settings, l10n::AppLanguage language, TimePoint now);

}  // namespace orvane::controller
