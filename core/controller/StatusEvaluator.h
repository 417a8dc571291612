#pragma once

#include "controller/ControllerClock.h"
#include "controller/Effects.h"
#include "controller/MonitorSnapshot.h"
#include "l10n/AppLanguage.h"
#include "protocol/UpsStatus.h"
#include "store/AppSettings.h"

#include <chrono>
#include <optional>

namespace orvane::controller {

// What one parsed status means, compared with the one before: status-change
// events and the utility-power e-mails, the self-test run seen in the
// flags, the six threshold warnings (their events and one alert for those
// that rose), the battery-voltage alarm, and a metric row at most every
// 2 seconds (every status during a self-test).
//
// A plain value; its owner (the controller) feeds it on one context.
class StatusEvaluator {
public:
    static constexpr Duration metricInterval = std::chrono::seconds(2);
    // The history's events of the power going and coming back.
    static constexpr const char* utilityLostEvent = "市電中斷";
    static constexpr const char* utilityRestoredEvent = "市電恢復";

    // Everything but the status that the evaluation reads.
    struct Context {
        const store::AppSettings& settings;
        // From the rating; scales the battery estimate and the alarm's limit.
        std::optional<double> ratedBatteryVoltage;
        // Of the e-mails (events stay Chinese).
        l10n::AppLanguage language = l10n::AppLanguage::zh;
        // Stamps events and rows.
        TimePoint now;
        // Measures the metric spacing.
        SteadyTimePoint steadyNow;
        // The charge the UPS's side reports itself (a NUT server's
        // battery.charge): it decides before the estimate from the voltage.
        std::optional<double> reportedBatteryPercent;
    };

    // The effects of `status`, in the order they are to be performed. The
    // status then becomes the previous one.
    Effects evaluate(const protocol::UpsStatus& status, const Context& context);

    // The connection was reset: the previous status and a self-test run
    // under way are forgotten. The rule results stay, so that the first
    // status of the next connection can log a recovery.
    void connectionReset();
    // A new connection: its first status is written as a metric row.
    void connected();

    const ThresholdWarningState& warnings() const { return warnings_; }

private:
    void statusTransitions(const protocol::UpsStatus& status, const Context& context, Effects& out);
    void thresholdWarnings(const protocol::UpsStatus& status, const Context& context, Effects& out);
    void batteryVoltageAlarm(const protocol::UpsStatus& status, const Context& context, Effects& out);
    void metricIfDue(const protocol::UpsStatus& status, const Context& context, Effects& out);

    std::optional<protocol::UpsStatus> previous_;
    std::optional<TimePoint> selfTestRunStart_;
    std::optional<SteadyTimePoint> lastMetricAt_;
    ThresholdWarningState warnings_;
    bool batteryVoltageCritical_ = false;
};

}  // namespace orvane::controller
