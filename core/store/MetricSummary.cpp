/*
 * Accumulates count, sum, lowest and highest of each reading, combines accumulators of adjacent
 * spans, and picks a chart's summary resolution with the bucket width and start it implies.
 */
#include "store/MetricSummary.h"

#include "store/DataLogger.h"

#include <algorithm>

namespace orvane::store {

void ValueStats::add(double value)
{
    // The first value sets both bounds; otherwise the zero defaults would take part in min and
    // max.
    if (count == 0) {
        min = max = value;
    } else {
        min = std::min(min, value);
        max = std::max(max, value);
    }
    ++count;
    sum += value;
}

void ValueStats::merge(const ValueStats& other)
{
    if (other.count == 0) {
        return;
    }
    // Copying avoids comparing against this side's meaningless min and max.
    if (count == 0) {
        *this = other;
        return;
    }
    count += other.count;
    sum += other.sum;
    min = std::min(min, other.min);
    max = std::max(max, other.max);
}

std::optional<double> ValueStats::mean() const
{
    if (count == 0) {
        return std::nullopt;
    }
    return sum / static_cast<double>(count);
}

std::optional<double> ValueStats::lowest() const { return count ? std::optional<double>(min) : std::nullopt; }

std::optional<double> ValueStats::highest() const { return count ? std::optional<double>(max) : std::nullopt; }

void MetricStats::add(const MetricRecord& row)
{
    // Order must follow the Metric enumerators, since values is indexed by them.
    const std::optional<double> readings[metricCount] = {
        row.inputVoltage,   row.outputVoltage,
        row.loadPercent ? std::optional<double>(*row.loadPercent) : std::nullopt,
        row.frequency,      row.batteryVoltage,
        row.temperature,    row.batteryCharge,
    };
    for (std::size_t i = 0; i < metricCount; ++i) {
        if (readings[i]) {
            values[i].add(*readings[i]);
        }
    }
}

std::optional<double> lowestCharge(const MetricStats& stats,
                                   const std::function<std::optional<double>(double batteryVoltage)>& estimate)
{
    // A reported charge wins even when an estimate would be lower; the estimate is used only
    // without any reported charge and with a non-empty function.
    if (const auto reported = stats[Metric::batteryCharge].lowest()) {
        return reported;
    }
    const auto volts = stats[Metric::batteryVoltage].lowest();
    return volts && estimate ? estimate(*volts) : std::nullopt;
}

void MetricStats::merge(const MetricStats& other)
{
    for (std::size_t i = 0; i < metricCount; ++i) {
        values[i].merge(other.values[i]);
    }
}

Resolution resolutionFor(std::chrono::seconds span)
{
    using namespace std::chrono;
    // Bounds are inclusive: exactly 24 hours stays raw, exactly 7 days reads minutes, 8 days reads
    // hours.
    if (span <= hours(24)) {
        return Resolution::raw;
    }
    return span <= days(7) ? Resolution::minute : Resolution::hour;
}

std::chrono::seconds bucketWidth(Resolution resolution)
{
    switch (resolution) {
    case Resolution::raw:
        return std::chrono::seconds(0);
    case Resolution::minute:
        return std::chrono::seconds(60);
    case Resolution::hour:
        return std::chrono::seconds(3600);
    }
    return std::chrono::seconds(0);
}

TimePoint bucketStart(Resolution resolution, TimePoint t)
{
    using namespace std::chrono;
    switch (resolution) {
    case Resolution::raw:
        return t;
    case Resolution::minute:
        // Example: 10:15:30.250 falls in the bucket starting 10:15:00; cast back to the clock's
        // own precision.
        return time_point_cast<TimePoint::duration>(floor<minutes>(t));
    case Resolution::hour:
        return time_point_cast<TimePoint::duration>(floor<hours>(t));
    }
    return t;
}

}  // namespace orvane::store
