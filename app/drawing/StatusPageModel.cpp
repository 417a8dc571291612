#include "drawing/StatusPageModel.h"

#include "drawing/Theme.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace orvane::app::statuspage {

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
    return ratedVoltage && *ratedVoltage > 0 ? *ratedVoltage * 1.364 : 250;
}

std::vector<GaugeZone> voltageZones(std::optional<double> ratedVoltage, const QColor& danger)
{
    if (!ratedVoltage || !(*ratedVoltage > 0)) {
        return {};
    }
    const double c = *ratedVoltage;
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
        return ValueRange{batteryMultiplier * 9, batteryMultiplier * 15};
    }
    if (metricKey == "temp") {
        return ValueRange{0, 50};
    }
    if (metricKey == "load") {
        return ValueRange{-5, std::min(150.0, headroom())};
    }
    if (metricKey == "battpct") {
        return ValueRange{0, std::min(105.0, headroom())};
    }
    return std::nullopt;
}

}  // namespace orvane::app::statuspage
