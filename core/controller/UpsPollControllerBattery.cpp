// The battery's remaining runtime and health, learned from the discharges
// the history holds.

#include "battery/CalibrationSetting.h"
#include "battery/DischargeHistory.h"
#include "controller/UpsPollController.h"
#include "platform/Log.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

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
    const uint64_t serial = ++learningsAsked_;
    const auto rated = current_.identity.ratedBatteryVoltage;
    if (!rated) {
        // Learned once the rating arrives; a learning under way for an
        // earlier rating is not applied.
        learningApplied_ = serial;
        battery_.learned(std::nullopt, std::nullopt);
        return;
    }
    learnDue_ = false;
    asio::co_spawn(executor_, learnBatteryAsync(*rated, now, serial, alive_), asio::detached);
}

asio::awaitable<void> UpsPollController::learnBatteryAsync(double ratedBatteryVoltage, TimePoint now, uint64_t serial,
                                                           std::weak_ptr<void> alive)
{
    if (alive.expired()) {
        co_return;  // destroyed before this began
    }
    struct Learned {
        std::optional<battery::RuntimeEstimator> estimator;
        std::optional<TimePoint> lastEnd;
        std::optional<std::string> readFailure;
    };
    // The learner keeps what earlier learnings reached; it is only used on
    // the worker, one learning after another.
    auto learn = [history = dataLogger_, learner = learner_, ratedBatteryVoltage, now,
                  calibration = battery::calibrationFrom(settings_)] {
        Learned out;
        std::vector<battery::Discharge> discharges;
        if (history) {
            if (auto read = battery::readDischarges(*history, now - learningWindow, now)) {
                discharges = std::move(*read);
            } else {
                out.readFailure = read.error().description();
            }
        }
        for (const auto& d : discharges) {
            if (d.ended && !d.samples.empty()) {
                out.lastEnd = d.start + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                            std::chrono::duration<double>(d.samples.back().seconds));
            }
        }
        out.estimator = learner->learn(ratedBatteryVoltage, discharges, calibration);
        return out;
    };
    Learned learned = co_await runOnWorker(worker_, learn);
    if (alive.expired() || serial < learningApplied_) {
        co_return;  // the controller is gone, or a later learning was applied
    }
    learningApplied_ = serial;
    if (learned.readFailure) {
        platform::log::warning("battery", "the discharges could not be read: " + *learned.readFailure);
    }
    if (learned.estimator) {
        noteCapacities(learned.estimator->capacityHistory(), clock_.now());
    }
    battery_.learned(std::move(learned.estimator), learned.lastEnd);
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
