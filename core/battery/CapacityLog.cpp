/*
 * Keeps capacity measurements in time order, each stored with its share of the first one kept. add
 * is the only way entries get in, and decode runs what it read back through add, so a loaded file
 * obeys the same ordering, positivity and new-battery rules as fresh learning. encode writes each
 * time as whole seconds since the clock's epoch, and save replaces the file in one step.
 */
#include "battery/CapacityLog.h"

#include "store/JsonDecode.h"

#include <cmath>

namespace orvane::battery {

namespace {

using store::jsondecode::asInt;
using store::jsondecode::asReal;
using store::jsondecode::JsonTypeError;
using store::jsondecode::member;

}  // namespace

size_t CapacityLog::add(std::span<const CapacityMeasurement> learned)
{
    size_t added = 0;
    for (const CapacityMeasurement& m : learned) {
        // Whole seconds, as the file keeps them, so that a measurement read
        // back compares equal to the same one learned again.
        const TimePoint at = std::chrono::floor<std::chrono::seconds>(m.at);
        // Skips a capacity that is not positive, is NaN or is infinite, and any measurement not
        // strictly later than the latest kept, so learning the same discharges again adds nothing.
        if (!(m.capacitySeconds > 0) || !std::isfinite(m.capacitySeconds) ||
            (!measurements.empty() && at <= measurements.back().at)) {
            continue;
        }
        // With a first capacity of 1000 s, 1250 s clears the log and becomes the new first with
        // fraction 1.0, while 1200 s does not, since the test is strict.
        if (!measurements.empty() && m.capacitySeconds > newBatteryRatio * measurements.front().capacitySeconds) {
            measurements.clear();
        }
        // Each fraction is taken against the first entry, e.g. 900 s after a first of 1000 s is
        // stored as 0.9.
        const double first = measurements.empty() ? m.capacitySeconds : measurements.front().capacitySeconds;
        measurements.push_back({at, m.capacitySeconds, m.capacitySeconds / first});
        ++added;
    }
    return added;
}

std::optional<CapacityMeasurement> CapacityLog::latestAfterFirst() const
{
    if (measurements.size() < 2) {
        return std::nullopt;
    }
    return measurements.back();
}

std::optional<CapacityLog> CapacityLog::decode(const nlohmann::json& object)
{
    if (!object.is_object()) {
        return std::nullopt;
    }
    try {
        std::vector<CapacityMeasurement> read;
        // A file without the Measurements key gives an empty log, not a failure.
        if (const auto* list = member(object, "Measurements")) {
            if (!list->is_array()) {
                return std::nullopt;
            }
            for (const auto& entry : *list) {
                // A non-object entry, or one lacking either key, rejects the whole file and not
                // just that entry.
                const auto* at = entry.is_object() ? member(entry, "At") : nullptr;
                const auto* capacity = entry.is_object() ? member(entry, "CapacitySeconds") : nullptr;
                if (!at || !capacity) {
                    return std::nullopt;
                }
                // asInt and asReal throw JsonTypeError on a wrong type, which is caught below; the
                // file holds no fractions, as add recomputes them.
                read.push_back({TimePoint(std::chrono::seconds(asInt(*at, "At"))), asReal(*capacity, "CapacitySeconds")});
            }
        }
        CapacityLog log;
        log.add(read);
        return log;
    } catch (const JsonTypeError&) {
        return std::nullopt;
    }
}

nlohmann::json CapacityLog::encode() const
{
    nlohmann::json list = nlohmann::json::array();
    for (const CapacityMeasurement& m : measurements) {
        list.push_back({{"At", std::chrono::duration_cast<std::chrono::seconds>(m.at.time_since_epoch()).count()},
                        {"CapacitySeconds", m.capacitySeconds}});
    }
    return {{"Measurements", list}};
}

store::LoadOutcome<CapacityLog> CapacityLog::loadChecked(const std::filesystem::path& path)
{
    return store::jsondecode::loadJsonFile<CapacityLog>(path, &CapacityLog::decode);
}

store::WriteResult CapacityLog::save(const std::filesystem::path& path) const
{
    // Indented by two with a trailing newline; encode output is deterministic, so equal logs give
    // equal files.
    return store::writeFileAtomically(path, encode().dump(2) + "\n");
}

}  // namespace orvane::battery
