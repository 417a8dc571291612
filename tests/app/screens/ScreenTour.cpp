/*
 * Builds the real main window and delegate on top of SampleMonitorPort, which holds fixed device
 * data and passes each report call straight to the callback the window registered with it, over a
 * data directory filled with a sample history database. show(id, language) first returns the
 * application to a base state with closeDialogs, then sets the language, reports a status suited
 * to the screen, selects the page and drives it into the state the id names. Any dialog it opens
 * is kept in dialog_ and returned in place of the window. settle is called after every step that
 * posts work, so pages, deletions and background results are in place before anything is measured
 * or grabbed. picture and wholePage then grab images of whatever show left on screen.
 */
#include "app/screens/ScreenTour.h"

#include "l10n/Loc.h"
#include "pages/CurrentStatusPageView.h"
#include "pages/DeviceControlPageView.h"
#include "pages/EmailSettingsPageView.h"
#include "pages/HistoryPageView.h"
#include "pages/SchedulePageView.h"
#include "pages/UpsSourceCard.h"
#include "shell/AppDelegate.h"
#include "shell/AppViewModel.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowView.h"
#include "shell/ShutdownWarningOverlayView.h"
#include "store/AppPaths.h"
#include "store/DataLogger.h"
#include "support/HistoryRows.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QScrollArea>
#include <QStyle>
#include <QStyleFactory>
#include <QThread>
#include <QThreadPool>

#include <chrono>

namespace orvane::test {

using namespace std::chrono_literals;
using app::SidebarItem;
using protocol::UpsConnectionState;

namespace {

// Reported as the connection label on each connection report. show prefixes it for the ids ending
// in "-service".
constexpr const char* kDeviceLabel = "Cypress USB-to-Serial (VID_0665&PID_5161)";
// Reported once by the constructor, so message areas start out holding a long line of text.
constexpr const char* kLongMessage =
    "切換蜂鳴器失敗: 無法開啟這個 HID 裝置(IOReturn=-13),可能被其他程式(例如原廠監控軟體,或上一次沒正常關閉的本程式)"
    "佔用,或者權限不足。";
constexpr const char* kShutdownReason = "市電已中斷超過 5 分鐘,即將自動關機以保護資料";
constexpr const char* kHibernateReason = "市電已中斷超過 5 分鐘,即將自動休眠以保護資料";

// ago is subtracted from the time at which sampleHistory runs, so every event lands a fixed
// distance before the test.
struct SampleEvent {
    std::chrono::minutes ago;
    std::string_view category;
    const char* message;
};

// A busy afternoon: a power cut with a cancelled shutdown, warnings, a
// self-test, a failed switch, a schedule and a refused connection.
const SampleEvent kEvents[] = {
    {3min, store::EventCategory::statusChange, "溫度超過 40°C"},
    {9min, store::EventCategory::statusChange, "負載超過 80%"},
    {15min, store::EventCategory::error, "切換蜂鳴器失敗: 讀取逾時,請重新連接USB數據線。"},
    {16min, store::EventCategory::manualOperation, "已送出切換蜂鳴器指令,等待確認"},
    {40min, store::EventCategory::statusChange, "市電恢復"},
    {44min, store::EventCategory::autoShutdown, "使用者取消本次自動關機"},
    {45min, store::EventCategory::autoShutdown, "觸發關機警告: 市電已中斷超過 5 分鐘,即將自動關機以保護資料"},
    {50min, store::EventCategory::statusChange, "市電中斷"},
    {60min, store::EventCategory::selfTest, "已觸發 10 秒自我測試"},
    {70min, store::EventCategory::scheduledPower,
     "排程開關機觸發:週一、二、三、四、五、六 18:00 關機,預計 840 分鐘後自動恢復供電"},
    {80min, store::EventCategory::autoShutdown, "已執行真實關機。觸發原因: 電池容量已低於 20%,即將自動關機以保護資料"},
    {95min, store::EventCategory::error,
     "連線失敗: 無法開啟這個 HID 裝置(IOReturn=-13),可能被其他程式(例如原廠監控軟體,或上一次沒正常關閉的本程式)佔用,"
     "或者權限不足。"},
};

// Holds two power tasks and one self-test task. The first power task is enabled for Monday to
// Friday, off at 18:00 and on at 08:00. The second is a disabled six-day variant, off at 22:30 and
// on at 06:45. The self-test task is enabled on three days and runs a five-minute test.
store::ScheduleStore sampleSchedules()
{
    using store::DayOfWeek;
    store::ScheduleStore s;
    store::ScheduledPowerTask weekdays;
    weekdays.enabled = true;
    weekdays.days = {DayOfWeek::monday, DayOfWeek::tuesday, DayOfWeek::wednesday, DayOfWeek::thursday,
                     DayOfWeek::friday};
    weekdays.shutdownTime = store::ClockTime(18, 0, 0);
    weekdays.restoreTime = store::ClockTime(8, 0, 0);
    // Starts as a copy of weekdays, so it already has the five weekdays. push_back then adds
    // Saturday, which makes six days.
    store::ScheduledPowerTask sixDays = weekdays;
    sixDays.enabled = false;
    sixDays.days.push_back(DayOfWeek::saturday);
    sixDays.shutdownTime = store::ClockTime(22, 30, 0);
    sixDays.restoreTime = store::ClockTime(6, 45, 0);
    s.tasks = {weekdays, sixDays};
    store::ScheduledSelfTestTask test;
    test.enabled = true;
    test.days = {DayOfWeek::wednesday, DayOfWeek::saturday, DayOfWeek::sunday};
    test.testTime = store::ClockTime(9, 0, 0);
    test.testType = store::SelfTestType::forMinutes;
    test.testMinutes = 5;
    s.selfTestTasks = {test};
    return s;
}

// Returns nullptr when the database cannot be opened. In that case the constructor hands the port
// a null history pointer.
std::unique_ptr<store::DataLogger> sampleHistory(const std::filesystem::path& dir)
{
    const auto path = dir / "upsdata.db";
    auto opened = store::DataLogger::open(path);
    if (!opened) {
        return nullptr;
    }
    // The value returned by open wraps the logger. Moving it out leaves this function as the only
    // owner.
    std::unique_ptr<store::DataLogger> logger = std::move(*opened);
    const auto now = std::chrono::system_clock::now();
    // Six hours of rows, one every 2 seconds.
    fillMetricRows(path, 10800, now);
    // Each event is stamped now minus its ago. Write results are discarded, so a failed write just
    // leaves that row out.
    for (const SampleEvent& e : kEvents) {
        (void)logger->logEvent(e.category, e.message, now - e.ago);
    }
    // Three self-test runs at 7, 26 and 74 hours back. Each one gets an event and a run record
    // that starts at now minus ago and ends length later.
    const struct {
        std::chrono::minutes ago;
        std::chrono::seconds length;
        const char* message;
    } runs[] = {
        {7h, 12s, "已觸發 10 秒自我測試"},
        {26h, 5min, "已觸發自我測試 5 分鐘"},
        {74h, 38min, "已觸發測試到電池低電壓"},
    };
    // Event and run record share the same start time, so the history can pair each run with its
    // event.
    for (const auto& run : runs) {
        (void)logger->logEvent(store::EventCategory::selfTest, run.message, now - run.ago);
        (void)logger->logSelfTestRun(now - run.ago, now - run.ago + run.length);
    }
    // Two outages: a warning cancelled by the user, and one that ran
    // until the computer was shut down.
    (void)logger->logEvent(store::EventCategory::statusChange, "市電中斷", now - 3h);
    (void)logger->logEvent(store::EventCategory::autoShutdown, "觸發關機警告: 市電已中斷超過 5 分鐘,即將自動關機以保護資料",
                           now - 3h + 5min);
    (void)logger->logEvent(store::EventCategory::autoShutdown, "使用者取消本次自動關機", now - 3h + 6min);
    (void)logger->logEvent(store::EventCategory::statusChange, "市電恢復", now - 3h + 12min);
    (void)logger->logEvent(store::EventCategory::statusChange, "市電中斷", now - 5h);
    (void)logger->logEvent(store::EventCategory::autoShutdown, "已執行真實關機。觸發原因: 電池電量過低", now - 5h + 9min);
    (void)logger->logEvent(store::EventCategory::statusChange, "市電恢復", now - 5h + 20min);
    // The 10-second test's curve (before the six hours of rows): the
    // battery sags under the load and starts to recover.
    protocol::UpsStatus during = sampleStatus();
    // Thirteen readings, one per second from the start of the first run (7 hours back). That spans
    // seconds 0 to 12, the whole of its 12-second length.
    const double volts[] = {13.1, 12.8, 12.6, 12.5, 12.4, 12.35, 12.3, 12.3, 12.35, 12.45, 12.6, 12.7, 12.8};
    for (std::size_t i = 0; i < std::size(volts); ++i) {
        during.batteryVoltage = volts[i];
        (void)logger->logMetric(during, now - runs[0].ago + std::chrono::seconds(i));
    }
    return logger;
}

}  // namespace

// The plain status on utility power. Fields not set here keep UpsStatus's defaults. show and the
// tests always edit a fresh copy, so no change carries over to a later call.
protocol::UpsStatus sampleStatus()
{
    protocol::UpsStatus s;
    s.inputVoltage = 231.4;
    s.inputFaultVoltage = 231.4;
    s.outputVoltage = 230.0;
    s.outputCurrentPercent = 42;
    s.inputFrequency = 50.0;
    s.batteryVoltage = 12.9;
    s.temperature = 31.0;
    s.beeperOn = true;
    return s;
}

// ---- the sample controller --------------------------------------------------

SampleMonitorPort::SampleMonitorPort(store::DataLogger* history) : history_(history)
{
    // These public fields are what the tour and the tests read or change. reportStatus copies
    // warnings, beeper, identity, runtime and health into every snapshot it sends.
    warnings.loadHigh = true;
    warnings.temperatureHigh = true;
    beeperOn = true;
    identity.upsModel = "OR-3000RT LCD Online Double Conversion";
    identity.upsVersionText = "VER 3.8.21 (2024-05-17) BUILD 117";
    identity.ratedVoltage = 230.0;
    identity.ratedCurrent = 13.0;
    identity.ratedBatteryVoltage = 12.0;
    identity.ratedFrequency = 50.0;
    identity.ratedBatteryVoltageMultiplier = 1.0;
    schedules = sampleSchedules();
    settings.emailNotificationsEnabled = true;
    settings.smtpHost = "smtp.mail.example.com";
    settings.smtpUsername = "ups-monitor@example.com";
    settings.emailToAddress = "it-team@example.com, facilities@example.com";
    settings.batteryPercentShutdownEnabled = true;
    // Each value is a figure times 60; for example, 11.3 * 60 gives 678.
    remainingRuntime = battery::RuntimeEstimate{11.3 * 60, 14.2 * 60, 16.4 * 60, battery::RuntimeBasis::learned};
    batteryHealth = controller::BatteryHealth{0.72, {}, {}, 3};
}

// The setters only store the callback, and the report methods call it directly. So each report
// method needs its callback set first, or the empty std::function throws bad_function_call.
void SampleMonitorPort::setConnectionStateChanged(std::function<void(UpsConnectionState, std::string)> cb)
{
    connectionStateChanged_ = std::move(cb);
}
void SampleMonitorPort::setStatusUpdated(std::function<void(controller::MonitorSnapshot)> cb)
{
    statusUpdated_ = std::move(cb);
}
void SampleMonitorPort::setMessageChanged(std::function<void(std::string)> cb) { messageChanged_ = std::move(cb); }
void SampleMonitorPort::setUpsInfoUpdated(std::function<void()> cb) { upsInfoUpdated_ = std::move(cb); }
// The rating and critical-voltage callbacks are thrown away, because nothing here ever reports
// them.
void SampleMonitorPort::setUpsRatingUpdated(std::function<void()>) {}
void SampleMonitorPort::setThresholdWarningTriggered(std::function<void(std::string)> cb)
{
    thresholdWarningTriggered_ = std::move(cb);
}
void SampleMonitorPort::setBatteryVoltageCriticalTriggered(std::function<void(std::string)>) {}
void SampleMonitorPort::setAutoShutdownTriggered(std::function<void(std::string, bool, int, Decision)> cb)
{
    autoShutdownTriggered_ = std::move(cb);
}

// The call is synchronous: the window's handler runs before this returns. Widgets may still need
// settle to show the result.
void SampleMonitorPort::reportConnection(UpsConnectionState state, const std::string& label)
{
    connectionStateChanged_(state, label);
}
void SampleMonitorPort::reportStatus(const protocol::UpsStatus& status)
{
    controller::MonitorSnapshot snapshot;
    snapshot.status = status;
    snapshot.warnings = warnings;
    snapshot.beeperOn = beeperOn;
    snapshot.identity = identity;
    // An estimate is sent only while utilityFailImmediate is set. For example, the "utility power"
    // header state carries no runtime, even with remainingRuntime filled in.
    snapshot.remainingRuntime = status.utilityFailImmediate ? remainingRuntime : std::nullopt;
    snapshot.batteryHealth = batteryHealth;
    statusUpdated_(snapshot);
}
void SampleMonitorPort::reportMessage(const std::string& message) { messageChanged_(message); }
void SampleMonitorPort::reportIdentity() { upsInfoUpdated_(); }
void SampleMonitorPort::reportThresholdWarning(const std::string& message) { thresholdWarningTriggered_(message); }
void SampleMonitorPort::reportShutdownWarning(const std::string& reason, bool hibernate, int graceSeconds)
{
    // The fourth argument is a decision callback that ignores its answer, so confirming or
    // cancelling the warning changes nothing here.
    autoShutdownTriggered_(reason, hibernate, graceSeconds, [](bool) {});
}

void SampleMonitorPort::sendTestEmail(const store::AppSettings&, std::function<void(mail::SendOutcome)> done)
{
    // Reports a failed send with a fixed error text, at once and on the caller's stack, so the
    // email page shows its failure state without any waiting.
    done(mail::SendOutcome{false, std::string("連線到 SMTP 伺服器失敗: Connection refused (smtp.mail.example.com:465)")});
}

// ---- the tour ---------------------------------------------------------------

ScreenTour::ScreenTour(const std::filesystem::path& dataDirectory)
{
    // As the application draws itself: the light Fusion look.
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    // The palette comes from the Fusion style's own standard one, so the system palette plays no
    // part.
    QApplication::setPalette(QApplication::style()->standardPalette());
    // Must come before sampleHistory and before the window is built, so that both use
    // dataDirectory.
    store::AppPaths::overrideDataDirectory(dataDirectory);
    // Switching languages for the pictures must not become the user's choice.
    l10n::Loc::shared().setChangeWriter([](l10n::AppLanguage) {});
    // The history is created before the port, because the port is given its raw pointer.
    history_ = sampleHistory(dataDirectory);
    port_ = std::make_unique<SampleMonitorPort>(history_.get());

    // Every service is a no-op: terminate does nothing, settings load as defaults, no tray is
    // reported, and update results and notifications are dropped.
    app::AppDelegate::Services services;
    services.terminate = [] {};
    services.loadSettings = [] { return store::AppSettings(); };
    services.trayAvailable = [] { return false; };
    services.showUpdateResult = [](const platform::UpdateCheckResult&) {};
    services.notify = [](const QString&, const QString&, app::NoticeUrgency) {};
    delegate_ = std::make_unique<app::AppDelegate>(std::move(services));
    // The window needs the port and the delegate by reference, so both must already exist and must
    // outlive it. The destructor's order keeps that.
    window_ = std::make_unique<app::MainWindow>(*port_, *delegate_);
    window_->show();
    // Lets the window finish showing before the first report reaches it.
    settle();

    // Connection, then identity, then status, then message. Status arrives after the device is
    // marked connected and its identity is known.
    port_->reportConnection(UpsConnectionState::connected, kDeviceLabel);
    port_->reportIdentity();
    port_->reportStatus(sampleStatus());
    port_->reportMessage(kLongMessage);
    settle();
}

// Dialogs are closed while the window still exists. Then the window goes before the delegate it
// refers to.
ScreenTour::~ScreenTour()
{
    closeDialogs();
    window_.reset();
    delegate_.reset();
    l10n::Loc::shared().setChangeWriter({});
}

// The ids that show understands. show picks a branch by exact match, prefix or suffix, so a new id
// must fit one of those rules.
QStringList ScreenTour::screenIds()
{
    return {"current-status",  "current-status-gauges", "current-status-trend", "current-status-service",
            "device-control",
            "alert-thresholds", "schedule",              "shutdown-settings",    "shutdown-settings-nut",
            "email-settings",
            "history",          "history-events",        "history-self-tests",   "history-outages",
            "basic-info",       "basic-info-on-battery",
            "shutdown-warning", "hibernate-warning",     "threshold-alert",      "close-question",
            "turn-off-confirm", "schedule-error"};
}

// Runs four rounds because each round can post new work. Waiting on the view model's thread pools
// makes background jobs finish, so the processEvents that follows delivers their results.
void ScreenTour::settle() const
{
    for (int round = 0; round < 4; ++round) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
        // Pages replaced by a new selection go now, as they would on the
        // next turn of the application's loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (QThreadPool* pool : window_->view().viewModel().findChildren<QThreadPool*>()) {
            pool->waitForDone();
        }
        QCoreApplication::processEvents();
    }
}

// Cancels every visible message box, clears the delegate's pending close choice and the view
// model's pending alert and shutdown warning, and forgets dialog_. Then it settles so the window
// is back to plain pages.
void ScreenTour::closeDialogs()
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(top); box != nullptr && box->isVisible()) {
            box->done(QMessageBox::Cancel);
        }
    }
    // window_ is checked because this also runs from the destructor path.
    if (window_) {
        delegate_->setPendingCloseChoice(false);
        window_->view().viewModel().clearPendingAlert();
        window_->view().viewModel().clearPendingShutdownWarning();
    }
    dialog_.clear();
    settle();
}

// Returns the widget to measure: the dialog if the branch below set one, otherwise the main
// window. Each call starts by closing what the previous call opened.
QWidget* ScreenTour::show(const QString& id, l10n::AppLanguage language)
{
    closeDialogs();
    // Only the NUT card's picture has the command line name the UPS.
    port_->sessionSource =
        id == "shutdown-settings-nut" ? std::optional<std::string>("ups@192.168.100.200:3493") : std::nullopt;
    l10n::Loc::shared().setLanguage(language);
    // The warning comes while the UPS runs on its battery.
    protocol::UpsStatus shown = sampleStatus();
    // Ids ending in "-warning" or "-on-battery" get a status with no input power and a lower
    // battery voltage. utilityFailImmediate is set, so reportStatus also sends the runtime
    // estimate.
    if (id.endsWith("-warning") || id.endsWith("-on-battery")) {
        shown.utilityFailImmediate = true;
        shown.inputVoltage = 0.0;
        shown.inputFrequency = 0.0;
        shown.batteryVoltage = 12.2;
    }
    // The window of the monitoring service names it in its connection line.
    port_->reportConnection(UpsConnectionState::connected,
                            id.endsWith("-service") ? "監控服務: " + std::string(kDeviceLabel) : std::string(kDeviceLabel));
    port_->reportStatus(shown);
    settle();
    app::MainWindowView& view = window_->view();
    // Selects a sidebar item, settles, then returns the new page. The old page has already been
    // deleted by the deferred-delete step in settle.
    auto page = [&](SidebarItem item) {
        view.select(item);
        settle();
        return view.pageContent();
    };

    if (id.startsWith("current-status")) {
        auto* status = static_cast<app::CurrentStatusPageView*>(page(SidebarItem::currentStatus));
        // Any current-status id without a "gauges" or "trend" ending, including plain
        // "current-status" and "-service", shows the diagram tab.
        status->selectTab(id.endsWith("gauges")  ? app::CurrentStatusPageView::gaugesTab
                          : id.endsWith("trend") ? app::CurrentStatusPageView::trendTab
                                                 : app::CurrentStatusPageView::diagramTab);
    } else if (id == "device-control" || id == "turn-off-confirm") {
        auto* control = static_cast<app::DeviceControlPageView*>(page(SidebarItem::deviceControl));
        control->toggleBeeper();  // the sample switch fails: its message shows
        settle();
        // Only "turn-off-confirm" goes on to ask for power off and keeps the confirm dialog.
        // "device-control" stops at the beeper's failure message.
        if (id == "turn-off-confirm") {
            control->requestTogglePower();
            dialog_ = control->presentedPowerOffConfirm();
        }
    } else if (id == "alert-thresholds") {
        page(SidebarItem::alertThresholds);
    } else if (id == "schedule" || id == "schedule-error") {
        auto* schedule = static_cast<app::SchedulePageView*>(page(SidebarItem::schedule));
        if (id == "schedule-error") {
            schedule->addPowerSchedule();  // no day checked
            dialog_ = schedule->presentedAddError();
        }
    } else if (id == "shutdown-settings") {
        page(SidebarItem::shutdownSettings);
    } else if (id == "shutdown-settings-nut") {
        // The UPS source card with a NUT server being entered, one field
        // refused, while the command line names another for the session.
        page(SidebarItem::currentStatus);  // the card is built with the page
        QWidget* shutdown = page(SidebarItem::shutdownSettings);
        settle();
        // If the page has no UpsSourceCard, the fields stay as they were and the window is
        // returned unchanged.
        if (auto* card = shutdown->findChild<app::UpsSourceCard*>()) {
            card->chooseNutServer(true);
            shutdown->findChild<QLineEdit*>("nutHost")->setText("nas.local");
            shutdown->findChild<QLineEdit*>("nutUpsName")->setText("ups 1");
            shutdown->findChild<QLineEdit*>("nutUser")->setText("monitor");
            card->applyChoice();
        }
    } else if (id == "email-settings") {
        auto* email = static_cast<app::EmailSettingsPageView*>(page(SidebarItem::emailSettings));
        email->sendTestEmail();
    } else if (id.startsWith("history")) {
        auto* history = static_cast<app::HistoryPageView*>(page(SidebarItem::history));
        // Tab index by suffix: events 1, self-tests 2, outages 3. Plain "history" gets 0.
        history->setSelectedTab(id.endsWith("events")       ? 1
                                : id.endsWith("self-tests") ? 2
                                : id.endsWith("outages")    ? 3
                                                            : 0);
        settle();
        if (id.endsWith("self-tests")) {
            // Selects the first self-test run in the list, after the tab switch has settled.
            history->selectSelfTestRun(0);
        }
    } else if (id.startsWith("basic-info")) {
        page(SidebarItem::basicInfo);
    } else if (id.endsWith("-warning")) {
        page(SidebarItem::currentStatus);
        const bool hibernate = id.startsWith("hibernate");
        port_->reportShutdownWarning(hibernate ? kHibernateReason : kShutdownReason, hibernate, 60);
    } else if (id == "threshold-alert") {
        page(SidebarItem::currentStatus);
        // Two warning lines in one message, so the alert has to fit more than one line.
        port_->reportThresholdWarning("負載超過 80%\n溫度超過 40°C");
        settle();
        dialog_ = view.presentedAlert();
    } else if (id == "close-question") {
        page(SidebarItem::currentStatus);
        // Goes through the same delegate path as closing the window, which leaves a close question
        // for the view to show.
        delegate_->windowShouldClose(window_.get());
        settle();
        dialog_ = view.presentedCloseQuestion();
    }
    settle();
    if (dialog_) {
        // Gives the dialog its own preferred size before it is measured or grabbed.
        dialog_->adjustSize();
        settle();
        return dialog_;
    }
    return window_.get();
}

// With a dialog, the window is shaded in black at alpha 60 and the dialog is drawn centred across
// and a third of the way down. For example, a 1000x700 window with a 400x200 dialog puts it at
// (300, 166).
QImage ScreenTour::picture() const
{
    QImage image = window_->grab().toImage();
    if (dialog_) {
        QPainter painter(&image);
        painter.fillRect(image.rect(), QColor(0, 0, 0, 60));
        const QImage box = dialog_->grab().toImage();
        painter.drawImage((image.width() - box.width()) / 2, (image.height() - box.height()) / 3, box);
    }
    return image;
}

QImage ScreenTour::wholePage() const
{
    // Returns an empty image while a dialog or the overlay is up, because the page beneath would
    // not be what is on screen.
    if (dialog_ || window_->view().overlay()->isVisible()) {
        return {};
    }
    // Grabs the content of the first visible scroll area whose content is taller than its
    // viewport, at full height. Returns empty when no area overflows.
    for (QScrollArea* area : window_->view().pageContent()->findChildren<QScrollArea*>()) {
        QWidget* content = area->widget();
        if (area->isVisible() && content != nullptr && content->height() > area->viewport()->height()) {
            return content->grab().toImage();
        }
    }
    return {};
}

}  // namespace orvane::test
