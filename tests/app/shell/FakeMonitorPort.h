#pragma once

#include "shell/MonitorPort.h"
#include "store/ScheduleStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orvane::test {

// The controller side of the view model, driven by the test. Reports are
// delivered from another thread, as the controller does from its context.
class FakeMonitorPort : public app::MonitorPort {
public:
    std::function<void(protocol::UpsConnectionState, std::string)> connectionStateChanged;
    std::function<void(controller::MonitorSnapshot)> snapshotPublished;
    std::function<void(std::string)> messageChanged;
    std::function<void()> upsInfoUpdated;
    std::function<void()> upsRatingUpdated;
    std::function<void(std::string)> thresholdWarningTriggered;
    std::function<void(std::string)> batteryVoltageCriticalTriggered;
    std::function<void(std::string, bool, int, Decision)> autoShutdownTriggered;
    std::function<void()> autoShutdownWithdrawn;
    std::vector<std::string> installOrder;

    // What the controller's snapshot says besides the status.
    struct LiveFlags {
        app::ThresholdWarnings thresholdWarnings;
        std::optional<bool> lastBeeperOn;
        bool isUpsPoweredOff = false;
        protocol::DeviceOperations operations;
    };
    LiveFlags liveFlags;
    app::IdentityValues identity;
    store::DataLogger* logger = nullptr;
    int toggles = 0;

    void setConnectionStateChanged(std::function<void(protocol::UpsConnectionState, std::string)> cb) override
    {
        installOrder.push_back("connectionState");
        connectionStateChanged = std::move(cb);
    }
    void setStatusUpdated(std::function<void(controller::MonitorSnapshot)> cb) override
    {
        installOrder.push_back("status");
        snapshotPublished = std::move(cb);
    }
    // A poll's snapshot with `status` and the live flags.
    void statusUpdated(protocol::UpsStatus status)
    {
        controller::MonitorSnapshot snapshot;
        snapshot.status = std::move(status);
        snapshot.warnings = liveFlags.thresholdWarnings;
        snapshot.beeperOn = liveFlags.lastBeeperOn;
        snapshot.outputOff = liveFlags.isUpsPoweredOff;
        snapshot.identity = identity;
        snapshot.operations = liveFlags.operations;
        snapshotPublished(snapshot);
    }
    void setMessageChanged(std::function<void(std::string)> cb) override
    {
        installOrder.push_back("message");
        messageChanged = std::move(cb);
    }
    void setUpsInfoUpdated(std::function<void()> cb) override
    {
        installOrder.push_back("info");
        upsInfoUpdated = std::move(cb);
    }
    void setUpsRatingUpdated(std::function<void()> cb) override
    {
        installOrder.push_back("rating");
        upsRatingUpdated = std::move(cb);
    }
    void setThresholdWarningTriggered(std::function<void(std::string)> cb) override
    {
        installOrder.push_back("threshold");
        thresholdWarningTriggered = std::move(cb);
    }
    void setBatteryVoltageCriticalTriggered(std::function<void(std::string)> cb) override
    {
        installOrder.push_back("batteryCritical");
        batteryVoltageCriticalTriggered = std::move(cb);
    }
    void setAutoShutdownTriggered(std::function<void(std::string, bool, int, Decision)> cb) override
    {
        installOrder.push_back("autoShutdown");
        autoShutdownTriggered = std::move(cb);
    }
    void setAutoShutdownWithdrawn(std::function<void()> cb) override
    {
        installOrder.push_back("autoShutdownWithdrawn");
        autoShutdownWithdrawn = std::move(cb);
    }
    void toggleConnection(bool userInitiated) override { toggles += userInitiated ? 1 : 100; }
    void readIdentity(std::function<void(app::IdentityValues)> done) override
    {
        std::thread([done, values = identity] { done(values); }).join();
    }
    store::DataLogger* dataLogger() override { return logger; }

    // Device control page: the commands in the order received ("10s",
    // "minutes 5", "untilLow", "cancel", "beeper", "power"); the switches
    // wait for the test to answer them with finishBeeper / finishPower.
    std::vector<std::string> deviceCommands;
    std::function<void(bool)> beeperDone;
    std::function<void(bool)> powerDone;

    // The self-tests wait for finishTest.
    std::function<void()> testDone;

    void triggerSelfTest10Seconds(std::function<void()> done) override
    {
        deviceCommands.push_back("10s");
        testDone = std::move(done);
    }
    void triggerSelfTestMinutes(int minutes, std::function<void()> done) override
    {
        deviceCommands.push_back("minutes " + std::to_string(minutes));
        testDone = std::move(done);
    }
    void triggerSelfTestUntilBatteryLow(std::function<void()> done) override
    {
        deviceCommands.push_back("untilLow");
        testDone = std::move(done);
    }
    void cancelSelfTest(std::function<void()> done) override
    {
        deviceCommands.push_back("cancel");
        testDone = std::move(done);
    }
    void finishTest()
    {
        fromController([done = std::exchange(testDone, {})] { done(); });
    }
    void toggleBeeper(std::function<void(bool)> done) override
    {
        deviceCommands.push_back("beeper");
        beeperDone = std::move(done);
    }
    void togglePower(std::function<void(bool)> done) override
    {
        deviceCommands.push_back("power");
        powerDone = std::move(done);
    }
    void finishBeeper(bool confirmed)
    {
        fromController([done = std::exchange(beeperDone, {}), confirmed] { done(confirmed); });
    }
    void finishPower(bool confirmed)
    {
        fromController([done = std::exchange(powerDone, {}), confirmed] { done(confirmed); });
    }

    // Schedule page: `schedules` plays the controller's live store; every
    // change is applied to it on another thread, in the order received.
    store::ScheduleStore schedules;
    int scheduleChanges = 0;

    void readSchedules(std::function<void(store::ScheduleStore)> done) override
    {
        std::thread([done, copy = schedules] { done(copy); }).join();
    }
    void updateSchedules(std::function<void(store::ScheduleStore&)> change) override
    {
        ++scheduleChanges;
        std::thread([this, &change] { change(schedules); }).join();
    }

    // Settings pages: the controller's settings copy, every change applied
    // to it in order, and test messages held until the test answers them.
    store::AppSettings settings;
    // The UPS a --nut-server option names.
    std::optional<std::string> sessionSource;
    mail::PasswordLocation passwordLocation = mail::PasswordLocation::secretStore;
    int settingsChanges = 0;
    bool holdSettingsRead = false;
    std::function<void()> pendingSettingsRead;
    std::vector<store::AppSettings> testEmailsSent;
    std::vector<std::function<void(mail::SendOutcome)>> pendingTestEmails;

    void readSettings(std::function<void(store::AppSettings, mail::PasswordLocation)> done) override
    {
        auto deliver = [this, done] {
            std::thread([done, values = settings, where = passwordLocation] { done(values, where); }).join();
        };
        if (holdSettingsRead) {
            pendingSettingsRead = deliver;
        } else {
            deliver();
        }
    }
    void updateSettings(std::function<void(store::AppSettings&)> change) override
    {
        change(settings);
        ++settingsChanges;
    }
    std::optional<std::string> sessionUpsSource() const override { return sessionSource; }
    void sendTestEmail(const store::AppSettings& sent, std::function<void(mail::SendOutcome)> done) override
    {
        testEmailsSent.push_back(sent);
        pendingTestEmails.push_back(std::move(done));
    }
    // Answers the oldest test message from another thread, as the sender does.
    void finishTestEmail(mail::SendOutcome outcome)
    {
        auto done = pendingTestEmails.front();
        pendingTestEmails.erase(pendingTestEmails.begin());
        fromController([done, outcome] { done(outcome); });
    }

    // Runs `report` on another thread, then lets the UI thread apply what
    // it posted.
    template <typename F>
    static void fromController(F report)
    {
        std::thread(report).join();
        settle();
    }

    static void settle()
    {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
    }
};

}  // namespace orvane::test
