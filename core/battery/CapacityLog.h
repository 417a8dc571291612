#pragma once

#include "battery/RuntimeEstimator.h"
#include "store/AtomicFile.h"
#include "store/DamagedFile.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace orvane::battery {

// The battery's capacity as each full-enough discharge measured it, kept
// apart from the history database so that the first measurement outlives
// the pruning of the rows it was measured from. Persisted as
// "battery-capacity.json" in the data directory.
//
// A plain value; whoever holds it serialises access.
struct CapacityLog {
    // Oldest first; each `fractionOfFirst` is of the first one kept.
    std::vector<CapacityMeasurement> measurements;

    // A capacity this much above the first one kept is a new battery: the
    // log starts again from it.
    static constexpr double newBatteryRatio = 1.2;

    // Adds what `learned` measured after the latest one kept (the
    // estimator measures the same discharges again each time it learns).
    // Returns how many were added.
    size_t add(std::span<const CapacityMeasurement> learned);
    // Of the latest measurement; none before the second, since the first
    // alone says nothing about wear.
    std::optional<CapacityMeasurement> latestAfterFirst() const;

    static std::optional<CapacityLog> decode(const nlohmann::json& object);
    nlohmann::json encode() const;

    // Missing or unusable file: an empty log, the outcome telling which.
    static store::LoadOutcome<CapacityLog> loadChecked(const std::filesystem::path& path);
    // Replaces the file atomically.
    store::WriteResult save(const std::filesystem::path& path) const;

    bool operator==(const CapacityLog&) const = default;
};

}  // namespace orvane::battery
