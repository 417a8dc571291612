#include "store/OutageReport.h"

#include <algorithm>
#include <string_view>

namespace orvane::store {

namespace {

// The stored status-change texts that open and close an outage.
constexpr std::string_view utilityFailed = "市電中斷";
constexpr std::string_view utilityRestored = "市電恢復";

// The stored starts of the automatic-shutdown texts, whatever the action
// (shutdown or hibernation) or the reason that follows.
struct OutcomeText {
    std::string_view prefix;
    ShutdownOutcome outcome;
};
constexpr OutcomeText outcomeTexts[] = {
    {"觸發關機警告: ", ShutdownOutcome::warned},
    {"市電已恢復,已撤銷自動", ShutdownOutcome::withdrawn},
    {"使用者取消本次自動", ShutdownOutcome::cancelled},
    {"已執行真實", ShutdownOutcome::carriedOut},
    {"模擬關機", ShutdownOutcome::carriedOut},
    {"模擬休眠", ShutdownOutcome::carriedOut},
};

// A warning is withdrawn once the power has been back for a while.
constexpr auto lateShutdownEvents = std::chrono::minutes(10);
// Longer without a reading, and the monitor was not running.
constexpr auto longestGap = std::chrono::minutes(5);
// No UPS battery lasts longer than this: past it a missed restoration is
// not looked for.
constexpr auto longestOutage = std::chrono::hours(24);

struct Span {
    TimePoint start;
    std::optional<TimePoint> restored;
    // Where the next outage begins (or now): the latest a missed restoration can be.
    TimePoint limit;
    ShutdownOutcome shutdown = ShutdownOutcome::none;
};

std::optional<ShutdownOutcome> outcomeOf(const EventRecord& e)
{
    if (e.category != EventCategory::autoShutdown) {
        return std::nullopt;
    }
    for (const auto& text : outcomeTexts) {
        if (e.message.starts_with(text.prefix)) {
            return text.outcome;
        }
    }
    return std::nullopt;
}

// The end of the readings that follow `span.start` without a gap, up to
// its limit; none when they reach `now` (the outage is still running).
std::expected<std::optional<TimePoint>, DataLoggerError> lastReading(const DataLogger& history, const Span& span,
                                                                     TimePoint now)
{
    const TimePoint until = std::min(span.limit, span.start + longestOutage);
    TimePoint last = span.start;
    bool cut = false;
    auto visited = history.forEachBucket(Resolution::minute, span.start, until, [&](const MetricBucket& bucket) {
        const bool hasReading = std::any_of(bucket.stats.values.begin(), bucket.stats.values.end(),
                                            [](const ValueStats& v) { return v.count > 0; });
        if (cut || !hasReading) {
            return;
        }
        if (bucket.start - last > longestGap) {
            cut = true;
            return;
        }
        last = std::min(std::max(last, bucket.start + std::chrono::minutes(1)), until);
    });
    if (!visited) {
        return std::unexpected(visited.error());
    }
    if (!cut && span.limit == now && now - last <= longestGap) {
        return std::nullopt;
    }
    return last;
}

}  // namespace

std::expected<std::vector<OutageReport>, DataLoggerError> readOutages(const DataLogger& history, TimePoint from,
                                                                     TimePoint now)
{
    std::vector<Span> spans;
    const auto open = [&] { return !spans.empty() && !spans.back().restored; };
    auto read = history.forEachEvent(from, now + lateShutdownEvents, [&](const EventRecord& e) {
        if (e.category == EventCategory::statusChange && e.timestamp <= now) {
            if (e.message == utilityFailed) {
                if (open()) {
                    spans.back().limit = e.timestamp;
                }
                spans.push_back({e.timestamp, std::nullopt, now});
            } else if (e.message == utilityRestored && open()) {
                spans.back().restored = e.timestamp;
            }
            return;
        }
        const auto outcome = outcomeOf(e);
        if (!outcome || spans.empty()) {
            return;
        }
        Span& span = spans.back();
        const TimePoint lastMoment = span.restored ? *span.restored + lateShutdownEvents : span.limit;
        if (e.timestamp <= lastMoment) {
            span.shutdown = std::max(span.shutdown, *outcome);
        }
    });
    if (!read) {
        return std::unexpected(read.error());
    }

    std::vector<OutageReport> reports;
    reports.reserve(spans.size());
    for (auto span = spans.rbegin(); span != spans.rend(); ++span) {
        OutageReport report{span->start, span->restored, span->restored.has_value(), {}, span->shutdown};
        if (!span->restored) {
            auto last = lastReading(history, *span, now);
            if (!last) {
                return std::unexpected(last.error());
            }
            report.end = *last;
            report.endRecorded = !last->has_value();  // still running: nothing was missed
        }
        // The row of the poll that saw the power back already reads utility power.
        const TimePoint statsEnd = report.end.value_or(now);
        if (statsEnd > span->start) {
            auto stats = history.summarize(span->start, statsEnd - std::chrono::milliseconds(1));
            if (!stats) {
                return std::unexpected(stats.error());
            }
            report.stats = *stats;
        }
        reports.push_back(report);
    }
    return reports;
}

}  // namespace orvane::store
