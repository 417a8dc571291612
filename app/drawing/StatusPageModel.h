#pragma once

#include "drawing/ChartGeometry.h"
#include "drawing/GaugeModel.h"

#include <optional>
#include <string_view>
#include <vector>

// Scales and ranges of the current status page's gauges and trend chart.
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

}  // namespace orvane::app::statuspage
