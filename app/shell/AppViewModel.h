#pragma once

#include "shell/MonitorPort.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::app {

struct AlertItem {
    QUuid id;
    QString title;    // already translated
    QString message;  // as the controller reported it
    bool critical = false;  // the battery voltage's alarm, not a threshold warning
};

struct ShutdownWarningItem {
    QUuid id;
    QString reason;
    bool hibernate = false;
    int graceSeconds = 0;
    MonitorPort::Decision onDecision;
};

// The interface's view of the controller: installs the controller's
// callbacks, republishes what they report on the UI thread, keeps the short
// event log of the main window and holds the alert and shutdown warning
// waiting to be shown.
//
// Threads: lives on the UI thread; every member is read and written there.
// The callbacks it installs copy their arguments and post to the UI thread;
// once the view model is gone they do nothing, except that a shutdown
// warning is then answered with "cancel" at once. A warning the controller
// withdraws is dismissed without a decision.
class AppViewModel : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // `port` must outlive the view model. Installs the callbacks at once, in
    // the controller's order, and reads the event log once.
    explicit AppViewModel(MonitorPort& port, QObject* parent = nullptr, Clock now = {});

    MonitorPort& controller() const { return port_; }

    protocol::UpsConnectionState connectionState() const { return connectionState_; }
    const QString& connectionLabel() const { return connectionLabel_; }
    const QString& messageText() const { return messageText_; }
    const std::optional<protocol::UpsStatus>& latestStatus() const { return latestStatus_; }
    // The recent events, newest first, in the current language.
    QStringList eventLogLines() const;
    int infoRevision() const { return infoRevision_; }
    const ThresholdWarnings& latestThresholdWarnings() const { return thresholdWarnings_; }
    const IdentityValues& identity() const { return identity_; }
    const std::optional<bool>& lastBeeperOn() const { return lastBeeperOn_; }
    bool isUpsPoweredOff() const { return isUpsPoweredOff_; }
    // The battery charge of the last status: as the UPS reports it where it
    // does (a NUT server), else estimated from the battery voltage scaled to
    // the rated battery; absent without either.
    std::optional<double> batteryPercent() const;
    // The time left as the UPS reports it (a single value: its range is that
    // value), else while on battery the estimate (see MonitorSnapshot).
    const std::optional<battery::RuntimeEstimate>& remainingRuntime() const { return remainingRuntime_; }
    const std::optional<controller::BatteryHealth>& batteryHealth() const { return batteryHealth_; }
    // The device operations the connection carries out.
    protocol::DeviceOperations operations() const { return operations_; }
    const std::optional<AlertItem>& pendingAlert() const { return pendingAlert_; }
    const std::optional<ShutdownWarningItem>& pendingShutdownWarning() const { return pendingShutdownWarning_; }

    // Written back by the views that present them, once dismissed.
    void clearPendingAlert();
    void clearPendingShutdownWarning();

    // The connect/disconnect button.
    void toggleConnection();
    // Rebuilds the event log from the last 24 hours of history (20 newest).
    void refreshEventLog();

    // "HH:mm:ss" in the local time zone, two spaces, then the message in
    // the current language.
    static QString eventLogLine(std::chrono::system_clock::time_point timestamp, const std::string& message);

signals:
    void connectionChanged();
    void statusChanged();
    void messageChanged();
    void eventLogChanged();
    void liveFlagsChanged();
    void infoChanged();
    void pendingAlertChanged();
    void pendingShutdownWarningChanged();

private:
    void subscribe();
    void applyConnectionState(protocol::UpsConnectionState state, QString label);
    void applyStatus(const controller::MonitorSnapshot& snapshot);
    void applyMessage(QString message);
    void refreshIdentity();
    void raiseAlert(const char* titleKey, QString message, bool critical);
    void applyShutdownWarning(QString reason, bool hibernate, int graceSeconds, MonitorPort::Decision decision);

    MonitorPort& port_;
    Clock now_;
    protocol::UpsConnectionState connectionState_ = protocol::UpsConnectionState::disconnected;
    QString connectionLabel_;
    QString messageText_;
    std::optional<protocol::UpsStatus> latestStatus_;
    // Time and message of each recent event, as stored.
    std::vector<std::pair<std::chrono::system_clock::time_point, std::string>> eventLog_;
    // The logger, its event count and the time when the event log was last read.
    struct EventLogRead {
        const store::DataLogger* logger = nullptr;
        std::uint64_t revision = 0;
        std::chrono::system_clock::time_point at;
    };
    std::optional<EventLogRead> eventLogRead_;
    int infoRevision_ = 0;
    ThresholdWarnings thresholdWarnings_;
    IdentityValues identity_;
    std::optional<bool> lastBeeperOn_;
    bool isUpsPoweredOff_ = false;
    std::optional<battery::RuntimeEstimate> remainingRuntime_;
    std::optional<double> reportedBatteryPercent_;
    protocol::DeviceOperations operations_;
    std::optional<controller::BatteryHealth> batteryHealth_;
    std::optional<AlertItem> pendingAlert_;
    std::optional<ShutdownWarningItem> pendingShutdownWarning_;
};

}  // namespace orvane::app
