#pragma once

#include <chrono>
#include <optional>
#include <vector>

namespace orvane::battery {

using TimePoint = std::chrono::system_clock::time_point;

// One reading taken while the UPS ran on its battery.
struct DischargeSample {
    double seconds = 0;  // since the discharge began
    std::optional<int> loadPercent;
    std::optional<double> batteryVoltage;  // the whole bank, as reported

    bool operator==(const DischargeSample&) const = default;
};

enum class DischargeKind { outage, selfTest };

// One stretch on battery, an outage or a self-test, with what the UPS
// reported along it.
struct Discharge {
    DischargeKind kind = DischargeKind::outage;
    TimePoint start;
    std::vector<DischargeSample> samples;  // oldest first
    // Seconds on utility power between the end of the previous discharge
    // and this one's start; none when no earlier discharge is known, which
    // is taken to mean a rested, charged battery.
    std::optional<double> restedSeconds;
    // False for the outage still under way.
    bool ended = true;

    bool operator==(const Discharge&) const = default;
};

}  // namespace orvane::battery
