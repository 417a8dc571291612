/*
 * Carries the controller's reports to the UI thread: subscribe installs one callback per report on
 * the MonitorPort, and each callback copies its arguments and posts a closure through postToUi,
 * which runs the matching member on the view model if it still exists by then. The apply members
 * update the cached state and emit the change signals, and each also calls refreshEventLog, which
 * rereads the last day of history from the port's DataLogger only when something may have changed.
 * Identity is fetched through readIdentity and posted back the same way. Alerts and shutdown
 * warnings wait here until a view clears them.
 */
#include "shell/AppViewModel.h"

#include "protocol/BatteryEstimate.h"
#include "l10n/ShownText.h"
#include "shell/ShellStyle.h"
#include "store/DataLogger.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <ctime>

namespace orvane::app {

namespace {

using protocol::UpsConnectionState;

// Events older than this, measured back from the clock's now, are left out of the log; a shown
// event that falls outside it forces a reread.
constexpr auto eventLogWindow = std::chrono::hours(24);

// Runs `work` on the UI thread with the view model, or `orphaned` when the
// view model is gone by then. Safe to call from any thread: the QPointer is
// only copied here and only read on the UI thread, where the view model is
// destroyed.
template <typename Work>
void postToUi(const QPointer<AppViewModel>& target, Work work, std::function<void()> orphaned = {})
{
    // Without an application object there is no event loop to post to, so the work is dropped at
    // once and only the orphaned fallback runs, on the calling thread.
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        if (orphaned) {
            orphaned();
        }
        return;
    }
    // The application object lives on the UI thread, so the lambda runs there on a later turn of
    // the event loop; the QPointer is checked only then, so a view model destroyed in between is
    // never touched.
    QMetaObject::invokeMethod(
        app,
        [target, work = std::move(work), orphaned = std::move(orphaned)]() mutable {
            if (AppViewModel* vm = target.data()) {
                work(*vm);
            } else if (orphaned) {
                orphaned();
            }
        },
        Qt::QueuedConnection);
}

}  // namespace

// An empty clock falls back to the system clock, so tests can inject a fixed time. The label
// starts from a fixed text beside the disconnected default state, so a first report equal to both
// emits nothing.
AppViewModel::AppViewModel(MonitorPort& port, QObject* parent, Clock now)
    : QObject(parent), port_(port), now_(now ? std::move(now) : Clock([] { return std::chrono::system_clock::now(); })),
      connectionLabel_(tr8("未連線"))
{
    subscribe();
}

void AppViewModel::subscribe()
{
    // Each callback captures only this QPointer, never this, since the controller may call in
    // after the view model is gone.
    QPointer<AppViewModel> self(this);
    port_.setConnectionStateChanged([self](UpsConnectionState state, std::string label) {
        // The label is converted here, on the caller's thread, and moved into the closure, so the
        // closure carries its own copy.
        postToUi(self, [state, label = qs(label)](AppViewModel& vm) { vm.applyConnectionState(state, label); });
    });
    port_.setStatusUpdated([self](controller::MonitorSnapshot snapshot) {
        postToUi(self, [snapshot = std::move(snapshot)](AppViewModel& vm) { vm.applyStatus(snapshot); });
    });
    port_.setMessageChanged([self](std::string message) {
        postToUi(self, [message = qs(message)](AppViewModel& vm) { vm.applyMessage(message); });
    });
    // Info and rating reports carry no values; both lead to one full reread of the identity.
    port_.setUpsInfoUpdated([self] { postToUi(self, [](AppViewModel& vm) { vm.refreshIdentity(); }); });
    port_.setUpsRatingUpdated([self] { postToUi(self, [](AppViewModel& vm) { vm.refreshIdentity(); }); });
    port_.setThresholdWarningTriggered([self](std::string message) {
        postToUi(self, [message = qs(message)](AppViewModel& vm) { vm.raiseAlert("Orvane UPS 告警提醒", message, false); });
    });
    port_.setBatteryVoltageCriticalTriggered([self](std::string message) {
        postToUi(self, [message = qs(message)](AppViewModel& vm) {
            vm.raiseAlert("Orvane UPS 電池電壓過低警告", message, true);
        });
    });
    // The orphaned fallback answers the decision with false when the view model is gone or no
    // application exists, so the controller is never left waiting on a warning nobody saw.
    port_.setAutoShutdownTriggered(
        [self](std::string reason, bool hibernate, int graceSeconds, MonitorPort::Decision decision) {
            // No shutdown may proceed without its warning having been shown.
            postToUi(
                self,
                [reason = qs(reason), hibernate, graceSeconds, decision](AppViewModel& vm) {
                    vm.applyShutdownWarning(reason, hibernate, graceSeconds, decision);
                },
                [decision] {
                    if (decision) {
                        decision(false);
                    }
                });
        });
    // Reports arrive in order, so the warning pending here is the one
    // withdrawn (or none, when the user decided it meanwhile).
    port_.setAutoShutdownWithdrawn(
        [self] { postToUi(self, [](AppViewModel& vm) { vm.clearPendingShutdownWarning(); }); });
    // Fills the event log once at start, before any report has arrived.
    refreshEventLog();
}

void AppViewModel::applyConnectionState(UpsConnectionState state, QString label)
{
    // The controller repeats the state with every status; views hear of it
    // only when it changes.
    if (state == connectionState_ && label == connectionLabel_) {
        // An unchanged state still lets the event log catch up, since every report is a chance to
        // refresh.
        refreshEventLog();
        return;
    }
    connectionState_ = state;
    connectionLabel_ = std::move(label);
    // Going disconnected clears the status, identity, beeper and power flags, reported charge,
    // runtime and threshold warnings, and resets operations to all; the message, alert and
    // shutdown warning stay.
    if (state == UpsConnectionState::disconnected) {
        latestStatus_.reset();
        identity_ = IdentityValues{};
        lastBeeperOn_.reset();
        isUpsPoweredOff_ = false;
        reportedBatteryPercent_.reset();
        remainingRuntime_.reset();
        operations_ = protocol::DeviceOperations::all();
        thresholdWarnings_ = ThresholdWarnings{};
        emit statusChanged();
        emit liveFlagsChanged();
        emit infoChanged();
    }
    // connectionChanged comes after the data signals, so a slot reacting to it already sees the
    // cleared values.
    emit connectionChanged();
    refreshEventLog();
}

void AppViewModel::applyStatus(const controller::MonitorSnapshot& snapshot)
{
    // Every snapshot replaces all the live fields, absent ones included, and always emits; unlike
    // the connection state there is no comparison.
    latestStatus_ = snapshot.status;
    thresholdWarnings_ = snapshot.warnings;
    lastBeeperOn_ = snapshot.beeperOn;
    isUpsPoweredOff_ = snapshot.outputOff;
    remainingRuntime_ = snapshot.remainingRuntime;
    // A runtime the UPS reports replaces the estimate with a range whose values all equal it, e.g.
    // 600 s gives 600, 600, 600 on the generic basis.
    if (const auto reported = snapshot.reportedRuntimeSeconds) {
        remainingRuntime_ = battery::RuntimeEstimate{*reported, *reported, *reported, battery::RuntimeBasis::generic};
    }
    reportedBatteryPercent_ = snapshot.reportedBatteryPercent;
    operations_ = snapshot.operations;
    batteryHealth_ = snapshot.batteryHealth;
    emit statusChanged();
    emit liveFlagsChanged();
    refreshEventLog();
}

void AppViewModel::applyMessage(QString message)
{
    // A repeated message is not emitted again, but still refreshes the event log.
    if (message == messageText_) {
        refreshEventLog();
        return;
    }
    messageText_ = std::move(message);
    emit messageChanged();
    refreshEventLog();
}

void AppViewModel::refreshIdentity()
{
    // readIdentity may answer on any thread, so the result is posted back like the other reports.
    QPointer<AppViewModel> self(this);
    port_.readIdentity([self](IdentityValues values) {
        postToUi(self, [values = std::move(values)](AppViewModel& vm) {
            vm.identity_ = values;
            // The revision rises with every identity read, even an identical one, so views can
            // tell a fresh read from none.
            ++vm.infoRevision_;
            emit vm.infoChanged();
        });
    });
}

void AppViewModel::raiseAlert(const char* titleKey, QString message, bool critical)
{
    // A new alert replaces any pending one not yet dismissed; the fresh id lets a view tell it
    // from the previous one even when the text is the same.
    pendingAlert_ = AlertItem{QUuid::createUuid(), tr8(titleKey), std::move(message), critical};
    emit pendingAlertChanged();
}

void AppViewModel::applyShutdownWarning(QString reason, bool hibernate, int graceSeconds,
                                        MonitorPort::Decision decision)
{
    // A new warning likewise replaces any pending one, with a fresh id.
    pendingShutdownWarning_ =
        ShutdownWarningItem{QUuid::createUuid(), std::move(reason), hibernate, graceSeconds, std::move(decision)};
    emit pendingShutdownWarningChanged();
}

void AppViewModel::clearPendingAlert()
{
    // Emits only when something was pending, so repeated dismissals stay silent.
    if (pendingAlert_) {
        pendingAlert_.reset();
        emit pendingAlertChanged();
    }
}

void AppViewModel::clearPendingShutdownWarning()
{
    // This is also the path of a withdrawn warning: its decision is dropped without being called.
    if (pendingShutdownWarning_) {
        pendingShutdownWarning_.reset();
        emit pendingShutdownWarningChanged();
    }
}

void AppViewModel::toggleConnection() { port_.toggleConnection(true); }

QString AppViewModel::eventLogLine(std::chrono::system_clock::time_point timestamp, const std::string& message)
{
    // Floors to whole seconds before converting, so 12:00:00.9 prints as 12:00:00.
    std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::floor<std::chrono::seconds>(timestamp));
    std::tm local{};
    localtime_r(&seconds, &local);
    // Sixteen bytes hold the eight characters of HH:MM:SS and the terminator.
    char clock[16];
    std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
    // The message is kept as stored and passed through shownText at display time, so every call of
    // eventLogLines shows it in the language current then.
    return QString::fromLatin1(clock) + QStringLiteral("  ") + qs(l10n::shownText(message));
}

QStringList AppViewModel::eventLogLines() const
{
    QStringList lines;
    for (const auto& [timestamp, message] : eventLog_) {
        lines << eventLogLine(timestamp, message);
    }
    return lines;
}

std::optional<double> AppViewModel::batteryPercent() const
{
    // No status yet means no percentage, even when a reported one is stored.
    if (!latestStatus_) {
        return std::nullopt;
    }
    if (reportedBatteryPercent_) {
        return reportedBatteryPercent_;
    }
    // Otherwise estimated from the last battery voltage, scaled by the identity's rated-battery
    // multiplier.
    return protocol::estimateBatteryPercent(latestStatus_->batteryVoltage, identity_.ratedBatteryVoltageMultiplier);
}

void AppViewModel::refreshEventLog()
{
    store::DataLogger* logger = port_.dataLogger();
    // Without a logger the log keeps whatever it last showed.
    if (logger == nullptr) {
        return;
    }
    const auto now = now_();
    const auto since = now - eventLogWindow;
    // Every report asks for a refresh; the history is read again only when
    // an event was written since (or the history was reopened), a shown one
    // has left the window, the clock went back, or a minute has passed (an
    // event stamped ahead of the clock joins then).
    const std::uint64_t revision = logger->eventRevision();
    // eventLog_ is newest first, so its back is the oldest shown event; once that is before since,
    // the window has moved past it.
    const bool expired = !eventLog_.empty() && eventLog_.back().first < since;
    // now >= at catches a clock that went back; the one-minute bound lets events stamped ahead of
    // the clock appear once now reaches them.
    if (eventLogRead_ && eventLogRead_->logger == logger && eventLogRead_->revision == revision && !expired &&
        now >= eventLogRead_->at && now - eventLogRead_->at < std::chrono::minutes(1)) {
        return;
    }
    // At most 20 events from the window; a failed query leaves both the log and the read marker
    // unchanged, so the next report tries again.
    auto events = logger->queryEvents(since, now, 20);
    if (!events) {
        return;
    }
    // The marker is set before comparing, so an unchanged result still counts as a read.
    eventLogRead_ = EventLogRead{logger, revision, now};
    // Newest first; stable, so events with the same timestamp keep the order the logger returned.
    std::stable_sort(events->begin(), events->end(),
                     [](const store::EventRecord& a, const store::EventRecord& b) { return a.timestamp > b.timestamp; });
    decltype(eventLog_) entries;
    for (auto& e : *events) {
        entries.emplace_back(e.timestamp, std::move(e.message));
    }
    // Emits only when the entries differ, so a reread of the same history stays quiet.
    if (entries != eventLog_) {
        eventLog_ = std::move(entries);
        emit eventLogChanged();
    }
}

}  // namespace orvane::app
