/*
 * Turns an optional UPS status, the threshold warnings, the device identity and stored history
 * rows into display data for the status page: value texts, badge states, gauge settings, and trend
 * points with fixed Y ranges. The functions keep no state apart from the static metric list. An
 * absent status or field becomes "--" or an absent value. The voltage gauges and the voltage trend
 * range use the same 0.773 and 1.364 factors of the rated voltage.
 */
#include "drawing/StatusPageModel.h"

#include "drawing/Theme.h"
#include "l10n/Loc.h"
#include "protocol/BatteryEstimate.h"
#include "shell/ShellStyle.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace orvane::app::statuspage {

// Returns the first step that is at least range / 6; past 1000 it rounds up to a multiple of 500.
// For example, 250 gives x = 41.7 and step 50, and 7000 gives x = 1166.7 and step 1500. A zero or
// negative range returns 1.
double niceTickInterval(double range)
{
    static constexpr std::array<double, 13> steps{1, 2, 2.5, 5, 10, 20, 25, 50, 100, 200, 250, 500, 1000};
    const double x = range / 6;
    for (double step : steps) {
        if (step >= x) {
            return step;
        }
    }
    return std::ceil(x / 500) * 500;
}

double voltageGaugeMaximum(std::optional<double> ratedVoltage)
{
    // Rated 220 gives 300.08; an absent or non-positive rating gives 250.
    return ratedVoltage && *ratedVoltage > 0 ? *ratedVoltage * 1.364 : 250;
}

std::vector<GaugeZone> voltageZones(std::optional<double> ratedVoltage, const QColor& danger)
{
    // The negated comparison also rejects NaN.
    if (!ratedVoltage || !(*ratedVoltage > 0)) {
        return {};
    }
    const double c = *ratedVoltage;
    // Contiguous zones from 0 up to the gauge maximum; for c = 230 the green zone runs from 198.72
    // to 261.28.
    return {
        {0, 0.773 * c, danger},
        {0.773 * c, 0.864 * c, Theme::zoneAmber},
        {0.864 * c, 1.136 * c, Theme::zoneGreen},
        {1.136 * c, 1.273 * c, Theme::zoneAmber},
        {1.273 * c, 1.364 * c, danger},
    };
}

std::optional<ValueRange> computeFixedYRange(std::string_view metricKey, const std::vector<DataPoint>& points,
                                             std::optional<double> ratedVoltage, double batteryMultiplier)
{
    // The top of the open-ended ranges: 15 % above the largest value, but at least 10.
    auto headroom = [&points] {
        if (points.empty()) {
            return 10.0;
        }
        double largest = points.front().value;
        for (const DataPoint& p : points) {
            largest = std::max(largest, p.value);
        }
        const double h = largest * 1.15;
        return h <= 10 ? 10.0 : h;
    };
    if (metricKey == "input" || metricKey == "output") {
        if (!ratedVoltage) {
            return ValueRange{0, 250};
        }
        return ValueRange{*ratedVoltage * 0.773, *ratedVoltage * 1.364};
    }
    if (metricKey == "freq") {
        return ValueRange{40, 70};
    }
    if (metricKey == "battv") {
        // Multiplier 2 gives 18 to 30.
        return ValueRange{batteryMultiplier * 9, batteryMultiplier * 15};
    }
    if (metricKey == "temp") {
        return ValueRange{0, 50};
    }
    if (metricKey == "load") {
        // The lower bound is -5; the top is the headroom capped at 150, so a largest value of 140
        // gives 161 and then 150.
        return ValueRange{-5, std::min(150.0, headroom())};
    }
    if (metricKey == "battpct") {
        return ValueRange{0, std::min(105.0, headroom())};
    }
    // Only "load" and "battpct" look at the points.
    return std::nullopt;
}

using protocol::UpsStatus;

namespace {


}  // namespace


// Built once. These keys are the strings that computeFixedYRange and selectTrendValue test.
const std::vector<TrendMetric>& trendMetrics()
{
    static const std::vector<TrendMetric> metrics{
        {"input", "輸入電壓", "V"},  {"output", "輸出電壓", "V"},  {"freq", "輸入頻率", "Hz"},
        {"temp", "溫度", "°C"},      {"battv", "電池電壓", "V"},   {"battpct", "電池容量", "%"},
        {"load", "負載", "%"},
    };
    return metrics;
}

// Linear search over the seven metrics.
QString trendUnit(std::string_view key)
{
    for (const TrendMetric& metric : trendMetrics()) {
        if (key == metric.key) {
            return QString::fromUtf8(metric.unit);
        }
    }
    return {};
}

std::array<ValueBlock, 6> valueBlocks(const std::optional<UpsStatus>& status)
{
    const QString none = QStringLiteral("--");
    // Needs both a status and the field; one decimal, a space, then the unit.
    auto decimal = [&](const std::optional<double>& value, const char* unit) {
        return status && value ? QString::asprintf("%.1f ", *value) + QString::fromUtf8(unit) : none;
    };
    const QString load = status && status->outputCurrentPercent
                             ? QString::number(*status->outputCurrentPercent) + QLatin1Char('%')
                             : none;
    const QString temperature =
        status ? QString::asprintf("%.1f ", UpsStatus::displayTemperature(status->temperature)) + QStringLiteral("°C")
               : none;
    // The six blocks come in a fixed order.
    return {{
        {"輸入電壓", decimal(status ? status->inputVoltage : std::nullopt, "V")},
        {"輸出電壓", decimal(status ? status->outputVoltage : std::nullopt, "V")},
        {"負載", load},
        {"頻率", decimal(status ? status->inputFrequency : std::nullopt, "Hz")},
        {"電池電壓", decimal(status ? status->batteryVoltage : std::nullopt, "V")},
        {"溫度", temperature},
    }};
}

std::vector<BadgeState> flagBadges(const std::optional<UpsStatus>& status, const controller::ThresholdWarningState& warnings)
{
    // Without a status, every flag is read from a default-constructed UpsStatus.
    const UpsStatus none;
    const UpsStatus& s = status ? *status : none;
    // The third field marks the badges that take the danger colour when lit; the last two come
    // from the threshold warnings, not the status.
    return {
        {"市電中斷", s.utilityFailImmediate, true}, {"電池低電量", s.batteryLow, true},
        {"Bypass 啟動", s.bypassActive, false},     {"UPS 故障", s.upsFailed, true},
        {"測試中", s.testInProgress, false},        {"嗶聲開啟", s.beeperOn, false},
        {"負載過高", warnings.loadHigh, true},          {"溫度過高", warnings.temperatureHigh, true},
    };
}

// Gray when unlit; when lit, the danger colour for warning badges and blue for the rest.
QColor badgeFillColor(const BadgeState& badge)
{
    if (!badge.active) {
        return Theme::statusGray;
    }
    return badge.warning ? Theme::dangerColor() : Theme::statusBlue;
}

std::array<GaugeReading, 6> gaugeReadings(const std::optional<UpsStatus>& status, const controller::ThresholdWarningState& warnings,
                                          const controller::DeviceIdentity& identity, std::optional<double> batteryPercent)
{
    const QColor danger = Theme::dangerColor();
    const QColor green = Theme::zoneGreen;
    const QColor amber = Theme::zoneAmber;
    // Shared by both voltage gauges: rated 230 gives a maximum of 313.72 and a tick of 100,
    // because x = 52.3 is above 50.
    const double vmax = voltageGaugeMaximum(identity.ratedVoltage);
    const double vtick = niceTickInterval(vmax);
    const auto vzones = voltageZones(identity.ratedVoltage, danger);
    // Reads an optional field through a member pointer and converts it to double, which also
    // covers the integer load percent; a missing status or field gives none.
    auto field = [&](auto member) -> std::optional<double> {
        if (!status) {
            return std::nullopt;
        }
        const auto& value = (*status).*member;
        return value ? std::optional<double>(static_cast<double>(*value)) : std::nullopt;
    };
    // The unnamed QString is left empty and the minimum is 0.
    auto config = [](const char* titleKey, const char* unit, double maximum, double tick, const char* format,
                     std::vector<GaugeZone> zones) {
        return GaugeView::Config{tr8(titleKey), QString::fromUtf8(unit), QString(), 0, maximum, tick,
                                 QString::fromLatin1(format), std::move(zones)};
    };
    // Each gauge pairs its settings with the warning that forces its alert and its current value;
    // the battery value comes from the caller.
    return {{
        {config("輸入電壓", "V", vmax, vtick, "%.1f", vzones), warnings.inputVoltageHigh, field(&UpsStatus::inputVoltage)},
        {config("輸出電壓", "V", vmax, vtick, "%.1f", vzones), warnings.outputVoltageHigh,
         field(&UpsStatus::outputVoltage)},
        {config("輸入頻率", "Hz", 70, 10, "%.1f",
                {{0, 45, danger}, {45, 48, amber}, {48, 62, green}, {62, 65, amber}, {65, 70, danger}}),
         warnings.frequencyHigh, field(&UpsStatus::inputFrequency)},
        {config("溫度", "°C", 100, 20, "%.1f", {{0, 60, green}, {60, 80, amber}, {80, 100, danger}}),
         warnings.temperatureHigh,
         status ? std::optional<double>(UpsStatus::displayTemperature(status->temperature)) : std::nullopt},
        {config("負載", "%", 100, 20, "%.0f", {{0, 80, green}, {80, 95, amber}, {95, 100, danger}}), warnings.loadHigh,
         field(&UpsStatus::outputCurrentPercent)},
        {config("電池容量", "%", 100, 20, "%.0f", {{0, 20, danger}, {20, 50, amber}, {50, 100, green}}),
         warnings.batteryCapacityLow, batteryPercent},
    }};
}

std::optional<double> selectTrendValue(const store::MetricRecord& record, std::string_view key,
                                       double batteryMultiplier)
{
    if (key == "input") {
        return record.inputVoltage;
    }
    if (key == "output") {
        return record.outputVoltage;
    }
    if (key == "freq") {
        return record.frequency;
    }
    if (key == "battv") {
        return record.batteryVoltage;
    }
    if (key == "temp") {
        // Always yields a value, from displayTemperature.
        return UpsStatus::displayTemperature(record.temperature);
    }
    if (key == "battpct") {
        // The reported charge wins; otherwise the charge is estimated from the battery voltage and
        // the multiplier.
        return record.batteryCharge ? record.batteryCharge
                                    : protocol::estimateBatteryPercent(record.batteryVoltage, batteryMultiplier);
    }
    if (key == "load" && record.loadPercent) {
        return static_cast<double>(*record.loadPercent);
    }
    return std::nullopt;
}

std::vector<DataPoint> trendPoints(const std::vector<store::MetricRecord>& records, std::string_view key,
                                   double batteryMultiplier)
{
    std::vector<DataPoint> points;
    // Reserves for the case where every row holds a value; rows without one are skipped.
    points.reserve(records.size());
    for (const store::MetricRecord& record : records) {
        if (auto value = selectTrendValue(record, key, batteryMultiplier)) {
            points.push_back({record.timestamp, *value});
        }
    }
    return points;
}

}  // namespace orvane::app::statuspage
