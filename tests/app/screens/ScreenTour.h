#pragma once

#include "l10n/AppLanguage.h"
#include "protocol/UpsConnectionState.h"
#include "protocol/UpsStatus.h"
#include "shell/MonitorPort.h"
#include "store/ScheduleStore.h"

#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <memory>

class QWidget;

namespace orvane::store {
class DataLogger;
}

namespace orvane::app {
class AppDelegate;
class MainWindow;
}

namespace orvane::test {

// The controller as the screens see it, answering at once with sample
// values chosen long and realistic: the longest device label, a message
// that fills the line, warnings raised, schedules on six days. Its reports
// are made on the UI thread; the view model posts them on as it always does.
class SampleMonitorPort : public app::MonitorPort {
public:
    explicit SampleMonitorPort(store::DataLogger* history);

    // Reports, as the controller would make them.
    void reportConnection(protocol::UpsConnectionState state, const std::string& label);
    void reportStatus(const protocol::UpsStatus& status);
    void reportMessage(const std::string& message);
    void reportIdentity();
    void reportThresholdWarning(const std::string& message);
    void reportShutdownWarning(const std::string& reason, bool hibernate, int graceSeconds);

    // What each status's snapshot says beside the status.
    app::ThresholdWarnings warnings;
    std::optional<bool> beeperOn;
    app::IdentityValues identity;
    std::optional<battery::RuntimeEstimate> remainingRuntime;
    std::optional<controller::BatteryHealth> batteryHealth;
    store::ScheduleStore schedules;
    store::AppSettings settings;

    void setConnectionStateChanged(std::function<void(protocol::UpsConnectionState, std::string)> cb) override;
    void setStatusUpdated(std::function<void(controller::MonitorSnapshot)> cb) override;
    void setMessageChanged(std::function<void(std::string)> cb) override;
    void setUpsInfoUpdated(std::function<void()> cb) override;
    void setUpsRatingUpdated(std::function<void()> cb) override;
    void setThresholdWarningTriggered(std::function<void(std::string)> cb) override;
    void setBatteryVoltageCriticalTriggered(std::function<void(std::string)> cb) override;
    void setAutoShutdownTriggered(std::function<void(std::string, bool, int, Decision)> cb) override;
    void setAutoShutdownWithdrawn(std::function<void()>) override {}
    void toggleConnection(bool) override {}
    void readIdentity(std::function<void(app::IdentityValues)> done) override { done(identity); }
    store::DataLogger* dataLogger() override { return history_; }
    void triggerSelfTest10Seconds(std::function<void()> done) override { done(); }
    void triggerSelfTestMinutes(int, std::function<void()> done) override { done(); }
    void triggerSelfTestUntilBatteryLow(std::function<void()> done) override { done(); }
    void cancelSelfTest(std::function<void()> done) override { done(); }
    // Switches fail, so that the pages show their failure texts.
    void toggleBeeper(std::function<void(bool)> done) override { done(false); }
    void togglePower(std::function<void(bool)> done) override { done(false); }
    void readSchedules(std::function<void(store::ScheduleStore)> done) override { done(schedules); }
    void updateSchedules(std::function<void(store::ScheduleStore&)> change) override { change(schedules); }
    void readSettings(std::function<void(store::AppSettings, mail::PasswordLocation)> done) override
    {
        done(settings, mail::PasswordLocation::secretStore);
    }
    void updateSettings(std::function<void(store::AppSettings&)> change) override { change(settings); }
    void sendTestEmail(const store::AppSettings&, std::function<void(mail::SendOutcome)> done) override;
    std::optional<std::string> sessionUpsSource() const override { return sessionSource; }
    // The UPS a --nut-server option names; none for the settings' own.
    std::optional<std::string> sessionSource;

private:
    store::DataLogger* history_;
    std::function<void(protocol::UpsConnectionState, std::string)> connectionStateChanged_;
    std::function<void(controller::MonitorSnapshot)> statusUpdated_;
    std::function<void(std::string)> messageChanged_;
    std::function<void()> upsInfoUpdated_;
    std::function<void(std::string)> thresholdWarningTriggered_;
    std::function<void(std::string, bool, int, Decision)> autoShutdownTriggered_;
};

// Every screen of the application, in any language, filled with the sample
// controller's values and a day of history: the pages and their tabs, the
// shutdown warning, and the dialogs. Drawn offscreen (or under Xvfb).
//
// Writes nothing outside `dataDirectory`: the language choice is not saved.
class ScreenTour {
public:
    explicit ScreenTour(const std::filesystem::path& dataDirectory);
    ~ScreenTour();

    // The screens in tour order: pages and tabs, then the warning card and
    // the dialogs.
    static QStringList screenIds();

    // Brings screen `id` up in `language` with everything loaded; returns
    // what shows it: the main window, or the dialog over it.
    QWidget* show(const QString& id, l10n::AppLanguage language);
    // The window as a person sees it, with the dialog of the screen over it.
    QImage picture() const;
    // The page whole, below the fold too, when it scrolls; null otherwise
    // (and under a dialog or the shutdown warning).
    QImage wholePage() const;

    app::MainWindow& window() const { return *window_; }
    SampleMonitorPort& port() const { return *port_; }
    // Lets queued work (posted reports, background history queries) finish.
    void settle() const;

private:
    void closeDialogs();

    std::unique_ptr<store::DataLogger> history_;
    std::unique_ptr<SampleMonitorPort> port_;
    std::unique_ptr<app::AppDelegate> delegate_;
    std::unique_ptr<app::MainWindow> window_;
    QPointer<QWidget> dialog_;
};

// The sample status: on utility power, 42 % load, nearly full battery.
protocol::UpsStatus sampleStatus();

}  // namespace orvane::test
