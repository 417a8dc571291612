#include "controller/UpsPollController.h"

#include "platform/Log.h"
#include "protocol/BatteryEstimate.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>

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
      deviceTakenElsewhere_(std::move(environment.deviceTakenElsewhere)),
      historyPath_(environment.dataDirectory / "upsdata.db"),
      historyOptions_(environment.historyOptions),
      passwordHeld_(std::move(environment.passwordHeld)),
      settingsPath_(environment.dataDirectory / "settings.json"),
      schedulesPath_(environment.dataDirectory / "schedules.json"),
      capacityLogPath_(environment.dataDirectory / "battery-capacity.json")
{
    loadStoredFiles(environment.secretStore, environment.nutSecretStore);
    discovery_.useSource(settings_);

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

std::optional<std::string> UpsPollController::updateSettings(const std::function<void(store::AppSettings&)>& change)
{
    const auto calibration = settings_.runtimeCalibration;
    change(settings_);
    if (settings_.runtimeCalibration != calibration) {
        learnDue_ = true;
    }
    std::optional<std::string> notSaved = saveSettings();
    notePasswordHeld();
    applyHistoryRetention();
    // A changed delay moves the lost-contact deadline.
    if (lostContactWatchTask_) {
        stopLostContactWatch();
        watchForLostContact();
    }
    if (discovery_.useSource(settings_)) {
        followUpsSource();
    }
    return notSaved;
}

std::optional<std::string> UpsPollController::updateSchedules(const std::function<void(store::ScheduleStore&)>& change)
{
    change(schedules_);
    return saveSchedules();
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

l10n::AppLanguage UpsPollController::currentLanguage() const
{
    if (loc_) {
        return loc_->language();
    }
    return l10n::languageFromRawValue(settings_.language).value_or(l10n::AppLanguage::zh);
}

void UpsPollController::apply(const Effects& effects)
{
    for (const Effect& effect : effects) {
        perform(effect);
    }
}

void UpsPollController::perform(const Effect& effect)
{
    struct Performer {
        UpsPollController& c;

        void operator()(const LogEvent& e) const { c.logEvent(e.category, e.message, e.time); }
        void operator()(const SendMail& m) const
        {
            if (!c.notifier_) {
                return;
            }
            // The notifier copies the settings and delivers on the sender's
            // own thread; a failure leaves no trace on screen.
            c.notifier_->send(c.settings_, m.subject, m.body, [subject = m.subject](mail::SendOutcome outcome) {
                if (!outcome.success) {
                    platform::log::warning("mail", "notification \"" + subject + "\" not sent: " +
                                                       outcome.errorMessage.value_or("no reason given"));
                }
            });
        }
        void operator()(const ShowMessage& m) const { c.reportMessage(m.text); }
        void operator()(const RaiseAlert& a) const
        {
            const TextCallback& callback = a.kind == RaiseAlert::Kind::thresholdWarning
                                               ? c.thresholdWarningTriggered_
                                               : c.batteryVoltageCriticalTriggered_;
            if (callback) {
                callback(a.text);
            }
        }
        void operator()(const RecordSelfTestRun& r) const
        {
            if (c.dataLogger_) {
                c.noteHistoryWrite(c.dataLogger_->logSelfTestRun(r.start, r.end));
            }
        }
        void operator()(const RecordMetric& r) const
        {
            if (c.dataLogger_) {
                const auto written = c.dataLogger_->logMetric(r.status, r.time, r.batteryCharge);
                c.noteHistoryWrite(written);
                if (written) {
                    c.writeUnwrittenEvents();  // the disk has room again
                }
            }
        }
        void operator()(const TearDownConnection&) const { c.tearDown(); }
        void operator()(const OpenShutdownWarning& w) const { c.openShutdownWarning(w); }
        void operator()(const WithdrawShutdownWarning&) const
        {
            if (c.autoShutdownWithdrawn_) {
                c.autoShutdownWithdrawn_();
            }
        }
        void operator()(const StartShutdown& s) const
        {
            asio::co_spawn(c.executor_, c.proceedWithShutdown(s.reason), asio::detached);
        }
    };
    std::visit(Performer{*this}, effect);
}

// An event that cannot be written now (a full disk, a history not open) is
// kept, with the few before it, and written with the next event or once a
// poll's row goes in: the events of an outage are the ones written while
// something is wrong. A history write failure never stops the work around
// it.
void UpsPollController::logEvent(std::string_view category, std::string_view message, TimePoint time)
{
    unwrittenEvents_.push_back({time, std::string(category), std::string(message)});
    if (unwrittenEvents_.size() > maxUnwrittenEvents) {
        unwrittenEvents_.pop_front();
    }
    writeUnwrittenEvents();
}

void UpsPollController::writeUnwrittenEvents()
{
    while (dataLogger_ && !unwrittenEvents_.empty()) {
        const store::EventRecord& event = unwrittenEvents_.front();
        const auto written = dataLogger_->logEvent(event.category, event.message, event.timestamp);
        noteHistoryWrite(written);
        if (!written) {
            return;
        }
        unwrittenEvents_.pop_front();
    }
}

void UpsPollController::reportState(UpsConnectionState state, const std::string& label)
{
    current_.connectionState = state;
    current_.connectionLabel = label;
    if (connectionStateChanged_) {
        connectionStateChanged_(state, label);
    }
}

void UpsPollController::reportMessage(const std::string& text)
{
    current_.message = text;
    if (messageChanged_) {
        messageChanged_(text);
    }
}

MonitorSnapshot UpsPollController::snapshot() const
{
    MonitorSnapshot s = current_;
    s.warnings = evaluator_.warnings();
    s.shutdownWarning = shutdown_.warning();
    if (s.status) {
        s.remainingRuntime = battery_.remaining();
        s.runtimeOnMains = battery_.onMains();
    }
    if (const auto latest = capacities_.latestAfterFirst()) {
        s.batteryHealth = BatteryHealth{latest->fractionOfFirst, capacities_.measurements.front().at, latest->at,
                                        static_cast<int64_t>(capacities_.measurements.size())};
    }
    return s;
}

void UpsPollController::deriveFromStatus()
{
    const auto& status = current_.status;
    current_.beeperOn = status ? std::optional<bool>(status->beeperOn) : std::nullopt;
    current_.outputOff = status && protocol::isOutputOff(status->outputVoltage);
    // The UPS's own charge where its side reports one (a NUT server);
    // otherwise the estimate from the voltage, scaled to the rated battery
    // (on 24 V and larger banks the one-block curve would read 100 % until
    // the end).
    current_.batteryPercent =
        !status ? std::nullopt
        : current_.reportedBatteryPercent
            ? current_.reportedBatteryPercent
            : protocol::estimateBatteryPercent(status->batteryVoltage, current_.identity.ratedBatteryVoltageMultiplier);
}

void UpsPollController::PendingSwitches::statusSeen(const protocol::UpsStatus& status)
{
    if (beeper && (!beeperBefore || status.beeperOn != *beeperBefore)) {
        beeper = false;
    }
    if (power && protocol::isOutputOff(status.outputVoltage) == powerTurningOff) {
        power = false;
    }
}

}  // namespace orvane::controller
