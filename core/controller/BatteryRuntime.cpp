/*
 * Tracks the battery's remaining runtime as statuses arrive. statusSeen opens a discharge on the
 * first status on battery, appends one sample per status, and asks the estimator again when the
 * load moves or refreshEvery has passed, counting down with the clock in between. On utility power
 * followOnMains keeps an estimate from full charge instead. statusSeen reports when a discharge
 * ends so the owner can hand a relearned estimator back through learned. capacityMeasured builds
 * the event and optional e-mail for a capacity measurement.
 */
#include "controller/BatteryRuntime.h"

#include "l10n/Loc.h"
#include "l10n/ShownText.h"
#include "store/DataLogger.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace orvane::controller {

namespace {

constexpr const char* capacityMeasuredEvent = "電池容量量測:保有首次量測容量的 {0}%";
constexpr const char* healthWarningSubject = "Orvane UPS 告警:電池容量衰退";
constexpr const char* healthWarningBody = "電池目前只保有首次量測容量的 {0}%,已低於設定的 {1}%,建議更換電池。";

}  // namespace

void BatteryRuntime::learned(std::optional<battery::RuntimeEstimator> estimator,
                             std::optional<TimePoint> lastDischargeEnd)
{
    estimator_ = std::move(estimator);
    // The later end time is kept, so an older history cannot shorten the rest before the next
    // discharge.
    if (lastDischargeEnd && (!lastDischargeEnd_ || *lastDischargeEnd > *lastDischargeEnd_)) {
        lastDischargeEnd_ = lastDischargeEnd;
    }
    // Both estimates are worked out afresh with the new estimator; a discharge under way is
    // recomputed at once from its last reading.
    refreshedAt_.reset();
    onMainsAt_.reset();
    if (underway_) {
        refresh(lastReadingAt_);
    }
}

bool BatteryRuntime::statusSeen(const protocol::UpsStatus& status, TimePoint now)
{
    const bool onBattery = status.utilityFailImmediate || status.testInProgress;
    // A discharge ends when power returns or when readings are more than longestGap apart, say six
    // minutes.
    if (underway_ && (!onBattery || now - lastReadingAt_ > longestGap)) {
        // After a silence on battery the next discharge starts with no rest
        // at all: the battery was not charging meanwhile.
        lastDischargeEnd_ = onBattery ? now : lastReadingAt_;
        underway_.reset();
        remaining_.reset();
        computed_.reset();
        refreshedAt_.reset();
        // Only a return to power reports an ended discharge; after a gap on battery a new one
        // opens below and false is returned.
        if (!onBattery) {
            followOnMains(status, now);
            return true;
        }
    }
    if (!onBattery) {
        followOnMains(status, now);
        return false;
    }
    onMains_.reset();
    onMainsAt_.reset();
    if (!underway_) {
        battery::Discharge d;
        // A discharge seen first as a self-test becomes an outage as soon as a status shows
        // utility failure.
        d.kind = status.utilityFailImmediate ? battery::DischargeKind::outage : battery::DischargeKind::selfTest;
        d.start = now;
        d.ended = false;
        // An end time later than now leaves the rest unknown.
        if (lastDischargeEnd_ && *lastDischargeEnd_ <= now) {
            d.restedSeconds = secondsBetween(*lastDischargeEnd_, now);
        }
        underway_ = std::move(d);
    }
    if (status.utilityFailImmediate) {
        underway_->kind = battery::DischargeKind::outage;
    }
    std::optional<int> load;
    if (status.outputCurrentPercent) {
        load = static_cast<int>(*status.outputCurrentPercent);
    }
    underway_->samples.push_back({secondsBetween(underway_->start, now), load, status.batteryVoltage});
    lastReadingAt_ = now;

    // The load counts as moved when it appears, vanishes or shifts by loadStep or more: 40 to 42
    // does not, 40 to 43 does.
    const bool loadMoved =
        load != refreshedLoad_ && (!load || !refreshedLoad_ || std::abs(*load - *refreshedLoad_) >= loadStep);
    if (!refreshedAt_ || !computed_ || loadMoved || now - *refreshedAt_ >= refreshEvery) {
        refresh(now);
    } else {
        // Between refreshes the estimate counts down with the clock.
        const double spent = secondsBetween(*refreshedAt_, now);
        remaining_ = *computed_;
        // Bounds of 600, 900 and 1200 s refreshed 4 s ago read 596, 896 and 1196; none drops below
        // zero.
        for (double* bound : {&remaining_->lowerSeconds, &remaining_->expectedSeconds, &remaining_->upperSeconds}) {
            *bound = std::max(0.0, *bound - spent);
        }
    }
    return false;
}

void BatteryRuntime::followOnMains(const protocol::UpsStatus& status, TimePoint now)
{
    std::optional<int> load;
    if (status.outputCurrentPercent) {
        load = static_cast<int>(*status.outputCurrentPercent);
    }
    const bool loadMoved = load != onMainsLoad_ && (!load || !onMainsLoad_ || std::abs(*load - *onMainsLoad_) >= loadStep);
    // The previous estimate stands while the load is steady and less than six refreshEvery (a
    // minute) has passed; a clock behind the last time forces a new one.
    if (onMainsAt_ && !loadMoved && now - *onMainsAt_ < 6 * refreshEvery && now >= *onMainsAt_) {
        return;
    }
    onMainsAt_ = now;
    onMainsLoad_ = load;
    std::optional<double> rested;
    if (lastDischargeEnd_ && *lastDischargeEnd_ <= now) {
        rested = secondsBetween(*lastDischargeEnd_, now);
    }
    onMains_ = estimator_ ? estimator_->fromFullCharge(load, status.batteryVoltage, now, rested) : std::nullopt;
}

void BatteryRuntime::refresh(TimePoint now)
{
    computed_.reset();
    refreshedAt_ = now;
    // The load the estimate was made at, for the next loadMoved test.
    refreshedLoad_ = underway_ && !underway_->samples.empty() ? underway_->samples.back().loadPercent : std::nullopt;
    if (estimator_ && underway_) {
        computed_ = estimator_->remaining(*underway_);
    }
    remaining_ = computed_;
}

Effects capacityMeasured(std::optional<double> previousFraction, double latestFraction,
                         const store::AppSettings& settings, l10n::AppLanguage language, TimePoint now)
{
    // The fraction becomes a rounded percent: 0.784 gives 78.
    const std::string percent = std::to_string(std::lround(latestFraction * 100));
    Effects out{LogEvent{std::string(store::EventCategory::statusChange),
                         l10n::formatted(capacityMeasuredEvent, {percent}, l10n::AppLanguage::zh), now}};
    const double line = static_cast<double>(settings.batteryHealthWarningPercent) / 100;
    // Warns only on the crossing: with a line of 80%, previous 0.82 and latest 0.78 warn, previous
    // 0.79 does not, and no previous counts as above the line.
    const bool crossed = latestFraction < line && !(previousFraction && *previousFraction < line);
    if (crossed && settings.batteryHealthWarningEnabled && settings.emailNotificationsEnabled) {
        out.push_back(SendMail{l10n::Loc::t(healthWarningSubject, language),
                               l10n::formatted(healthWarningBody,
                                               {percent, std::to_string(settings.batteryHealthWarningPercent)},
                                               language)});
    }
    return out;
}

}  // namespace orvane::controller
