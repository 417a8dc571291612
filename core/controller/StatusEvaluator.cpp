/*
 * Turns each parsed UPS status into an ordered list of effects (events, e-mails, alerts, messages,
 * self-test runs and metric rows) by comparing it with what this evaluator last saw. evaluate()
 * runs four steps in a fixed order: flag transitions against the previous status, the six
 * threshold rules against their previous results, the battery-voltage alarm against its previous
 * state, then the metric spacing. Each step keeps its own memory between calls in previous_,
 * warnings_, batteryVoltageCritical_, selfTestRunStart_ and lastMetricAt_. connectionReset() and
 * connected() clear parts of that memory.
 */
#include "controller/StatusEvaluator.h"

#include "l10n/Loc.h"
#include "protocol/BatteryEstimate.h"
#include "store/DataLogger.h"

#include <algorithm>
#include <cstdio>

namespace orvane::controller {

namespace {

using store::EventCategory::statusChange;

constexpr const char* utilityLostSubject = "Orvane UPS 告警:市電中斷";
constexpr const char* utilityLostBody = "市電中斷,UPS 已切換為電池供電。";
constexpr const char* utilityRestoredSubject = "Orvane UPS 通知:市電恢復";
constexpr const char* utilityRestoredBody = "市電已恢復正常供電。";
constexpr const char* batteryVoltageCriticalText = "電池電壓過低,請盡快關閉裝置或將 UPS 接上市電。";
constexpr const char* batteryVoltageCriticalSubject = "Orvane UPS 電池電壓過低警告";
constexpr const char* batteryVoltageBackToNormal = "電池電壓恢復正常";

// One decimal, without a trailing ".0": 240 → "240", 49.5 → "49.5".
std::string thresholdNumber(double value)
{
    // "%.1f" always leaves one decimal, so ".0" can only be the tail: 100.0 prints "100.0" and
    // becomes "100", while 49.5 stays as printed.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    std::string text = buffer;
    if (const auto at = text.find(".0"); at != std::string::npos) {
        text.erase(at, 2);
    }
    return text;
}

// A missing reading never meets a threshold, so a rule with no reading stays inactive.
bool atLeast(std::optional<double> reading, double threshold) { return reading && *reading >= threshold; }

LogEvent statusEvent(std::string message, TimePoint time) { return {std::string(statusChange), std::move(message), time}; }

// The subject and body are keys for Loc::t, translated into the context's language. Nothing is
// added when e-mail is switched off.
void mailIfEnabled(const StatusEvaluator::Context& context, const char* subjectKey, const char* bodyKey, Effects& out)
{
    if (context.settings.emailNotificationsEnabled) {
        out.push_back(SendMail{l10n::Loc::t(subjectKey, context.language), l10n::Loc::t(bodyKey, context.language)});
    }
}

}  // namespace

Effects StatusEvaluator::evaluate(const protocol::UpsStatus& status, const Context& context)
{
    Effects out;
    // Must run before previous_ is overwritten on the next line, because it compares against the
    // older status.
    statusTransitions(status, context, out);
    previous_ = status;
    thresholdWarnings(status, context, out);
    batteryVoltageAlarm(status, context, out);
    metricIfDue(status, context, out);
    return out;
}

// warnings_, batteryVoltageCritical_ and lastMetricAt_ survive a reset.
void StatusEvaluator::connectionReset()
{
    previous_.reset();
    selfTestRunStart_.reset();
}

// With no last time, metricIfDue writes the next status whatever the interval.
void StatusEvaluator::connected() { lastMetricAt_.reset(); }

// The first status after start-up or a reconnection has nothing to compare
// with and changes nothing.
void StatusEvaluator::statusTransitions(const protocol::UpsStatus& status, const Context& context, Effects& out)
{
    if (!previous_) {
        return;
    }
    const protocol::UpsStatus& before = *previous_;
    const TimePoint now = context.now;

    // Only an edge of utilityFailImmediate counts. When e-mail is enabled, the mail comes before
    // the event.
    if (!before.utilityFailImmediate && status.utilityFailImmediate) {
        mailIfEnabled(context, utilityLostSubject, utilityLostBody, out);
        out.push_back(statusEvent(utilityLostEvent, now));
    } else if (before.utilityFailImmediate && !status.utilityFailImmediate) {
        mailIfEnabled(context, utilityRestoredSubject, utilityRestoredBody, out);
        out.push_back(statusEvent(utilityRestoredEvent, now));
    }

    // Pointers to members let one loop log a rising or falling text for each flag when it differs
    // from the previous status.
    struct FlagEvents {
        bool protocol::UpsStatus::*flag;
        const char* rising;
        const char* falling;
    };
    static constexpr FlagEvents flags[] = {
        {&protocol::UpsStatus::batteryLow, "電池低電量", "電池電量恢復正常"},
        {&protocol::UpsStatus::bypassActive, "Bypass 啟動", "Bypass 解除"},
        {&protocol::UpsStatus::upsFailed, "UPS 故障", "UPS 故障解除"},
    };
    for (const auto& f : flags) {
        if (before.*f.flag != status.*f.flag) {
            out.push_back(statusEvent(status.*f.flag ? f.rising : f.falling, now));
        }
    }

    // A run is recorded only if its start was seen on this connection. A test already under way at
    // the first status after a reset, or whose start was cleared by connectionReset, records
    // nothing when it ends.
    if (!before.testInProgress && status.testInProgress) {
        selfTestRunStart_ = now;
    } else if (before.testInProgress && !status.testInProgress && selfTestRunStart_) {
        out.push_back(RecordSelfTestRun{*selfTestRunStart_, now});
        selfTestRunStart_.reset();
    }
}

namespace {

// A disabled rule, or one whose reading is missing, is not active.
ThresholdWarningState thresholdRules(const protocol::UpsStatus& status, const store::AppSettings& s,
                                     std::optional<double> ratedBatteryVoltage, std::optional<double> reportedPercent)
{
    ThresholdWarningState current;
    current.loadHigh =
        s.loadWarningEnabled && status.outputCurrentPercent && *status.outputCurrentPercent >= s.loadWarningPercent;
    // An absent temperature counts as 25 °C, the lowest the display shows.
    current.temperatureHigh =
        s.temperatureWarningEnabled &&
        std::max(status.temperature.value_or(protocol::UpsStatus::temperatureDisplayFloorCelsius),
                 protocol::UpsStatus::temperatureDisplayFloorCelsius) >= s.temperatureWarningCelsius;
    current.inputVoltageHigh = s.inputVoltageWarningEnabled && atLeast(status.inputVoltage, s.inputVoltageWarningVolt);
    current.outputVoltageHigh =
        s.outputVoltageWarningEnabled && atLeast(status.outputVoltage, s.outputVoltageWarningVolt);
    current.frequencyHigh = s.frequencyWarningEnabled && atLeast(status.inputFrequency, s.frequencyWarningHz);
    // The reported charge wins. Otherwise the percent is estimated from the battery voltage,
    // scaled by the multiplier derived from the rated voltage.
    const auto percent = reportedPercent ? reportedPercent
                                         : protocol::estimateBatteryPercent(
                                               status.batteryVoltage,
                                               protocol::ratedBatteryVoltageMultiplier(ratedBatteryVoltage));
    // Unlike the other rules, this one is active at or below its limit.
    current.batteryCapacityLow = s.batteryCapacityWarningEnabled && percent &&
                                 *percent <= static_cast<double>(s.batteryCapacityWarningPercent);
    return current;
}

}  // namespace

// No hysteresis: each status decides afresh; events and the alert mark the
// edges. The results are kept before any event is decided.
void StatusEvaluator::thresholdWarnings(const protocol::UpsStatus& status, const Context& context, Effects& out)
{
    const store::AppSettings& s = context.settings;
    const ThresholdWarningState current =
        thresholdRules(status, s, context.ratedBatteryVoltage, context.reportedBatteryPercent);
    struct Rule {
        bool active;
        bool previous;
        std::string warning;
        const char* recovery;
    };
    // before refers to warnings_ itself, so the previous flags are copied into rules before the
    // assignment below overwrites them.
    const ThresholdWarningState& before = warnings_;
    const Rule rules[] = {
        {current.loadHigh, before.loadHigh, "負載超過 " + std::to_string(s.loadWarningPercent) + "%", "負載恢復正常"},
        {current.temperatureHigh, before.temperatureHigh,
         "溫度超過 " + thresholdNumber(s.temperatureWarningCelsius) + "°C", "溫度恢復正常"},
        {current.inputVoltageHigh, before.inputVoltageHigh,
         "輸入電壓超過 " + thresholdNumber(s.inputVoltageWarningVolt) + "V", "輸入電壓恢復正常"},
        {current.outputVoltageHigh, before.outputVoltageHigh,
         "輸出電壓超過 " + thresholdNumber(s.outputVoltageWarningVolt) + "V", "輸出電壓恢復正常"},
        {current.frequencyHigh, before.frequencyHigh, "輸入頻率超過 " + thresholdNumber(s.frequencyWarningHz) + "Hz",
         "輸入頻率恢復正常"},
        {current.batteryCapacityLow, before.batteryCapacityLow,
         "電池容量低於 " + std::to_string(s.batteryCapacityWarningPercent) + "%", "電池容量恢復正常"},
    };
    warnings_ = current;

    std::string risen;
    // Rising warnings keep the table's order and share one alert. For example, load and
    // temperature rising together give two events and one alert of two lines.
    for (const Rule& rule : rules) {
        if (rule.active && !rule.previous) {
            out.push_back(statusEvent(rule.warning, context.now));
            if (!risen.empty()) {
                risen += '\n';
            }
            risen += rule.warning;
        } else if (!rule.active && rule.previous) {
            out.push_back(statusEvent(rule.recovery, context.now));
        }
    }
    if (!risen.empty()) {
        out.push_back(RaiseAlert{RaiseAlert::Kind::thresholdWarning, risen});
    }
}

void StatusEvaluator::batteryVoltageAlarm(const protocol::UpsStatus& status, const Context& context, Effects& out)
{
    // A missing battery voltage counts as not critical, so losing the reading while critical logs
    // the back-to-normal event.
    const bool critical =
        status.batteryVoltage && *status.batteryVoltage < protocol::criticalBatteryVoltage(context.ratedBatteryVoltage);
    // The alarm shows a message, raises the alert, logs the event and then mails, once per rising
    // edge.
    if (critical && !batteryVoltageCritical_) {
        out.push_back(ShowMessage{batteryVoltageCriticalText});
        out.push_back(RaiseAlert{RaiseAlert::Kind::batteryVoltageCritical, batteryVoltageCriticalText});
        out.push_back(statusEvent(batteryVoltageCriticalText, context.now));
        mailIfEnabled(context, batteryVoltageCriticalSubject, batteryVoltageCriticalText, out);
    } else if (!critical && batteryVoltageCritical_) {
        out.push_back(statusEvent(batteryVoltageBackToNormal, context.now));
    }
    batteryVoltageCritical_ = critical;
}

// During a self-test every status is recorded, for the test's curve.
void StatusEvaluator::metricIfDue(const protocol::UpsStatus& status, const Context& context, Effects& out)
{
    // A row is skipped only when no test runs, a previous row exists and less than metricInterval
    // has passed. With the last row at t, a status at t+1.5 s is skipped and one at t+2 s is
    // written.
    if (!status.testInProgress && lastMetricAt_ && context.steadyNow - *lastMetricAt_ < metricInterval) {
        return;
    }
    // The row carries only the reported charge, not the voltage estimate.
    out.push_back(RecordMetric{status, context.now, context.reportedBatteryPercent});
    // The interval is counted from the last written row, not from a fixed grid.
    lastMetricAt_ = context.steadyNow;
}

}  // namespace orvane::controller
