#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace orvane::store {

using TimePoint = std::chrono::system_clock::time_point;
struct MetricRecord;

// The readings of a metrics row, in the table's column order.
enum class Metric { inputVoltage, outputVoltage, loadPercent, frequency, batteryVoltage, temperature, batteryCharge };
inline constexpr std::size_t metricCount = 7;

// How many readings of one value a span holds, their sum, the lowest and
// the highest. `min` and `max` mean nothing while `count` is 0.
struct ValueStats {
    int64_t count = 0;
    double sum = 0;
    double min = 0;
    double max = 0;

    void add(double value);
    void merge(const ValueStats& other);
    std::optional<double> mean() const;
    std::optional<double> lowest() const;
    std::optional<double> highest() const;

    bool operator==(const ValueStats&) const = default;
};

// ValueStats of each reading.
struct MetricStats {
    std::array<ValueStats, metricCount> values;

    ValueStats& operator[](Metric m) { return values[static_cast<std::size_t>(m)]; }
    const ValueStats& operator[](Metric m) const { return values[static_cast<std::size_t>(m)]; }
    // The present values of one row.
    void add(const MetricRecord& row);
    void merge(const MetricStats& other);

    bool operator==(const MetricStats&) const = default;
};

// The lowest charge of a span in percent: the charge the UPS's side
// reported where the span holds any, else `estimate` of its lowest battery
// voltage (absent without one).
std::optional<double> lowestCharge(const MetricStats& stats,
                                   const std::function<std::optional<double>(double batteryVoltage)>& estimate);

// What a range of metrics is read at: every row, or the stored summaries
// of each UTC minute or hour.
enum class Resolution { raw, minute, hour };

// What a chart of a range `span` long is read at: every row up to a day,
// minutes up to a week (10 080 of them), hours beyond (8 760 in a year).
// Each gives a few hundred points or more to a chart a few hundred pixels
// wide, and the longest read stays under ten thousand summaries.
Resolution resolutionFor(std::chrono::seconds span);

// The span one summary covers; zero for raw rows.
std::chrono::seconds bucketWidth(Resolution resolution);
// The start of the summary span of `resolution` that holds `t` (UTC, so
// daylight-saving changes never move a boundary). Raw: `t` itself.
TimePoint bucketStart(Resolution resolution, TimePoint t);

// One stored summary: the rows whose times fall in [start, start + width).
struct MetricBucket {
    TimePoint start;
    Resolution resolution = Resolution::minute;
    MetricStats stats;

    bool operator==(const MetricBucket&) const = default;
};

}  // namespace orvane::store
