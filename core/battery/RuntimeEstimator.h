#pragma once

#include "battery/Discharge.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvane::battery {

// Runtimes the user measured from a full battery at two loads, as NUT's
// MegaTec drivers take them. Loads in percent of the rating.
struct RuntimeCalibration {
    double firstLoadPercent = 0;
    double firstRuntimeSeconds = 0;
    double secondLoadPercent = 0;
    double secondRuntimeSeconds = 0;

    bool operator==(const RuntimeCalibration&) const = default;
};

// What the estimate stands on: typical UPS batteries only, the user's
// calibration, or this battery's own discharges.
enum class RuntimeBasis { generic, calibrated, learned };

// Remaining runtime with a range that holds the true value about four
// times in five. Seconds until the UPS's output stops at the present load.
struct RuntimeEstimate {
    double lowerSeconds = 0;
    double expectedSeconds = 0;
    double upperSeconds = 0;
    RuntimeBasis basis = RuntimeBasis::generic;

    bool operator==(const RuntimeEstimate&) const = default;
};

// The capacity one full-enough discharge measured: the charge the battery
// held when full, in seconds of the current it draws at full load.
// Comparable between measurements of the same UPS only.
struct CapacityMeasurement {
    TimePoint at;
    double capacitySeconds = 0;
    double fractionOfFirst = 1;  // of the first capacity measured

    bool operator==(const CapacityMeasurement&) const = default;
};

// Remaining runtime of a lead-acid UPS battery from its rating, the load
// and its voltage, learned from the discharges it was seen through.
//
// The battery is a small model in units of the rating: the charge (how
// long it lasts at the full-load current), its Peukert exponent (runtime
// shrinks faster than the load grows), the sag of its voltage per unit of
// current, and how its open-circuit curve differs from the generic
// lead-acid one. Each parameter starts from what is typical for UPS
// batteries, with a spread wide enough to cover them; every discharge seen
// long enough narrows it (the exponent only from one whose load changed),
// and the voltage's fall along the discharge under way narrows it further
// as it goes. The range of an estimate is the spread of what is known, so
// it starts wide and closes as the battery is learned.
//
// A pure value: no I/O, no clock; safe to copy and to use from any thread.
class RuntimeEstimator {
public:
    // Learns from `history` (oldest first; discharges still under way are
    // skipped). None when the rating gives no battery voltage above zero:
    // nothing can be said of a battery of unknown size. A calibration with
    // a runtime or load not above zero is ignored.
    static std::optional<RuntimeEstimator> learn(std::optional<double> ratedBatteryVoltage,
                                                 std::span<const Discharge> history,
                                                 std::optional<RuntimeCalibration> calibration = std::nullopt);

    // On battery: the time left in the discharge under way, at the load of
    // its latest reading. None before the discharge has both a load and a
    // battery voltage, and when its voltage does not fit the rated battery
    // voltage (a UPS that reports something else than the bank's voltage).
    std::optional<RuntimeEstimate> remaining(const Discharge& underway) const;

    // On utility power: what a charged battery would give at this load, as
    // a discharge starting `restedSeconds` after the last one ended (none:
    // long since). None without a load or a battery voltage, or with a
    // voltage that does not fit the rating.
    std::optional<RuntimeEstimate> fromFullCharge(std::optional<int> loadPercent, std::optional<double> batteryVoltage,
                                                  TimePoint now, std::optional<double> restedSeconds = std::nullopt) const;

    RuntimeBasis basis() const { return basis_; }
    // One entry per discharge that measured the capacity to within about
    // a tenth, oldest first.
    const std::vector<CapacityMeasurement>& capacityHistory() const { return capacities_; }

    // The battery parameters, and what is known of them: the mean and the
    // covariance of (log charge seconds, curve offset V/cell, sag V/cell at
    // full-load current, Peukert exponent, the curve's shape at five states
    // of charge V/cell).
    static constexpr size_t parameters = 9;
    using Vector = std::array<double, parameters>;
    using Matrix = std::array<Vector, parameters>;
    struct Belief {
        Vector mean{};
        Matrix covariance{};
    };

private:
    friend class RuntimeLearner;

    RuntimeEstimator(double cells, Belief belief) : cells_(cells), belief_(belief) {}
    // What is known before any discharge; none as learn() gives none.
    static std::optional<RuntimeEstimator> unlearned(std::optional<double> ratedBatteryVoltage,
                                                     std::optional<RuntimeCalibration> calibration);
    // Narrows what is known by one more discharge, newer than those before.
    void learnFrom(const Discharge& discharge);

    double cells_;
    Belief belief_;
    std::optional<TimePoint> learnedAt_;
    RuntimeBasis basis_ = RuntimeBasis::generic;
    std::vector<CapacityMeasurement> capacities_;
};

// Learns as RuntimeEstimator::learn does, time after time over a history
// that grows at its newer end: when the discharges learned last time lead
// the history again unchanged, only those after them are fitted. The same
// estimator as learn() gives, for the work of the new discharges alone;
// any other history (older discharges pruned, one changed, another rating
// or calibration) is learned whole.
class RuntimeLearner {
public:
    std::optional<RuntimeEstimator> learn(std::optional<double> ratedBatteryVoltage,
                                          std::span<const Discharge> history,
                                          std::optional<RuntimeCalibration> calibration = std::nullopt);

private:
    std::optional<double> rated_;
    std::optional<RuntimeCalibration> calibration_;
    std::vector<uint64_t> learned_;  // fingerprints of the ended discharges learned, oldest first
    std::optional<RuntimeEstimator> last_;
};

}  // namespace orvane::battery
