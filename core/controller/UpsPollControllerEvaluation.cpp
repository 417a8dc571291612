// What a parsed status means: status-change events and the utility-power
// e-mails, self-test runs, the six threshold warnings, the battery-voltage
// alarm, and the metric rows of the history.

#include "controller/UpsPollController.h"

#include <cmath>
#include <cstdio>

namespace orvane::controller {

namespace {

using store::EventCategory::statusChange;

// Subjects and bodies are passed through tr() before sending, so these texts serve as translation
// keys.
constexpr const char* utilityLostSubject = "Orvane UPS 告警:市電中斷";
constexpr const char* utilityLostBody = "市電中斷,UPS 已切換為電池供電。";
constexpr const char* utilityRestoredSubject = "Orvane UPS 通知:市電恢復";
constexpr const char* utilityRestoredBody = "市電已恢復正常供電。";
constexpr const char* batteryVoltageCriticalText = "電池電壓過低,請盡快關閉裝置或將 UPS 接上市電。";
constexpr const char* batteryVoltageCriticalSubject = "Orvane UPS 電池電壓過低警告";
constexpr const char* batteryVoltageBackToNormal = "電池電壓恢復正常";

// This is the minimum spacing of metric rows outside a self-test, measured on the steady clock.
constexpr auto metricInterval = std::chrono::seconds(2);

// One decimal, without a trailing ".0": 240 → "240", 49.5 → "49.5".
std::string thresholdNumber(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    std::string text = buffer;
    // %.1f leaves one dot, so any ".0" found is the decimal part. For example, "240.0" becomes
    // "240" and "100.5" stays as it is.
    if (const auto at = text.find(".0"); at != std::string::npos) {
        text.erase(at, 2);
    }
    return text;
}

// An absent reading gives false, so a missing sensor never raises a warning.
bool atLeast(std::optional<double> reading, double threshold) { return reading && *reading >= threshold; }

}  // namespace

// Without a history database the event is dropped. A write result only passes through
// noteHistoryWrite and is never thrown.
void UpsPollController::logEvent(std::string_view category, std::string_view message, TimePoint time)
{
    if (dataLogger_) {
        // A history write failure must not stop the work around it.
        noteHistoryWrite(dataLogger_->logEvent(category, message, time));
    }
}

// The localizer's language wins. Without a localizer the stored setting is parsed, with zh as the
// fallback when it is not a known value.
l10n::AppLanguage UpsPollController::currentLanguage() const
{
    if (loc_) {
        return loc_->language();
    }
    return l10n::languageFromRawValue(settings_.language).value_or(l10n::AppLanguage::zh);
}

std::string UpsPollController::tr(std::string_view key) const { return l10n::Loc::t(key, currentLanguage()); }

void UpsPollController::sendEmailNotificationIfEnabled(const std::string& subject, const std::string& body)
{
    if (!settings_.emailNotificationsEnabled || !notifier_) {
        return;
    }
    // The notifier copies the settings and delivers on the sender's own
    // thread; the outcome is of no interest here.
    notifier_->send(settings_, subject, body);
}

// Compares the new status with previousStatus_, which is only read here; with none set, nothing is
// logged. Each edge logs once. Utility-power edges also send e-mail, the three flag pairs log
// their rising or falling text, and the test flag brackets a self-test run.
void UpsPollController::logStatusTransitions(const protocol::UpsStatus& status, TimePoint now)
{
    // Without a history database the notices still go out.
    if (!previousStatus_) {
        return;
    }
    const protocol::UpsStatus& before = *previousStatus_;

    if (!before.utilityFailImmediate && status.utilityFailImmediate) {
        sendEmailNotificationIfEnabled(tr(utilityLostSubject), tr(utilityLostBody));
        logEvent(statusChange, "市電中斷", now);
    } else if (before.utilityFailImmediate && !status.utilityFailImmediate) {
        sendEmailNotificationIfEnabled(tr(utilityRestoredSubject), tr(utilityRestoredBody));
        logEvent(statusChange, "市電恢復", now);
    }

    // A table of pointers to members lets one loop check every flag's rising and falling edge, so
    // adding a flag takes one row.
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
            logEvent(statusChange, status.*f.flag ? f.rising : f.falling, now);
        }
    }

    // The start is stamped on the rising edge and the run is written on the falling edge. A
    // falling edge with no stamped start, such as a test already running when comparison began,
    // records nothing.
    if (!before.testInProgress && status.testInProgress) {
        selfTestRunStart_ = now;
    } else if (before.testInProgress && !status.testInProgress && selfTestRunStart_) {
        if (dataLogger_) {
            noteHistoryWrite(dataLogger_->logSelfTestRun(*selfTestRunStart_, now));
        }
        selfTestRunStart_.reset();
    }
}

// Recomputes every warning each poll and acts only on edges against the previous*_ members. A
// warning is logged once when it appears, and its recovery once when it clears.
void UpsPollController::updateThresholdWarnings(const protocol::UpsStatus& status, TimePoint now)
{
    const store::AppSettings& s = settings_;
    ThresholdWarningState current;
    // Disabled rules are forced to false, so switching off an active rule logs its recovery on the
    // next poll.
    current.loadHigh =
        s.loadWarningEnabled && status.outputCurrentPercent && *status.outputCurrentPercent >= s.loadWarningPercent;
    // An absent temperature counts as 25 °C, the lowest the display shows.
    current.temperatureHigh = s.temperatureWarningEnabled &&
                              std::max(status.temperature.value_or(25.0), 25.0) >= s.temperatureWarningCelsius;
    current.inputVoltageHigh = s.inputVoltageWarningEnabled && atLeast(status.inputVoltage, s.inputVoltageWarningVolt);
    current.outputVoltageHigh =
        s.outputVoltageWarningEnabled && atLeast(status.outputVoltage, s.outputVoltageWarningVolt);
    current.frequencyHigh = s.frequencyWarningEnabled && atLeast(status.inputFrequency, s.frequencyWarningHz);
    // Capacity is estimated from the battery voltage; no estimate means no warning.
    const auto percent = estimateBatteryPercentForCurrentDevice(status.batteryVoltage);
    current.batteryCapacityLow = s.batteryCapacityWarningEnabled && percent &&
                                 *percent <= static_cast<double>(s.batteryCapacityWarningPercent);
    // The warnings are stored before the edge handling, so this poll's state is kept even when no
    // edge occurred.
    latestThresholdWarnings_ = current;

    // previous is a reference, so the loop at the end writes back into the member fields.
    struct Rule {
        bool active;
        bool& previous;
        std::string warning;
        const char* recovery;
    };
    Rule rules[] = {
        {current.loadHigh, previousLoadHigh_, "負載超過 " + std::to_string(s.loadWarningPercent) + "%", "負載恢復正常"},
        {current.temperatureHigh, previousTempHigh_, "溫度超過 " + thresholdNumber(s.temperatureWarningCelsius) + "°C",
         "溫度恢復正常"},
        {current.inputVoltageHigh, previousInputVoltageHigh_,
         "輸入電壓超過 " + thresholdNumber(s.inputVoltageWarningVolt) + "V", "輸入電壓恢復正常"},
        {current.outputVoltageHigh, previousOutputVoltageHigh_,
         "輸出電壓超過 " + thresholdNumber(s.outputVoltageWarningVolt) + "V", "輸出電壓恢復正常"},
        {current.frequencyHigh, previousFrequencyHigh_, "輸入頻率超過 " + thresholdNumber(s.frequencyWarningHz) + "Hz",
         "輸入頻率恢復正常"},
        {current.batteryCapacityLow, previousBatteryCapacityLow_,
         "電池容量低於 " + std::to_string(s.batteryCapacityWarningPercent) + "%", "電池容量恢復正常"},
    };
    std::string warnings;
    for (const Rule& rule : rules) {
        if (rule.active && !rule.previous) {
            logEvent(statusChange, rule.warning, now);
            if (!warnings.empty()) {
                warnings += '\n';
            }
            warnings += rule.warning;
        } else if (!rule.active && rule.previous) {
            logEvent(statusChange, rule.recovery, now);
        }
    }
    // All new warnings of one poll reach the callback together, separated by newlines. Recoveries
    // are only logged.
    if (!warnings.empty() && thresholdWarningTriggered_) {
        thresholdWarningTriggered_(warnings);
    }

    // 11 V per 12 V block of the rated battery.
    double limit = 11.0;
    // Example: rated 24 V gives round(2) × 11 = 22 V, and rated 36 V gives 33 V. Rated 5 V rounds
    // to 0 and is raised to 1 by the max, giving 11 V.
    if (ratedBatteryVoltage_ && *ratedBatteryVoltage_ > 0) {
        limit = std::max(std::round(*ratedBatteryVoltage_ / 12.0), 1.0) * 11.0;
    }
    // An absent voltage is never critical.
    const bool critical = status.batteryVoltage && *status.batteryVoltage < limit;
    if (critical && !previousBatteryVoltageCritical_) {
        reportMessage(batteryVoltageCriticalText);
        if (batteryVoltageCriticalTriggered_) {
            batteryVoltageCriticalTriggered_(batteryVoltageCriticalText);
        }
        logEvent(statusChange, batteryVoltageCriticalText, now);
        sendEmailNotificationIfEnabled(tr(batteryVoltageCriticalSubject), tr(batteryVoltageCriticalText));
    } else if (!critical && previousBatteryVoltageCritical_) {
        logEvent(statusChange, batteryVoltageBackToNormal, now);
    }

    // The previous values are updated last, so every comparison above used the previous poll's
    // values.
    for (Rule& rule : rules) {
        rule.previous = rule.active;
    }
    previousBatteryVoltageCritical_ = critical;
}

// Without a history database nothing is written and lastMetricLogTime_ stays as it was. Example,
// outside a test: polls at 0 s, 1 s and 2.1 s write rows at 0 s and 2.1 s. The first poll always
// writes, because no time is stored yet.
void UpsPollController::logMetricIfDue(const protocol::UpsStatus& status, TimePoint now, SteadyTimePoint steadyNow)
{
    if (!dataLogger_) {
        return;
    }
    // During a self-test every poll is recorded, for the test's curve.
    if (!status.testInProgress && lastMetricLogTime_ && steadyNow - *lastMetricLogTime_ < metricInterval) {
        return;
    }
    // The time is stamped even when the write failed, so a failing database is retried at the
    // normal spacing and not on every poll.
    noteHistoryWrite(dataLogger_->logMetric(status, now));
    lastMetricLogTime_ = steadyNow;
}

}  // namespace orvane::controller
