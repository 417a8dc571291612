#pragma once

#include "battery/CapacityLog.h"
#include "controller/BatteryRuntime.h"
#include "controller/CancelToken.h"
#include "controller/CommandSequencer.h"
#include "controller/ControllerClock.h"
#include "controller/DeviceDiscovery.h"
#include "controller/Effects.h"
#include "controller/MonitorSnapshot.h"
#include "controller/PollFailurePolicy.h"
#include "controller/ScheduleRunner.h"
#include "controller/ShutdownCoordinator.h"
#include "controller/StatusEvaluator.h"
#include "controller/Worker.h"
#include "l10n/Loc.h"
#include "mail/EmailNotifier.h"
#include "mail/SmtpPasswordKeeper.h"
#include "platform/SystemPower.h"
#include "protocol/MegatecCommands.h"
#include "protocol/UpsConnectionState.h"
#include "protocol/UpsStatus.h"
#include "store/AppSettings.h"
#include "store/DataLogger.h"
#include "store/ScheduleStore.h"
#include "transport/UpsTransport.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::controller {

// Everything the controller is given instead of reaching for globals. All
// pointers must outlive the controller; all but `loc` are required.
//
// Production: a ControllerContext, a SystemControllerClock, a ThreadWorker,
// a UsbDeviceDiscovery over the system's USB access, the data directory of
// the edition, &Loc::shared(), the libsecret store, the application's
// EmailNotifier and platform::makeSystemctlPower(). Construct the controller and install its
// callbacks inside ControllerContext::runAndWait.
struct ControllerEnvironment {
    // The controller's serial context: one io_context run by one thread.
    asio::any_io_executor executor;
    ControllerClock* clock = nullptr;
    // Runs the device search off the context.
    Worker* worker = nullptr;
    DeviceDiscovery* discovery = nullptr;
    // Holds "settings.json", "schedules.json" and "upsdata.db".
    std::filesystem::path dataDirectory;
    // The interface language; the controller's settings copy follows its
    // changes. Null: no language changes to follow.
    l10n::Loc* loc = nullptr;
    // Keeps the SMTP password out of the settings file. Null: the password
    // is read from and written to the settings file like every other field.
    mail::SecretStore* secretStore = nullptr;
    // Sends the notification e-mails. Null: none are sent.
    const mail::EmailNotifier* notifier = nullptr;
    // Shuts the computer down or hibernates it; called on `worker`.
    // Required in production (the systemctl implementation); tests pass a
    // recording fake. Null: every request fails to start.
    platform::SystemPower* systemPower = nullptr;
    // Called on the context whenever the settings hold an SMTP or NUT password:
    // after loading them, and after each change. Production keeps the
    // process out of core dumps from then on. None: nothing is done.
    std::function<void()> passwordHeld = {};
    // How the history database is opened (tests shorten the pause before
    // pruning).
    store::DataLogger::Options historyOptions = {};
    // True while another program (the monitoring service) owns the UPS:
    // the controller then makes no search, and its connection label says
    // so; it looks again before every automatic attempt. None: the UPS is
    // always this controller's to look for.
    std::function<bool()> deviceTakenElsewhere = {};
    // Keeps the NUT server's password (never written to the settings file).
    // Null, or unreachable: the password lives in memory for the session.
    mail::SecretStore* nutSecretStore = nullptr;
};

// The one long-lived owner of the connection to the UPS: finds the device,
// polls its status every 2 seconds plus the poll's own time, reconnects by
// itself after failures, asks once per connection for the rating and the
// identity, and keeps the settings, schedules and history.
//
// A thin loop: it performs the I/O (transport, files, history, e-mail, the
// power request) and the waits, and leaves every decision to its pure
// parts: the poll failure policy, the status evaluator, the command
// sequencer, the schedule runner and the shutdown coordinator. It performs
// their effects in order, and publishes one snapshot per successful poll.
//
// Threads: every member function, and the destructor, runs on the
// controller's context (post or co_spawn onto `executor()` from elsewhere).
// Operations that wait let other operations run meanwhile, and check after
// every wait that the connection is still the one they started with.
// Transport calls block the context, one command at a time, at least 500 ms
// apart. Callbacks are called on the context; receivers copy what they need
// and move to their own thread.
//
// Lifetime: the owner keeps the controller for the life of the process, or
// destroys it and then stops running the context, so that no suspended
// operation resumes into a destroyed controller.
class UpsPollController {
public:
    using TransportPtr = std::shared_ptr<transport::UpsTransport>;
    // Proceed (true) or cancel (false) an automatic shutdown. Callable from
    // any thread, once; does nothing after the controller is gone.
    using ShutdownDecision = std::function<void(bool proceed)>;

    using ConnectionStateChanged = std::function<void(protocol::UpsConnectionState, const std::string& label)>;
    // The snapshot of each successful poll.
    using StatusUpdated = std::function<void(const MonitorSnapshot&)>;
    using Notification = std::function<void()>;
    using TextCallback = std::function<void(const std::string&)>;
    using AutoShutdownTriggered =
        std::function<void(const std::string& reason, bool hibernate, int64_t graceSeconds, ShutdownDecision decision)>;

    explicit UpsPollController(ControllerEnvironment environment);
    ~UpsPollController();
    UpsPollController(const UpsPollController&) = delete;
    UpsPollController& operator=(const UpsPollController&) = delete;

    asio::any_io_executor executor() const { return executor_; }

    void setConnectionStateChanged(ConnectionStateChanged callback) { connectionStateChanged_ = std::move(callback); }
    void setStatusUpdated(StatusUpdated callback) { statusUpdated_ = std::move(callback); }
    void setUpsInfoUpdated(Notification callback) { upsInfoUpdated_ = std::move(callback); }
    void setUpsRatingUpdated(Notification callback) { upsRatingUpdated_ = std::move(callback); }
    // An empty text clears the message line. What the start found wrong
    // with the stored files is reported to the first callback installed.
    void setMessageChanged(TextCallback callback);
    void setAutoShutdownTriggered(AutoShutdownTriggered callback) { autoShutdownTriggered_ = std::move(callback); }
    // Utility power came back and stayed while the warning was waiting for
    // its decision: the warning is withdrawn and its decision function no
    // longer does anything.
    void setAutoShutdownWithdrawn(Notification callback) { autoShutdownWithdrawn_ = std::move(callback); }
    // The computer's shutdown or hibernation request has returned: accepted
    // (true; the process lives on after a hibernation, or in the demo) or
    // refused or not started (false).
    void setShutdownRequestFinished(std::function<void(bool accepted)> callback)
    {
        shutdownRequestFinished_ = std::move(callback);
    }
    void setThresholdWarningTriggered(TextCallback callback) { thresholdWarningTriggered_ = std::move(callback); }
    void setBatteryVoltageCriticalTriggered(TextCallback callback)
    {
        batteryVoltageCriticalTriggered_ = std::move(callback);
    }

    // Connects when not connected, disconnects when connected. The user's
    // button passes true (which also re-enables automatic reconnection);
    // the auto-reconnect loop passes false.
    asio::awaitable<void> toggleConnectionAsync(bool userInitiated);
    // A user's disconnect keeps automatic reconnection off until the user
    // connects again.
    void disconnect(bool userInitiated);

    // Writes an event of a part around the monitor (the service's forced
    // shutdown of the machines that follow the UPS) to the history, as the
    // monitor's own are: `message` is a translation key, stored as it is.
    void recordEvent(std::string_view category, std::string_view message) { logEvent(category, message, clock_.now()); }

    // Applies `change` to the settings and writes the settings file once.
    // Returns why the file could not be written (the change still applies
    // until the process ends); none when it was.
    std::optional<std::string> updateSettings(const std::function<void(store::AppSettings&)>& change);
    // Applies `change` to the schedules and writes the schedules file; the
    // same answer.
    std::optional<std::string> updateSchedules(const std::function<void(store::ScheduleStore&)>& change);

    // The monitor as it stands: the connection state, label and message as
    // last reported, the last status of this connection and what it means,
    // the identity and rating, the shutdown warning. Each snapshot
    // published is a copy of it.
    MonitorSnapshot snapshot() const;
    const store::AppSettings& settings() const { return settings_; }
    const std::filesystem::path& settingsPath() const { return settingsPath_; }
    // Where the SMTP password is kept now (the settings page tells the user).
    mail::PasswordLocation passwordLocation() const
    {
        return passwordKeeper_ ? passwordKeeper_->location() : mail::PasswordLocation::settingsFile;
    }
    const store::ScheduleStore& schedules() const { return schedules_; }
    // Null while the history database cannot be opened (it is tried again
    // on every connect); once set, it stays for the life of the controller.
    // Safe to call, and the logger safe to use, from any thread.
    store::DataLogger* dataLogger() const { return historyForReaders_.load(std::memory_order_acquire); }
    // The decisions' own state, for diagnostics.
    const PollFailurePolicy& pollFailurePolicy() const { return failures_; }
    const ShutdownCoordinator& shutdownCoordinator() const { return shutdown_; }

    // Device control. Each reports its outcome through messageChanged and
    // the history; a command the UPS leaves unanswered counts as sent. The
    // self-test commands are true when the command went out.
    asio::awaitable<bool> triggerSelfTest10SecondsAsync();
    asio::awaitable<bool> triggerSelfTestMinutesAsync(int64_t minutes);
    asio::awaitable<bool> triggerSelfTestUntilBatteryLowAsync();
    asio::awaitable<bool> cancelSelfTestAsync();
    // Tells the UPS to switch its output off after the settings' delay and
    // back on once utility power has been back for a few minutes, or
    // (`cancel`) withdraws a shutdown the UPS is counting down. True when
    // the command went out.
    asio::awaitable<bool> scheduleUpsShutdownAsync(bool cancel);
    // True when a later poll showed the beeper changed (within 7 s).
    asio::awaitable<bool> toggleBeeperAsync();
    // Switches the output off when it looks on, on when it looks off. True
    // when a later poll showed the change (within 40 s).
    asio::awaitable<bool> togglePowerAsync();

private:
    using CommandResult = std::expected<std::string, transport::TransportError>;

    // The connection.
    asio::awaitable<void> startConnection(transport::DeviceConnection found);
    void startAutoReconnectLoop();
    asio::awaitable<void> autoReconnectLoop(CancelToken token, std::weak_ptr<void> alive);
    void schedulePollLoop();
    asio::awaitable<void> pollLoop(CancelToken token, std::weak_ptr<void> alive);
    asio::awaitable<void> pollAsync();
    void statusReceived(const protocol::UpsStatus& status, TimePoint now, SteadyTimePoint steadyNow);
    asio::awaitable<void> handlePollFailure(TransportPtr transport, const transport::TransportError& error);
    void tearDown();
    void resetConnectionStateToDisconnected();
    // Runs `operation` with a token that is cancelled after `limit`; returns
    // when both the operation and the timer have ended.
    asio::awaitable<void> withTimeout(Duration limit, std::function<asio::awaitable<void>(CancelToken)> operation);
    // Keeps the commands apart, sends, and records when it returned.
    asio::awaitable<CommandResult> sendCommandSpaced(TransportPtr transport, std::string command,
                                                     std::optional<std::chrono::duration<double>> giveUpAfter);
    void rememberHidDevice(const transport::UpsTransport& transport);
    void followLanguage(l10n::AppLanguage language);
    asio::awaitable<void> queryUpsRatingAsync(CancelToken token);
    // `zeroIsUnknown`: a zero value was not reported (a rating the transport
    // reports whole), and stays absent rather than shown as zero.
    void ratingReceived(const protocol::UpsRating& rating, bool zeroIsUnknown = false);
    asio::awaitable<void> queryUpsInfoAsync();

    // The files the user owns: loading them at construction (a file that
    // cannot be read or decoded is moved aside, never overwritten), saving
    // them and reporting what fails, and the history database.
    void loadStoredFiles(mail::SecretStore* secretStore, mail::SecretStore* nutSecretStore);
    // Puts a changed NUT password into its secret store.
    void keepNutPassword();
    // The settings chose another UPS source: connect to it at once.
    void followUpsSource();
    // Loads one file; a damaged one is moved aside (or, when that fails,
    // `held` is set so that it is never written) and a notice is kept.
    template <class Store>
    Store loadOrSetAside(const std::filesystem::path& path, bool& held);
    // Writes the settings copy, with the password through the keeper when there is one.
    std::optional<std::string> saveSettings();
    std::optional<std::string> saveSchedules();
    std::optional<std::string> reportSaveResult(const store::WriteResult& result, const std::filesystem::path& path,
                                                bool& failing);
    void notePasswordHeld();
    // Opens the history database unless it is open; a failure is reported
    // once until it opens.
    void openHistoryIfClosed();
    // Tells the history how long to keep its metric rows (the settings' days).
    void applyHistoryRetention();
    // Reports the first failed history write of a run of failures.
    void noteHistoryWrite(const std::expected<void, store::DataLoggerError>& result);
    // Shows `text` on the message line, or keeps it until the line is
    // connected (during construction it is not yet).
    void reportNotice(const std::string& text);

    // Performs the decisions' effects in order.
    void apply(const Effects& effects);
    void perform(const Effect& effect);
    void logEvent(std::string_view category, std::string_view message, TimePoint time);
    void writeUnwrittenEvents();
    // At start: an outage under way before it (see the definition).
    void resumeOutageFromHistory();
    // How recent the history's last row must be for an outage to be resumed.
    static constexpr auto outageResumeGap = std::chrono::minutes(10);
    // The interface language, for the texts built or translated here.
    l10n::AppLanguage currentLanguage() const;

    // Device control.
    asio::awaitable<ActionOutcome> sendActionCommand(TransportPtr transport, protocol::MegatecCommands::Result command);
    // The sent or failure actions of a self-test command; true when sent
    // (the caller then applies its state change).
    bool reportSelfTestOutcome(const ActionOutcome& outcome, const std::string& sentText, const std::string& sentEvent,
                               std::string_view failurePrefix);
    // Waits until a poll clears `inFlight` or `limit` passes.
    asio::awaitable<bool> awaitToggleConfirmation(bool& inFlight, Duration limit, TransportPtr transport);

    // Schedules, inside every successful poll.
    asio::awaitable<void> runSchedules(TimePoint now);
    asio::awaitable<void> sendScheduledShutdown(const ScheduleFiring& firing, TimePoint now);

    // The automatic shutdown.
    ShutdownCoordinator::Context shutdownContext(TimePoint now, SteadyTimePoint steadyNow);
    // Keeps one watch running while the policy has a lost-contact deadline;
    // it raises the warning when no status arrived by then.
    void watchForLostContact();
    void stopLostContactWatch();
    asio::awaitable<void> lostContactWatch(CancelToken token, std::weak_ptr<void> alive);
    void openShutdownWarning(const OpenShutdownWarning& warning);
    asio::awaitable<void> proceedWithShutdown(std::string reason);
    asio::awaitable<void> turnOffUpsOutputBeforeShutdown();
    asio::awaitable<void> executeShutdown(std::string reason);

    // The battery: learns the estimator from the history's discharges once
    // the rating is known, after each discharge and when the calibration
    // changes, and keeps the capacity each full-enough discharge measured.
    // The history's read and the fit run on the worker; what they learned
    // is applied here, on the context, unless a later learning has already
    // been applied.
    void learnBattery(TimePoint now);
    asio::awaitable<void> learnBatteryAsync(double ratedBatteryVoltage, TimePoint now, uint64_t serial,
                                            std::weak_ptr<void> alive);
    void noteCapacities(std::span<const battery::CapacityMeasurement> measured, TimePoint now);
    void followBattery(const protocol::UpsStatus& status, TimePoint now);

    void reportState(protocol::UpsConnectionState state, const std::string& label);
    void reportMessage(const std::string& text);
    // The snapshot's values that follow from the status and the rating.
    void deriveFromStatus();
    bool isCurrent(const TransportPtr& transport) const { return transport && transport_ == transport; }

    // Dependencies.
    asio::any_io_executor executor_;
    ControllerClock& clock_;
    Worker& worker_;
    DeviceDiscovery& discovery_;
    l10n::Loc* loc_ = nullptr;
    const mail::EmailNotifier* notifier_ = nullptr;
    platform::SystemPower* systemPower_ = nullptr;
    std::function<bool()> deviceTakenElsewhere_;
    // Expires when the controller is destroyed; the loops hold it weakly.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);

    // The decisions.
    PollFailurePolicy failures_;
    StatusEvaluator evaluator_;
    CommandSequencer sequencer_;
    ShutdownCoordinator shutdown_;
    BatteryRuntime battery_;
    // Learns again only the discharges that ended since the last time.
    std::shared_ptr<battery::RuntimeLearner> learner_ = std::make_shared<battery::RuntimeLearner>();
    // The battery is learned again at the next status (the rating arrived
    // or changed, or the calibration did).
    bool learnDue_ = true;
    // The latest learning asked for, and the latest one applied.
    uint64_t learningsAsked_ = 0;
    uint64_t learningApplied_ = 0;
    // What the snapshot holds beyond the decisions' own state (the
    // warnings and the shutdown warning are taken from them).
    MonitorSnapshot current_;

    // The connection.
    std::optional<CancelToken> pollLoopTask_;
    std::optional<CancelToken> autoReconnectLoopTask_;
    std::optional<CancelToken> lostContactWatchTask_;
    TransportPtr transport_;
    std::string deviceLabel_;
    bool connected_ = false;
    bool connecting_ = false;
    bool pollInFlight_ = false;
    bool suppressAutoReconnect_ = false;
    bool queryUpsInfoInFlight_ = false;
    // Counts changes of the UPS source; a search that started before one
    // is dropped and made again.
    uint64_t sourceGeneration_ = 0;
    // Switches waiting for a poll to show their change.
    struct PendingSwitches {
        bool beeper = false;
        std::optional<bool> beeperBefore;
        bool power = false;
        bool powerTurningOff = false;
        void statusSeen(const protocol::UpsStatus& status);
    };
    PendingSwitches switches_;

    // The files.
    // Shared with a learning under way on the worker, which may outlive the
    // controller by the rest of its read.
    std::shared_ptr<store::DataLogger> dataLogger_;
    // dataLogger_ for readers on other threads.
    std::atomic<store::DataLogger*> historyForReaders_{nullptr};
    std::filesystem::path historyPath_;
    store::DataLogger::Options historyOptions_;
    bool historyFailing_ = false;
    // Events not yet in the history, oldest first (see logEvent).
    static constexpr std::size_t maxUnwrittenEvents = 32;
    std::deque<store::EventRecord> unwrittenEvents_;
    // Texts for the message line once it is connected.
    std::string startupNotices_;
    // A file that failed to load and could not be moved aside: never written.
    bool settingsFileHeld_ = false;
    bool schedulesFileHeld_ = false;
    // The last save of the file failed (its event is not repeated).
    bool settingsSaveFailing_ = false;
    bool schedulesSaveFailing_ = false;
    std::function<void()> passwordHeld_;
    std::filesystem::path settingsPath_;
    std::optional<mail::SmtpPasswordKeeper> passwordKeeper_;
    mail::SecretStore* nutSecretStore_ = nullptr;
    // What the NUT secret store is known to hold; absent while unknown.
    std::optional<std::string> nutPasswordStored_;
    // The last password the store refused.
    std::optional<std::string> nutPasswordNotKept_;
    std::filesystem::path schedulesPath_;
    store::ScheduleStore schedules_;
    store::AppSettings settings_;
    std::filesystem::path capacityLogPath_;
    battery::CapacityLog capacities_;
    bool capacityLogHeld_ = false;
    bool capacityLogSaveFailing_ = false;

    ConnectionStateChanged connectionStateChanged_;
    StatusUpdated statusUpdated_;
    Notification upsInfoUpdated_;
    Notification upsRatingUpdated_;
    TextCallback messageChanged_;
    AutoShutdownTriggered autoShutdownTriggered_;
    Notification autoShutdownWithdrawn_;
    std::function<void(bool)> shutdownRequestFinished_;
    TextCallback thresholdWarningTriggered_;
    TextCallback batteryVoltageCriticalTriggered_;
};

}  // namespace orvane::controller
