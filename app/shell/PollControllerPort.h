#pragma once

#include "shell/MonitorPort.h"

namespace orvane::controller {
class UpsPollController;
}

namespace orvane::mail {
class EmailNotifier;
}

namespace orvane::app {

// The interface's view of the real controller. Every call hops onto the
// controller's context, in the order made, and returns at once; read results
// are delivered from that context.
//
// The controller (and the notifier, when given) must outlive this object and
// keep its context running while calls may still be posted.
class PollControllerPort final : public MonitorPort {
public:
    // `notifier` sends the settings page's test message; without one the
    // test fails with no message.
    explicit PollControllerPort(controller::UpsPollController& controller,
                                const mail::EmailNotifier* notifier = nullptr);

    void setConnectionStateChanged(
        std::function<void(protocol::UpsConnectionState, std::string label)> callback) override;
    void setStatusUpdated(std::function<void(controller::MonitorSnapshot)> callback) override;
    void setMessageChanged(std::function<void(std::string)> callback) override;
    void setUpsInfoUpdated(std::function<void()> callback) override;
    void setUpsRatingUpdated(std::function<void()> callback) override;
    void setThresholdWarningTriggered(std::function<void(std::string)> callback) override;
    void setBatteryVoltageCriticalTriggered(std::function<void(std::string)> callback) override;
    void setAutoShutdownTriggered(
        std::function<void(std::string reason, bool hibernate, int graceSeconds, Decision decision)> callback) override;
    void setAutoShutdownWithdrawn(std::function<void()> callback) override;

    void toggleConnection(bool userInitiated) override;
    void readIdentity(std::function<void(IdentityValues)> done) override;
    store::DataLogger* dataLogger() override;

    // Device control page.
    void triggerSelfTest10Seconds(std::function<void()> done) override;
    void triggerSelfTestMinutes(int minutes, std::function<void()> done) override;
    void triggerSelfTestUntilBatteryLow(std::function<void()> done) override;
    void cancelSelfTest(std::function<void()> done) override;
    void toggleBeeper(std::function<void(bool confirmed)> done) override;
    void togglePower(std::function<void(bool confirmed)> done) override;

    // Schedule page.
    void readSchedules(std::function<void(store::ScheduleStore)> done) override;
    void updateSchedules(std::function<void(store::ScheduleStore&)> change) override;
    // Settings pages.
    void readSettings(std::function<void(store::AppSettings, mail::PasswordLocation)> done) override;
    void updateSettings(std::function<void(store::AppSettings&)> change) override;
    void sendTestEmail(const store::AppSettings& settings, std::function<void(mail::SendOutcome)> done) override;
    std::optional<std::string> sessionUpsSource() const override { return sessionUpsSource_; }
    // Set once, before the interface reads it.
    void setSessionUpsSource(std::string source) { sessionUpsSource_ = std::move(source); }

private:
    controller::UpsPollController& controller_;
    const mail::EmailNotifier* notifier_ = nullptr;
    std::optional<std::string> sessionUpsSource_;
};

}  // namespace orvane::app
