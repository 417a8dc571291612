/*
 * Turns a MegaTec bank voltage into a charge estimate. It scales a two-segment per-block line by
 * the block count taken from the rated voltage; the same count sets the critical voltage.
 */
#include "protocol/BatteryEstimate.h"

#include <algorithm>
#include <cmath>

namespace orvane::protocol {

double ratedBatteryVoltageMultiplier(std::optional<double> ratedBatteryVoltage)
{
    if (!ratedBatteryVoltage || !(*ratedBatteryVoltage > 0)) {
        return 1;
    }
    // Halves round away from zero: 18 V gives 2 blocks, 36 V gives 3.
    return std::max(std::round(*ratedBatteryVoltage / 12.0), 1.0);
}

std::optional<double> estimateBatteryPercent(std::optional<double> batteryVoltage, double multiplier)
{
    if (!batteryVoltage) {
        return std::nullopt;
    }
    const double v = *batteryVoltage;
    const double m = multiplier;
    double p = 0;
    if (v >= 11.1 * m) {
        // With 2 blocks at 24.3 V: 15 + 85 × 2.1 / 4.2 = 57.5 %. At 21.8 V the lower branch gives
        // 10 + 5 × (−0.2) / 0.2 = 5 %.
        p = 15 + 85 * (v - 11.1 * m) / (13.2 * m - 11.1 * m);
    } else {
        p = 10 + 5 * (v - 11.0 * m) / (11.1 * m - 11.0 * m);
    }
    if (p <= 0) {
        return 0.0;
    }
    if (p > 100) {
        return 100.0;
    }
    return p;
}

double criticalBatteryVoltage(std::optional<double> ratedBatteryVoltage)
{
    return ratedBatteryVoltageMultiplier(ratedBatteryVoltage) * 11.0;
}

bool isOutputOff(std::optional<double> outputVoltage) { return outputVoltage && *outputVoltage < 5.0; }

}  // namespace orvane::protocol
