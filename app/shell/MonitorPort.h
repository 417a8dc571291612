#pragma once

#include "controller/MonitorSnapshot.h"
#include "mail/EmailNotifier.h"
#include "mail/SmtpPasswordKeeper.h"
#include "protocol/UpsConnectionState.h"
#include "protocol/UpsStatus.h"
#include "store/AppSettings.h"

#include <functional>
#include <optional>
#include <string>

namespace orvane::store {
class DataLogger;
struct ScheduleStore;
}

namespace orvane::app {

// The controller's values as the pages read them.
using ThresholdWarnings = controller::ThresholdWarningState;
using IdentityValues = controller::DeviceIdentity;

// The controller as the interface sees it: its nine callbacks (a status
// comes as the snapshot of its poll), the connect/disconnect command and the
// identity read back after its report.
//
// Threads: the callbacks are called on the controller's own context; the
// read operations may complete on any thread. Every operation may be called
// from any thread and returns without waiting for the controller's work.
class MonitorPort {
public:
    // Called with true to proceed, false to cancel; callable from any thread.
    using Decision = std::function<void(bool proceed)>;

    virtual ~MonitorPort() = default;

    virtual void setConnectionStateChanged(
        std::function<void(protocol::UpsConnectionState, std::string label)> callback) = 0;
    virtual void setStatusUpdated(std::function<void(controller::MonitorSnapshot)> callback) = 0;
    virtual void setMessageChanged(std::function<void(std::string)> callback) = 0;
    virtual void setUpsInfoUpdated(std::function<void()> callback) = 0;
    virtual void setUpsRatingUpdated(std::function<void()> callback) = 0;
    virtual void setThresholdWarningTriggered(std::function<void(std::string)> callback) = 0;
    virtual void setBatteryVoltageCriticalTriggered(std::function<void(std::string)> callback) = 0;
    virtual void setAutoShutdownTriggered(
        std::function<void(std::string reason, bool hibernate, int graceSeconds, Decision decision)> callback) = 0;
    // The last warning reported was withdrawn (utility power came back and
    // stayed) before its decision; its decision function now does nothing.
    virtual void setAutoShutdownWithdrawn(std::function<void()> callback) = 0;

    virtual void toggleConnection(bool userInitiated) = 0;

    virtual void readIdentity(std::function<void(IdentityValues)> done) = 0;
    // The history logger; null when the database failed to open. Safe for
    // use from the UI thread while the controller writes.
    virtual store::DataLogger* dataLogger() = 0;

    // Device control page. The self-tests report their outcome through the
    // message callback; their `done` is called once, on the controller's
    // context, when the command has ended either way. `done` of a switch is
    // called once, on the controller's context, with whether a later poll
    // showed the change.
    virtual void triggerSelfTest10Seconds(std::function<void()> done) = 0;
    virtual void triggerSelfTestMinutes(int minutes, std::function<void()> done) = 0;
    virtual void triggerSelfTestUntilBatteryLow(std::function<void()> done) = 0;
    virtual void cancelSelfTest(std::function<void()> done) = 0;
    virtual void toggleBeeper(std::function<void(bool confirmed)> done) = 0;
    virtual void togglePower(std::function<void(bool confirmed)> done) = 0;

    // Schedule page. `done` receives a copy of the controller's schedules.
    // Each `change` is applied to the controller's schedules, which are then
    // written to their file; reads and changes take effect in the order of
    // the calls, so a change that addresses an entry by position sees every
    // earlier change.
    virtual void readSchedules(std::function<void(store::ScheduleStore)> done) = 0;
    virtual void updateSchedules(std::function<void(store::ScheduleStore&)> change) = 0;
    // Settings pages (alert thresholds, automatic shutdown, e-mail).
    //
    // A copy of the controller's settings, with the SMTP password, and where
    // that password is kept.
    virtual void readSettings(std::function<void(store::AppSettings, mail::PasswordLocation)> done) = 0;
    // Applies `change` to the controller's settings, which writes the
    // settings file; changes are applied in the order of the calls.
    virtual void updateSettings(std::function<void(store::AppSettings&)> change) = 0;
    // Sends the test message with `settings` (not the controller's). `done`
    // is called once, on any thread, possibly before this returns.
    virtual void sendTestEmail(const store::AppSettings& settings, std::function<void(mail::SendOutcome)> done) = 0;
    // The UPS the command line named for this session ("ups@host:port"),
    // watched whatever the settings choose; none when the settings choose.
    // Any thread.
    virtual std::optional<std::string> sessionUpsSource() const { return std::nullopt; }
};

}  // namespace orvane::app
