/*
 * Rebuilds battery discharges from the history in three passes: outage spans from the
 * status-change events, self-test spans that overlap no outage, then the metric rows of each span,
 * cut at the first long gap. Every span, even one that yields no rows, marks where the next
 * discharge's rest time is measured from. Any query error ends the whole read with that error.
 */
#include "battery/DischargeHistory.h"

#include <algorithm>
#include <string_view>

namespace orvane::battery {

namespace {

// The status-change events that open and close an outage.
constexpr std::string_view utilityFailed = "市電中斷";
constexpr std::string_view utilityRestored = "市電恢復";

constexpr auto longestGap = std::chrono::minutes(5);
constexpr auto stillWatching = std::chrono::minutes(1);

struct Span {
    DischargeKind kind;
    TimePoint start;
    std::optional<TimePoint> end;  // none: not restored (yet)
};

double secondsBetween(TimePoint from, TimePoint to) { return std::chrono::duration<double>(to - from).count(); }

}  // namespace

std::expected<std::vector<Discharge>, store::DataLoggerError> readDischarges(const store::DataLogger& history,
                                                                            TimePoint from, TimePoint now)
{
    const std::string_view marks[] = {utilityFailed, utilityRestored};
    const auto events = history.queryEventsWithMessages(from, now, store::EventCategory::statusChange, marks);
    if (!events) {
        return std::unexpected(events.error());
    }
    std::vector<Span> spans;
    for (const auto& e : *events) {
        // Only the last span can be open, since each new failure closes any open one first.
        const bool open = !spans.empty() && !spans.back().end;
        if (e.message == utilityFailed) {
            if (open) {
                spans.back().end = e.timestamp;  // its restoration was never seen
            }
            spans.push_back({DischargeKind::outage, e.timestamp, std::nullopt});
        } else if (open) {
            spans.back().end = e.timestamp;
        }
    }
    // Only these first spans are outages; self-test spans appended after them are checked against
    // outages, not against each other.
    const size_t outages = spans.size();

    const auto runs = history.querySelfTestRuns(from, now);
    if (!runs) {
        return std::unexpected(runs.error());
    }
    for (auto run = runs->rbegin(); run != runs->rend(); ++run) {
        // The ranges are closed, so a test ending exactly when an outage starts counts as during
        // it; an outage not yet restored reaches to now.
        const bool duringOutage = std::any_of(spans.begin(), spans.begin() + static_cast<long>(outages), [&](const Span& o) {
            return run->startTime <= o.end.value_or(now) && run->endTime >= o.start;
        });
        // Runs of zero or negative length are dropped.
        if (!duringOutage && run->endTime > run->startTime) {
            spans.push_back({DischargeKind::selfTest, run->startTime, run->endTime});
        }
    }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });

    std::vector<Discharge> discharges;
    std::optional<TimePoint> previousEnd;
    for (const auto& span : spans) {
        // The row written at the closing poll already shows utility power
        // (or the test over): rows strictly before the end only.
        const auto rows = history.queryMetrics(span.start, span.end.value_or(now));
        if (!rows) {
            return std::unexpected(rows.error());
        }
        Discharge d{span.kind, span.start, {}, std::nullopt, true};
        if (previousEnd) {
            // Clamped at zero so that overlapping spans never give a negative rest.
            d.restedSeconds = std::max(0.0, secondsBetween(*previousEnd, span.start));
        }
        TimePoint last = span.start;
        bool cut = false;
        for (const auto& row : *rows) {
            if (span.end && row.timestamp >= *span.end) {
                break;
            }
            // The gap is measured from the last kept row, starting at the span's start: with rows
            // at 0 s, 60 s and 7 min, the third follows a 6-minute gap, so two samples are kept
            // and the discharge counts as ended.
            if (row.timestamp - last > longestGap) {
                cut = true;
                break;
            }
            d.samples.push_back({secondsBetween(span.start, row.timestamp), row.loadPercent, row.batteryVoltage});
            last = row.timestamp;
        }
        // An open span is taken to end at its last kept row; empty spans set this too, before
        // being skipped.
        previousEnd = span.end.value_or(last);
        if (d.samples.empty()) {
            continue;
        }
        // An unrestored outage stays under way only while its last kept row is within a minute of
        // now; a last row 90 s ago makes it ended.
        d.ended = span.end.has_value() || cut || now - last > stillWatching;
        discharges.push_back(std::move(d));
    }
    return discharges;
}

}  // namespace orvane::battery
