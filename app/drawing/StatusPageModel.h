#pragma once

#include "drawing/ChartGeometry.h"
#include "controller/MonitorSnapshot.h"
#include "drawing/GaugeModel.h"
#include "drawing/GaugeView.h"
#include "protocol/UpsStatus.h"
#include "store/DataLogger.h"

#include <QColor>
#include <QString>

#include <array>

#include <optional>
#include <string_view>
#include <vector>

// What the current status page shows for a status, free of widgets: its
// value blocks, badges and gauges, and the scales and ranges of its gauges
// and trend chart.
namespace orvane::app::statuspage {

// A tick distance giving about six labelled ticks over `range`.
double niceTickInterval(double range);

// The voltage gauges' maximum: 1.364 × the rated voltage, or 250 without a
// usable (present and positive) rating.
double voltageGaugeMaximum(std::optional<double> ratedVoltage);

// The voltage gauges' zones around the rated voltage; none without a usable rating.
std::vector<GaugeZone> voltageZones(std::optional<double> ratedVoltage, const QColor& danger);

// The trend chart's fixed Y range for a metric key, or none for a key that
// has no fixed range. `batteryMultiplier` scales the 12 V battery range.
std::optional<ValueRange> computeFixedYRange(std::string_view metricKey, const std::vector<DataPoint>& points,
                                             std::optional<double> ratedVoltage, double batteryMultiplier);

// One metric the trend tab can show; `labelKey` is the Chinese key of `t`.
struct TrendMetric {
    const char* key;
    const char* labelKey;
    const char* unit;
};

// The trend metrics in list order.
const std::vector<TrendMetric>& trendMetrics();
// The unit of a metric key; empty for an unknown key.
QString trendUnit(std::string_view key);

// One value block of the diagram tab: the label key and the value text.
struct ValueBlock {
    const char* labelKey;
    QString value;
    bool operator==(const ValueBlock&) const = default;
};
std::array<ValueBlock, 6> valueBlocks(const std::optional<protocol::UpsStatus>& status);

// One status badge: its label key, whether it is lit and whether it warns.
struct BadgeState {
    const char* labelKey;
    bool active;
    bool warning;
};
std::vector<BadgeState> flagBadges(const std::optional<protocol::UpsStatus>& status,
                                   const controller::ThresholdWarningState& warnings);
QColor badgeFillColor(const BadgeState& badge);

// What one gauge of the gauges tab shows.
struct GaugeReading {
    GaugeView::Config config;
    bool forceAlert = false;
    std::optional<double> value;
};
// `batteryPercent`: the charge shown, the UPS's own where it reports one.
std::array<GaugeReading, 6> gaugeReadings(const std::optional<protocol::UpsStatus>& status,
                                          const controller::ThresholdWarningState& warnings, const controller::DeviceIdentity& identity,
                                          std::optional<double> batteryPercent);

// The value of `key` in a history row; absent for an unknown key or a
// missing field. "battpct" is the reported charge, else estimated with
// `batteryMultiplier`.
std::optional<double> selectTrendValue(const store::MetricRecord& record, std::string_view key,
                                       double batteryMultiplier);
// The trend's points: the rows that hold a value of `key`, in their order.
std::vector<DataPoint> trendPoints(const std::vector<store::MetricRecord>& records, std::string_view key,
                                   double batteryMultiplier);

}  // namespace orvane::app::statuspage
