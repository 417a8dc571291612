#include "controller/UpsPollController.h"

#include "transport/CypressUsbHidError.h"
#include "transport/IndexedStringUsbError.h"

#include <asio/post.hpp>

#include <cmath>

namespace orvane::controller {

using protocol::UpsConnectionState;

UpsPollController::UpsPollController(ControllerEnvironment environment)
    : executor_(std::move(environment.executor)),
      clock_(*environment.clock),
      worker_(*environment.worker),
      discovery_(*environment.discovery),
      loc_(environment.loc),
      notifier_(environment.notifier),
      systemPower_(environment.systemPower),
      historyPath_(environment.dataDirectory / "upsdata.db"),
      passwordHeld_(std::move(environment.passwordHeld)),
      settingsPath_(environment.dataDirectory / "settings.json"),
      schedulesPath_(environment.dataDirectory / "schedules.json")
{
    loadStoredFiles(environment.secretStore);

    std::weak_ptr<int> alive = alive_;
    if (loc_) {
        // Language changes come from the interface thread: hop to the
        // context, in order with every other settings change.
        loc_->setChangeWriter([alive, executor = executor_, this](l10n::AppLanguage language) {
            asio::post(executor, [alive, this, language] {
                if (!alive.expired()) {
                    followLanguage(language);
                }
            });
        });
    }
    asio::post(executor_, [alive, this] {
        if (!alive.expired()) {
            startAutoReconnectLoop();
        }
    });
}

UpsPollController::~UpsPollController()
{
    if (loc_) {
        loc_->setChangeWriter(nullptr);
    }
    if (pollLoopTask_) {
        pollLoopTask_->cancel();
    }
    if (autoReconnectLoopTask_) {
        autoReconnectLoopTask_->cancel();
    }
    stopLostContactWatch();
    alive_.reset();
}

void UpsPollController::updateSettings(const std::function<void(store::AppSettings&)>& change)
{
    change(settings_);
    saveSettings();
    notePasswordHeld();
    // A changed delay moves the lost-contact deadline.
    if (lostContactWatchTask_) {
        stopLostContactWatch();
        watchForLostContact();
    }
}

void UpsPollController::updateSchedules(const std::function<void(store::ScheduleStore&)>& change)
{
    change(schedules_);
    saveSchedules();
}

// The language menu's choice is written here, through the copy, rather than
// by the Loc re-reading and saving the file on the interface thread: with
// two writers, a save of this copy would put the old language back, and a
// settings change saved here between the Loc's read and write would be
// lost.
void UpsPollController::followLanguage(l10n::AppLanguage language)
{
    const std::string raw(l10n::rawValue(language));
    if (settings_.language == raw) {
        return;
    }
    settings_.language = raw;
    saveSettings();
}

bool UpsPollController::isUpsPoweredOff() const
{
    return previousStatus_ && previousStatus_->outputVoltage && *previousStatus_->outputVoltage < 5.0;
}

std::optional<bool> UpsPollController::lastBeeperOn() const
{
    if (!previousStatus_) {
        return std::nullopt;
    }
    return previousStatus_->beeperOn;
}

double UpsPollController::ratedBatteryVoltageMultiplier() const
{
    if (!ratedBatteryVoltage_ || !(*ratedBatteryVoltage_ > 0)) {
        return 1;
    }
    return std::max(std::round(*ratedBatteryVoltage_ / 12.0), 1.0);
}

std::optional<double> UpsPollController::estimateBatteryPercent(std::optional<double> batteryVoltage, double multiplier)
{
    if (!batteryVoltage) {
        return std::nullopt;
    }
    const double v = *batteryVoltage;
    const double m = multiplier;
    double p = 0;
    if (v >= 11.1 * m) {
        p = 15 + 85 * (v - 11.1 * m) / (13.2 * m - 11.1 * m);
    } else {
        p = 10 + 5 * (v - 11.0 * m) / (11.1 * m - 11.0 * m);
    }
    if (p <= 0) {
        return 0.0;
    }
    if (p > 100) {
        return 100.0;
    }
    return p;
}

std::optional<double> UpsPollController::estimateBatteryPercentForCurrentDevice(
    std::optional<double> batteryVoltage) const
{
    return estimateBatteryPercent(batteryVoltage, ratedBatteryVoltageMultiplier());
}

bool UpsPollController::isTimeoutLikeError(const transport::TransportError& error)
{
    if (const auto* hid = error.as<transport::CypressUsbHidError>()) {
        return hid->kind == transport::CypressUsbHidError::Kind::readTimeout;
    }
    if (const auto* strings = error.as<transport::IndexedStringUsbError>()) {
        return strings->kind == transport::IndexedStringUsbError::Kind::timedOut;
    }
    return false;
}

void UpsPollController::reportState(UpsConnectionState state, const std::string& label)
{
    state_ = state;
    if (connectionStateChanged_) {
        connectionStateChanged_(state, label);
    }
}

void UpsPollController::reportMessage(const std::string& text)
{
    if (messageChanged_) {
        messageChanged_(text);
    }
}

}  // namespace orvane::controller
