// The battery's remaining runtime and health, learned from the discharges
// the history holds.

#include "battery/DischargeHistory.h"
#include "controller/UpsPollController.h"
#include "platform/Log.h"

namespace orvane::controller {

namespace {

// Older discharges say little of the battery today (the estimator lets
// what it learned fade with time); the history's retention prunes most
// rows before this anyway.
constexpr auto learningWindow = std::chrono::days(400);

}  // namespace

void UpsPollController::followBattery(const protocol::UpsStatus& status, TimePoint now)
{
    if (learnDue_) {
        learnBattery(now);
    }
    if (battery_.statusSeen(status, now)) {
        learnBattery(now);
    }
}

void UpsPollController::learnBattery(TimePoint now)
{
    const auto rated = current_.identity.ratedBatteryVoltage;
    if (!rated) {
        // Learned once the rating arrives.
        battery_.learned(std::nullopt, std::nullopt);
        return;
    }
    learnDue_ = false;
    std::vector<battery::Discharge> discharges;
    if (dataLogger_) {
        if (auto read = battery::readDischarges(*dataLogger_, now - learningWindow, now)) {
            discharges = std::move(*read);
        } else {
            platform::log::warning("battery", "the discharges could not be read: " + read.error().description());
        }
    }
    std::optional<TimePoint> lastEnd;
    for (const auto& d : discharges) {
        if (d.ended && !d.samples.empty()) {
            lastEnd = d.start + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                    std::chrono::duration<double>(d.samples.back().seconds));
        }
    }
    auto estimator = battery::RuntimeEstimator::learn(rated, discharges);
    if (estimator) {
        noteCapacities(estimator->capacityHistory(), now);
    }
    battery_.learned(std::move(estimator), lastEnd);
}

void UpsPollController::noteCapacities(std::span<const battery::CapacityMeasurement> measured, TimePoint now)
{
    const auto before = capacities_.latestAfterFirst();
    if (capacities_.add(measured) == 0) {
        return;
    }
    if (!capacityLogHeld_) {
        reportSaveResult(capacities_.save(capacityLogPath_), capacityLogPath_, capacityLogSaveFailing_);
    }
    if (const auto latest = capacities_.latestAfterFirst()) {
        apply(capacityMeasured(before ? std::optional(before->fractionOfFirst) : std::nullopt,
                               latest->fractionOfFirst, settings_, currentLanguage(), now));
    }
}

}  // namespace orvane::controller
