/*
 * Drives the whole main window: a MainWindow built on a FakeMonitorPort and an AppDelegate whose
 * Services are test lambdas. The lambdas record terminations, login item calls, update checks,
 * shown results and notices. Reports from the fake controller run on another thread and are
 * settled before assertions, so each expectation reads the state after the UI thread has applied
 * them. A test can rebuild the fixture by resetting window and delegate, changing trayAvailable or
 * notificationBus, and calling SetUp again. One test starts a private dbus-daemon with a fake
 * notification service, to see what the delegate sends when there is no tray.
 */
#include "shell/MainWindow.h"

#include "FakeMonitorPort.h"
#include "l10n/Loc.h"
#include "shell/AppDelegate.h"
#include "shell/AppViewModel.h"
#include "shell/ElidedLabel.h"
#include "shell/HeaderColors.h"
#include "shell/MainWindowView.h"
#include "shell/ShutdownWarningOverlayView.h"
#include "shell/SidebarRow.h"

#include "drawing/Theme.h"

#include "brand/AppBrand.h"
#include "brand/BuildInfo.h"
#include "support/ChildProcess.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QToolButton>
#include "QtPrint.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <tuple>

using namespace orvane;
using app::AppDelegate;
using app::MainWindow;
using app::SidebarItem;
using l10n::AppLanguage;
using protocol::UpsConnectionState;
using test::FakeMonitorPort;

namespace {

// What a dialog shows in its body, label by label: what a desktop that
// draws no title bar on it leaves to read.
QStringList bodyTexts(const QMessageBox* box)
{
    QStringList texts;
    for (const QLabel* label : box->findChildren<QLabel*>()) {
        // isVisibleTo(box) skips labels the box keeps hidden, and empty labels are dropped,
        // leaving the texts a reader sees in findChildren order.
        if (label->isVisibleTo(box) && !label->text().isEmpty()) {
            texts << label->text();
        }
    }
    return texts;
}

// The desktop's notification service as a daemon such as dunst offers it
// on the bus: records each Notify call and answers it.
class FakeNotificationService : public QDBusVirtualObject {
public:
    struct Call {
        QString appName;
        QString title;
        QVariantMap hints;
        int expireMs = 0;
    };
    std::vector<Call> calls;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        // Notify carries eight arguments: the app name first, the summary fourth, the hints
        // seventh and the expiry in milliseconds eighth.
        const QVariantList a = message.arguments();
        // Any other member or argument count is left unhandled by returning false.
        if (message.member() != QLatin1String("Notify") || a.size() != 8) {
            return false;
        }
        calls.push_back({a[0].toString(), a[3].toString(), qdbus_cast<QVariantMap>(a[6]), a[7].toInt()});
        // Each call is answered with its running count as the notification id, since the caller
        // waits for a uint reply.
        connection.send(message.createReply(QVariantList{uint(calls.size())}));
        return true;
    }
};

// A D-Bus session bus of the test's own, with nothing on it.
class PrivateBus {
public:
    // QTemporaryDir fills in the XXXXXX and removes the directory, socket included, when the bus
    // object goes away.
    PrivateBus() : root_(QDir::tempPath() + "/notice-bus-XXXXXX")
    {
        // Without the daemon, only a skip reason is recorded and nothing starts; callers check
        // skipReason before using address.
        if (!QFile::exists("/usr/bin/dbus-daemon")) {
            skipReason_ = "dbus-daemon is not installed (Debian package dbus)";
            return;
        }
        QFile config(root_.filePath("bus.conf"));
        config.open(QIODevice::WriteOnly);
        // A session bus on a socket in the temporary directory, with EXTERNAL authentication and a
        // policy that lets any connection send, receive and own names, so the test can claim the
        // notification service name.
        config.write(("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                      "<busconfig><type>session</type><listen>unix:dir=" +
                      root_.path() +
                      "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                      "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
                      "</policy></busconfig>\n")
                         .toUtf8());
        config.close();
        // --nofork keeps the daemon as the child that ChildProcess holds, and --print-address=1
        // writes the bus address to standard output.
        daemon_ = std::make_unique<orvane::testing::ChildProcess>(std::vector<std::string>{
            "/usr/bin/dbus-daemon", "--config-file=" + config.fileName().toStdString(), "--nofork",
            "--print-address=1"});
        // Waits up to five seconds for the address line; no line, or an empty one, marks the bus
        // unusable.
        if (auto line = daemon_->readLine(std::chrono::seconds(5)); line && !line->empty()) {
            address_ = QString::fromStdString(*line);
        } else {
            skipReason_ = "the private D-Bus bus did not start";
        }
    }
    const QString& address() const { return address_; }
    const std::string& skipReason() const { return skipReason_; }

private:
    QTemporaryDir root_;
    // Declared after root_, so it is destroyed before the directory it listens in is removed.
    std::unique_ptr<orvane::testing::ChildProcess> daemon_;
    QString address_;
    std::string skipReason_;
};

struct WindowTest : ::testing::Test {
    FakeMonitorPort port;
    int terminations = 0;
    std::vector<bool> loginItemCalls;
    // The services lambda reads this on every call, so a test may change it after SetUp and be
    // heard.
    bool trayAvailable = true;
    // Becomes AppSettings.autoStartOnBoot, which launch hands to setLoginItem.
    bool autoStart = false;
    std::vector<std::tuple<QString, QString, app::NoticeUrgency>> notices;
    // Set before SetUp: the delegate's own notices, on this bus's service.
    QString notificationBus;
    // Update checks started and not yet answered, and the results shown.
    std::vector<std::function<void(platform::UpdateCheckResult)>> pendingChecks;
    std::vector<platform::UpdateCheckResult> shownResults;
    std::unique_ptr<AppDelegate> delegate;
    // Declared after delegate, so it is destroyed first; MainWindow is built on a reference to the
    // delegate.
    std::unique_ptr<MainWindow> window;

    void SetUp() override
    {
        // The expected texts are Chinese, so the shared language is pinned first.
        l10n::Loc::shared().setLanguage(AppLanguage::zh);
        AppDelegate::Services services;
        services.terminate = [this] { ++terminations; };
        services.trayAvailable = [this] { return trayAvailable; };
        services.setLoginItem = [this](bool enabled) -> std::expected<void, platform::LoginItemError> {
            loginItemCalls.push_back(enabled);
            return std::unexpected(platform::LoginItemError{});  // a failure must not matter
        };
        services.loadSettings = [this] {
            store::AppSettings s;
            s.autoStartOnBoot = autoStart;
            return s;
        };
        // Checks are held, not answered, so tests can see the pending state; answerCheck completes
        // the oldest one.
        services.startUpdateCheck = [this](auto done) { pendingChecks.push_back(std::move(done)); };
        services.showUpdateResult = [this](const platform::UpdateCheckResult& r) { shownResults.push_back(r); };
        // With a bus named, no notify hook is installed, and the delegate's notices go to that
        // bus's service instead of into notices.
        if (notificationBus.isEmpty()) {
            services.notify = [this](const QString& title, const QString& body, app::NoticeUrgency urgency) {
                notices.emplace_back(title, body, urgency);
            };
        }
        services.notificationBus = notificationBus;
        delegate = std::make_unique<AppDelegate>(std::move(services));
        // The window exists before launch finishes, and launch starts one update check, which the
        // tests find pending.
        window = std::make_unique<MainWindow>(port, *delegate);
        delegate->applicationDidFinishLaunching();
        window->show();
        // Settles the events from construction and showing, so each test starts from a drawn
        // window.
        FakeMonitorPort::settle();
    }
    void TearDown() override
    {
        // The window goes first because it refers to the delegate.
        window.reset();
        delegate.reset();
        l10n::Loc::shared().setLanguage(AppLanguage::zh);
    }
    app::MainWindowView& view() { return window->view(); }
    // Answers the oldest check from another thread, as the checker does.
    void answerCheck(platform::UpdateCheckResult::Kind kind)
    {
        // In a void helper, ASSERT returns from the helper only, not from the test.
        ASSERT_FALSE(pendingChecks.empty());
        // First in, first out: the oldest check is taken off the queue before it is answered.
        auto done = pendingChecks.front();
        pendingChecks.erase(pendingChecks.begin());
        platform::UpdateCheckResult result;
        result.kind = kind;
        result.message = "found";
        // Answered on another thread like the real checker, and joined before settling, so the
        // posted result has been applied.
        std::thread([&] { done(result); }).join();
        FakeMonitorPort::settle();
    }
    void report(UpsConnectionState state, const char* label)
    {
        FakeMonitorPort::fromController([&] { port.connectionStateChanged(state, label); });
    }
};

}  // namespace

TEST_F(WindowTest, FixedSizeAndLoginItemAppliedAtLaunch)
{
    // The size is fixed: the minimum equals the maximum, and there is no maximize hint.
    EXPECT_EQ(window->size(), QSize(960, 640));
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    // With autoStart false, launch makes one setLoginItem(false) call, and its returned error does
    // not stop the window from coming up.
    EXPECT_EQ(loginItemCalls, std::vector<bool>{false});
}

TEST_F(WindowTest, ConnectButtonAndDotFollowTheConnectionState)
{
    struct Case {
        UpsConnectionState state;
        const char* text;
        QColor tint;
        QColor dot;
    };
    // Disconnected shows the connect word on the danger tint with a gray dot. Connecting and
    // connected show the disconnect word on the secondary tint, with the dot amber, then green.
    const Case cases[] = {
        {UpsConnectionState::disconnected, "連線", app::Theme::dangerColor(), app::HeaderColors::colorGray},
        {UpsConnectionState::connecting, "斷線", app::HeaderColors::colorSecondaryButton,
         app::HeaderColors::colorAmber},
        {UpsConnectionState::connected, "斷線", app::HeaderColors::colorSecondaryButton,
         app::HeaderColors::colorGreen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        report(c.state, "標籤");
        EXPECT_EQ(view().connectButton()->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(view().connectButton()->property("tint").value<QColor>(), c.tint);
        EXPECT_EQ(view().statusDotColor(), c.dot);
        // The label shows the text reported along with the state.
        EXPECT_EQ(view().connectionLabel()->text(), QString::fromUtf8("標籤"));
    }
    view().connectButton()->click();
    // A click counts as a user toggle, adding 1; a toggle the user did not start would add 100.
    EXPECT_EQ(port.toggles, 1);
}

TEST_F(WindowTest, HeroCardShowsTheLatestStatus)
{
    report(UpsConnectionState::connected, "已連線");
    // Connected, but with no snapshot yet, the card still shows the idle title.
    EXPECT_EQ(view().currentHeroState().title, QString::fromUtf8("尚未連線"));
    protocol::UpsStatus s;
    s.outputVoltage = 230.0;
    s.outputCurrentPercent = 42;
    // Once a status arrives, the subtitle composes its output voltage and load.
    FakeMonitorPort::fromController([&] { port.statusUpdated(s); });
    EXPECT_EQ(view().currentHeroState().subtitle, QString::fromUtf8("輸出 230.0V · 負載 42%"));
}

TEST_F(WindowTest, LanguageMenuRetitlesWindowAndTrayWithoutRestart)
{
    report(UpsConnectionState::disconnected, "未連線");
    QMenu* menu = view().languageButton()->menu();
    // Index 0 is Chinese and 1 is English; the button shows the short name of the current one.
    ASSERT_EQ(menu->actions().size(), 3);
    EXPECT_EQ(view().languageButton()->text(), QString::fromUtf8("中文"));

    menu->actions().at(1)->trigger();  // English
    FakeMonitorPort::settle();
    EXPECT_EQ(view().languageButton()->text(), "EN");
    EXPECT_TRUE(menu->actions().at(1)->isChecked());
    EXPECT_FALSE(menu->actions().at(0)->isChecked());
    EXPECT_EQ(view().sidebarRow(SidebarItem::currentStatus)->text(), "Current Status");
    EXPECT_EQ(view().sidebarRow(SidebarItem::basicInfo)->text(), "Basic Info");
    EXPECT_EQ(view().connectButton()->text(), "Connect");
    EXPECT_EQ(view().currentHeroState().title, "Not connected");
    EXPECT_EQ(delegate->showMenuItem()->text(), "Show Main Window");
    EXPECT_EQ(delegate->updateMenuItem()->text(), QString::fromUtf8("Check for Updates…"));
    EXPECT_EQ(delegate->quitMenuItem()->text(), "Exit");
    // Texts reported by the controller are kept as reported and shown in the
    // current language.
    EXPECT_EQ(view().viewModel().connectionLabel(), QString::fromUtf8("未連線"));
    EXPECT_EQ(view().connectionLabel()->text(), "Not Connected");

    // Choosing the current language again changes nothing.
    menu->actions().at(1)->trigger();
    FakeMonitorPort::settle();
    EXPECT_EQ(view().sidebarRow(SidebarItem::currentStatus)->text(), "Current Status");

    // Back to Chinese, and the tray menu and the sidebar follow.
    menu->actions().at(0)->trigger();
    FakeMonitorPort::settle();
    EXPECT_EQ(delegate->showMenuItem()->text(), QString::fromUtf8("顯示主視窗"));
    EXPECT_EQ(view().sidebarRow(SidebarItem::currentStatus)->text(), QString::fromUtf8("當前狀態"));
}

TEST_F(WindowTest, SidebarSelectsPagesAndTheMessageLineFollowsTheMessage)
{
    EXPECT_EQ(view().selectedItem(), SidebarItem::currentStatus);
    view().sidebarRow(SidebarItem::basicInfo)->click();
    EXPECT_EQ(view().selectedItem(), SidebarItem::basicInfo);
    // Selecting a row swaps the page content in place.
    EXPECT_EQ(view().pageContent()->objectName(), "page_basicInfo");

    // The line keeps its place with or without a message: the page never moves.
    const QPoint pageAt = view().pageContent()->mapTo(window.get(), QPoint(0, 0));
    FakeMonitorPort::fromController([&] { port.messageChanged("連線失敗: 找不到裝置"); });
    EXPECT_EQ(view().messageLine()->text(), QString::fromUtf8("連線失敗: 找不到裝置"));
    EXPECT_EQ(view().pageContent()->mapTo(window.get(), QPoint(0, 0)), pageAt);
    FakeMonitorPort::fromController([&] { port.messageChanged(""); });
    EXPECT_TRUE(view().messageLine()->text().isEmpty());
    // An empty message empties the line but keeps it shown, which holds the page's position.
    EXPECT_FALSE(view().messageLine()->isHidden());
    EXPECT_EQ(view().pageContent()->mapTo(window.get(), QPoint(0, 0)), pageAt);
}

TEST_F(WindowTest, MessagesSayInTheirColourWhetherTheyAreGoodNews)
{
    // Reports of a command sent or a schedule fired are green, a user's cancel is in the sidebar
    // text colour, and failures are in the message colour.
    const struct {
        const char* message;
        QColor color;
    } cases[] = {
        {"已送出 10 秒自我測試指令。", app::HeaderColors::colorGreen},
        {"指令已送出(UPS 沒有回覆確認,對這類動作指令而言是正常現象)。", app::HeaderColors::colorGreen},
        {"排程開關機觸發:每天 18:00 關機,預計 840 分鐘後自動恢復供電", app::HeaderColors::colorGreen},
        {"使用者已取消本次自動關機。", app::HeaderColors::colorSidebarText},
        {"切換失敗,請再試一次", app::HeaderColors::colorMessageText},
        {"連線失敗: 找不到裝置", app::HeaderColors::colorMessageText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        FakeMonitorPort::fromController([&] { port.messageChanged(c.message); });
        // The colour is read from the line's WindowText palette role.
        EXPECT_EQ(view().messageLine()->palette().color(QPalette::WindowText), c.color);
    }
}

// What the controller reports is kept as reported (Chinese) and read in the
// language of the moment: a switch of language rereads what is shown.
TEST_F(WindowTest, ReportsOfTheControllerReadInTheCurrentLanguage)
{
    report(UpsConnectionState::connecting, "USB HID (VID_0665&PID_5161)(讀取中...)");
    FakeMonitorPort::fromController([&] { port.messageChanged("已送出自我測試 5 分鐘指令。"); });
    FakeMonitorPort::fromController([&] { port.thresholdWarningTriggered("負載超過 80%\n溫度超過 40°C"); });
    // Setting the language on Loc and settling is enough for every shown report to be reread.
    l10n::Loc::shared().setLanguage(AppLanguage::en);
    FakeMonitorPort::settle();
    EXPECT_EQ(view().connectionLabel()->text(), "USB HID (VID_0665&PID_5161) (reading...)");
    EXPECT_EQ(view().messageLine()->text(), "5-minute self-test command sent.");
    // The threshold warning opened an alert, whose informative text is translated line by line.
    ASSERT_NE(view().presentedAlert(), nullptr);
    EXPECT_EQ(view().presentedAlert()->informativeText(), "Load above 80%\nTemperature above 40°C");
    l10n::Loc::shared().setLanguage(AppLanguage::es);
    FakeMonitorPort::settle();
    EXPECT_EQ(view().messageLine()->text(), QString::fromUtf8("Comando de autoprueba de 5 minuto(s) enviado."));
    // The view model still holds the Chinese text as reported.
    EXPECT_EQ(view().viewModel().messageText(), QString::fromUtf8("已送出自我測試 5 分鐘指令。"));
}

TEST_F(WindowTest, HeroCardAddsTheChargeAndTheWarningsWithoutChangingItsState)
{
    report(UpsConnectionState::connected, "USB HID");
    // The multiplier is picked up when the identity arrives, so upsInfoUpdated runs before the
    // status.
    port.identity.ratedBatteryVoltageMultiplier = 2.0;
    port.liveFlags.thresholdWarnings.loadHigh = true;
    protocol::UpsStatus s;
    s.outputVoltage = 230.0;
    s.outputCurrentPercent = 85;
    s.batteryVoltage = 25.8;  // 12.9 V a block of a 24 V battery: 88 %
    FakeMonitorPort::fromController([&] { port.upsInfoUpdated(); });
    FakeMonitorPort::fromController([&] { port.statusUpdated(s); });
    const app::HeroState hero = view().currentHeroState();
    EXPECT_EQ(hero.title, QString::fromUtf8("市電供電中"));
    EXPECT_EQ(hero.background, app::HeaderColors::colorHeroBgGreen);
    EXPECT_EQ(hero.charge, "88%");
    // loadHigh in the live flags becomes a warning line, while the title and background stay those
    // of mains.
    EXPECT_EQ(hero.warning, QString::fromUtf8("負載過高"));
    // On mains there is no runtime text.
    EXPECT_TRUE(hero.runtime.isEmpty());
}

// While the window sits in the tray the hero card is not redrawn; shown
// again, it holds the latest status.
TEST_F(WindowTest, HeroCardShownAgainHoldsTheLatestStatus)
{
    report(UpsConnectionState::connected, "USB HID");
    protocol::UpsStatus s;
    s.outputVoltage = 230.0;
    s.outputCurrentPercent = 40;
    s.batteryVoltage = 13.5;
    FakeMonitorPort::fromController([&] { port.statusUpdated(s); });
    EXPECT_EQ(view().currentHeroState().title, QString::fromUtf8("市電供電中"));

    delegate->minimizeToTray();
    FakeMonitorPort::settle();
    s.utilityFailImmediate = true;
    FakeMonitorPort::fromController([&] { port.statusUpdated(s); });
    EXPECT_EQ(delegate->trayStatus().kind, app::glance::TrayKind::onBattery);  // the tray follows at once
    delegate->restoreFromTray();
    FakeMonitorPort::settle();
    ASSERT_TRUE(window->isVisible());
    // Restored, the card shows the on-battery status received while hidden, not the one last
    // drawn.
    EXPECT_EQ(view().currentHeroState().title, QString::fromUtf8("電池供電中"));
}

// The tray says the state at a glance; while the window is hidden each event
// is told once on the desktop, and none while it is shown.
TEST_F(WindowTest, TrayFollowsTheStateAndAHiddenWindowTellsEachEventOnce)
{
    using app::glance::TrayKind;
    report(UpsConnectionState::connected, "USB HID");
    protocol::UpsStatus normal;
    normal.outputVoltage = 230.0;
    normal.outputCurrentPercent = 40;
    normal.batteryVoltage = 13.2;
    protocol::UpsStatus onBattery = normal;
    onBattery.utilityFailImmediate = true;
    protocol::UpsStatus low = onBattery;
    low.batteryLow = true;
    // Each status is published from the controller thread and settled before it returns.
    auto status = [&](const protocol::UpsStatus& s) { FakeMonitorPort::fromController([&] { port.statusUpdated(s); }); };

    status(normal);
    EXPECT_EQ(delegate->trayStatus().kind, TrayKind::normal);
    EXPECT_TRUE(delegate->trayStatus().toolTip.contains(QString::fromUtf8("市電供電中")));
    // With no rated values set, 13.2 V reads as 100% charge.
    EXPECT_TRUE(delegate->trayStatus().toolTip.contains(QString::fromUtf8("電池容量 100% · 負載 40%")));
    status(onBattery);
    EXPECT_EQ(delegate->trayStatus().kind, TrayKind::onBattery);
    EXPECT_TRUE(notices.empty());  // the window is shown

    delegate->minimizeToTray();
    FakeMonitorPort::settle();
    ASSERT_FALSE(window->isVisible());
    // The tracker saw the cut while the window was shown, so this first normal status is a restore
    // and is told. The repeated statuses and the second disconnect add nothing.
    status(normal);
    status(normal);
    status(onBattery);
    status(low);
    status(low);
    EXPECT_EQ(delegate->trayStatus().kind, TrayKind::alarm);
    FakeMonitorPort::fromController([&] { port.thresholdWarningTriggered("負載超過 80%"); });
    report(UpsConnectionState::disconnected, "未連線");
    report(UpsConnectionState::disconnected, "未連線");
    EXPECT_EQ(delegate->trayStatus().kind, TrayKind::disconnected);
    using app::NoticeUrgency;
    // The restore is normal, and the failure and low battery are critical. The threshold warning
    // is normal under the alert title. The lost connection is critical because it came while on
    // battery.
    const std::vector<std::tuple<QString, QString, NoticeUrgency>> told{
        {QString::fromUtf8("市電恢復"), QString::fromUtf8("市電已恢復正常供電。"), NoticeUrgency::normal},
        {QString::fromUtf8("市電中斷"), QString::fromUtf8("市電中斷,UPS 已切換為電池供電。"), NoticeUrgency::critical},
        {QString::fromUtf8("電池電量低"), QString::fromUtf8("請儘速儲存資料並準備關機"), NoticeUrgency::critical},
        {QString::fromUtf8("Orvane UPS 告警提醒"), QString::fromUtf8("負載超過 80%"), NoticeUrgency::normal},
        {QString::fromUtf8("已斷線"), QString::fromUtf8("UPS 連線已中斷,請確認裝置與排線。"), NoticeUrgency::critical},
    };
    EXPECT_EQ(notices, told);
}

// With no tray, a notice goes to the desktop's notification service: the
// power failing while the window is minimized is one critical Notify call
// that never expires, its return a normal one, both under the edition's name.
TEST_F(WindowTest, WithoutATrayNoticesGoToTheNotificationService)
{
    PrivateBus bus;
    // The test is skipped, not failed, where the daemon is missing or does not start.
    if (!bus.skipReason().empty()) {
        GTEST_SKIP() << bus.skipReason();
    }
    // A second connection to the private bus plays the notification daemon under the well-known
    // name that notices are sent to.
    QDBusConnection server = QDBusConnection::connectToBus(bus.address(), "fake-notification-daemon");
    FakeNotificationService service;
    ASSERT_TRUE(server.registerVirtualObject("/org/freedesktop/Notifications", &service));
    ASSERT_TRUE(server.registerService("org.freedesktop.Notifications"));
    // Rebuilt without a tray and with notices routed to the private bus, reusing the fixture's
    // members.
    window.reset();
    delegate.reset();
    trayAvailable = false;
    notificationBus = bus.address();
    SetUp();

    report(UpsConnectionState::connected, "USB HID");
    protocol::UpsStatus onBattery;
    onBattery.utilityFailImmediate = true;
    // A first status on mains, so that the later cut is a change.
    FakeMonitorPort::fromController([&] { port.statusUpdated(protocol::UpsStatus{}); });
    delegate->minimizeToTray();
    FakeMonitorPort::settle();
    FakeMonitorPort::fromController([&] { port.statusUpdated(onBattery); });
    // Polls up to 200 × 25 ms, with the event loop running so the D-Bus calls arrive.
    const auto waitForCalls = [&](std::size_t n) {
        for (int i = 0; i < 200 && service.calls.size() < n; ++i) {
            QTest::qWait(25);
        }
    };
    waitForCalls(1);
    ASSERT_EQ(service.calls.size(), 1u);
    const auto& failure = service.calls[0];
    EXPECT_EQ(failure.title, QString::fromUtf8("市電中斷"));
    // In the desktop notification spec, urgency 2 is critical and 1 normal, and an expiry of 0
    // means the notice stays until dismissed.
    EXPECT_EQ(failure.hints.value("urgency").toUInt(), 2u);
    EXPECT_EQ(failure.expireMs, 0);
    const auto text = [](std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); };
    EXPECT_EQ(failure.appName, text(brand::AppBrand::current().displayName()));
    // The desktop-entry hint carries the program name, and the app name is the edition's display
    // name.
    EXPECT_EQ(failure.hints.value("desktop-entry").toString(), text(brand::buildInfo().programName));

    FakeMonitorPort::fromController([&] { port.statusUpdated(protocol::UpsStatus{}); });
    waitForCalls(2);
    ASSERT_EQ(service.calls.size(), 2u);
    EXPECT_EQ(service.calls[1].title, QString::fromUtf8("市電恢復"));
    EXPECT_EQ(service.calls[1].hints.value("urgency").toUInt(), 1u);
    // The delegate goes before the named bus connections are dropped, so a later test can open
    // them afresh.
    window.reset();
    delegate.reset();
    QDBusConnection::disconnectFromBus("orvane-notices");
    QDBusConnection::disconnectFromBus("fake-notification-daemon");
}

TEST_F(WindowTest, AlertIsPresentedAndItsDismissalClearsIt)
{
    FakeMonitorPort::fromController([&] { port.thresholdWarningTriggered("負載過高"); });
    QMessageBox* box = view().presentedAlert();
    ASSERT_NE(box, nullptr);
    // The title heads the body too, and stays the window's title.
    EXPECT_EQ(bodyTexts(box), (QStringList{QString::fromUtf8("Orvane UPS 告警提醒"), QString::fromUtf8("負載過高")}));
    EXPECT_EQ(box->windowTitle(), QString::fromUtf8("Orvane UPS 告警提醒"));
    // The first button dismisses the alert, and once events settle the view model's pending alert
    // is cleared.
    box->buttons().front()->click();
    FakeMonitorPort::settle();
    EXPECT_FALSE(view().viewModel().pendingAlert().has_value());
}

TEST_F(WindowTest, CloseQuestionCancelHideAndQuit)
{
    window->close();
    FakeMonitorPort::settle();
    // Closing only asks the question; the window stays shown.
    EXPECT_TRUE(window->isVisible());
    QMessageBox* question = view().presentedCloseQuestion();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(bodyTexts(question), (QStringList{QString::fromUtf8("關閉視窗"),
                                                QString::fromUtf8("要直接關閉程式,還是隱藏到系統匣繼續在背景監控?")}));
    question->findChild<QPushButton*>("cancelClose")->click();
    FakeMonitorPort::settle();
    // Cancel clears the pending choice and quits nothing.
    EXPECT_FALSE(delegate->pendingCloseChoice());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(terminations, 0);

    // Asked again; hiding keeps the window and its state for the tray to restore.
    view().select(SidebarItem::history);
    window->close();
    FakeMonitorPort::settle();
    ASSERT_NE(view().presentedCloseQuestion(), nullptr);
    view().presentedCloseQuestion()->findChild<QPushButton*>("hideToTray")->click();
    FakeMonitorPort::settle();
    EXPECT_FALSE(window->isVisible());
    delegate->showMenuItem()->trigger();
    EXPECT_TRUE(window->isVisible());
    // The page selected before hiding is still selected.
    EXPECT_EQ(view().selectedItem(), SidebarItem::history);

    window->close();
    FakeMonitorPort::settle();
    view().presentedCloseQuestion()->findChild<QPushButton*>("closeApp")->click();
    FakeMonitorPort::settle();
    EXPECT_EQ(terminations, 1);
    // closeApp calls the terminate service once and marks the delegate as exiting.
    EXPECT_TRUE(delegate->isExiting());
    // Once exiting, the close button closes without a question.
    EXPECT_TRUE(delegate->windowShouldClose(window.get()));
}

TEST_F(WindowTest, AShutdownWarningBringsTheHiddenWindowBack)
{
    delegate->minimizeToTray();
    FakeMonitorPort::settle();
    ASSERT_FALSE(window->isVisible());
    // The decision callback does nothing here; the warning alone brings back the window and its
    // overlay.
    FakeMonitorPort::fromController([&] { port.autoShutdownTriggered("市電中斷", false, 60, [](bool) {}); });
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(view().overlay()->isVisible());
    // Told as well, as critical: the window may come back out of sight.
    const std::vector<std::tuple<QString, QString, app::NoticeUrgency>> told{
        {QString::fromUtf8("Orvane UPS 自動關機警告"), QString::fromUtf8("市電中斷"), app::NoticeUrgency::critical}};
    EXPECT_EQ(notices, told);
}

TEST_F(WindowTest, WithoutATrayHidingMinimisesInsteadUntilATrayAppears)
{
    window.reset();
    delegate.reset();
    trayAvailable = false;
    SetUp();
    // Shown all the same, so that the toolkit docks it once a tray appears.
    EXPECT_TRUE(delegate->trayIcon()->isVisible());
    // The close question names what its choice does here.
    window->close();
    FakeMonitorPort::settle();
    QMessageBox* question = view().presentedCloseQuestion();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->informativeText(), QString::fromUtf8("要直接關閉程式,還是將視窗最小化並繼續在背景監控?"));
    EXPECT_EQ(question->findChild<QPushButton*>("hideToTray")->text(), QString::fromUtf8("最小化視窗"));
    question->findChild<QPushButton*>("cancelClose")->click();
    FakeMonitorPort::settle();
    delegate->minimizeToTray();
    FakeMonitorPort::settle();
    // Without a tray, minimizeToTray leaves the window visible but minimized.
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isMinimized());

    delegate->restoreFromTray();
    // trayAvailable is read on each call, so once it turns true the same request hides the window.
    trayAvailable = true;
    delegate->minimizeToTray();
    FakeMonitorPort::settle();
    EXPECT_FALSE(window->isVisible());
}

TEST_F(WindowTest, TheCheckAtLaunchSpeaksUpOnlyForAnUpdate)
{
    using Kind = platform::UpdateCheckResult::Kind;
    // Each launch starts one check. Answers other than updateAvailable show nothing, and calling
    // applicationDidFinishLaunching again starts the next check.
    for (Kind kind : {Kind::upToDate, Kind::failed, Kind::developmentBuild}) {
        ASSERT_EQ(pendingChecks.size(), 1u);
        answerCheck(kind);
        EXPECT_TRUE(shownResults.empty());
        delegate->applicationDidFinishLaunching();
    }
    // Only updateAvailable is shown from a launch check.
    answerCheck(Kind::updateAvailable);
    ASSERT_EQ(shownResults.size(), 1u);
    EXPECT_EQ(shownResults[0].kind, Kind::updateAvailable);
}

TEST_F(WindowTest, TheUsersCheckFromTheTrayOrTheWindowAlwaysAnswers)
{
    using Kind = platform::UpdateCheckResult::Kind;
    answerCheck(Kind::upToDate);  // the one at launch

    // From the tray menu: one check, the item says so until it answers.
    delegate->updateMenuItem()->trigger();
    // A second trigger while a check runs starts no new check.
    delegate->updateMenuItem()->trigger();
    ASSERT_EQ(pendingChecks.size(), 1u);
    // The item shows the checking text and stays disabled until the answer comes.
    EXPECT_EQ(delegate->updateMenuItem()->text(), QString::fromUtf8("檢查更新中..."));
    EXPECT_FALSE(delegate->updateMenuItem()->isEnabled());
    answerCheck(Kind::upToDate);
    ASSERT_EQ(shownResults.size(), 1u);
    EXPECT_EQ(shownResults[0].message, "found");
    EXPECT_EQ(delegate->updateMenuItem()->text(), QString::fromUtf8("檢查更新…"));

    // From the window, for a desktop without a tray: the basic info page.
    view().select(SidebarItem::basicInfo);
    // The page's button is found by its object name.
    auto* button = view().pageContent()->findChild<QPushButton*>("checkForUpdates");
    ASSERT_NE(button, nullptr);
    button->click();
    EXPECT_FALSE(button->isEnabled());
    answerCheck(Kind::failed);
    ASSERT_EQ(shownResults.size(), 2u);
    EXPECT_EQ(shownResults[1].kind, Kind::failed);
    // The button is enabled again once an answer arrives, even a failed one.
    EXPECT_TRUE(button->isEnabled());

    // A user who asks while the check at launch runs gets its answer.
    delegate->applicationDidFinishLaunching();
    button->click();
    // The click joins the running launch check rather than starting another, and its answer is
    // shown even though launch answers alone stay silent.
    ASSERT_EQ(pendingChecks.size(), 1u);
    answerCheck(Kind::upToDate);
    EXPECT_EQ(shownResults.size(), 3u);
}

TEST_F(WindowTest, EventLogBoxShowsTheLines)
{
    EXPECT_TRUE(view().eventLogBox()->toPlainText().isEmpty());
    EXPECT_TRUE(view().eventLogBox()->isReadOnly());
}

// Tab goes from control to control, never to a passive container (the
// page's or the sidebar's scrolling area, the event log), and the focus
// shows on the styled buttons.
TEST_F(WindowTest, TabVisitsControlsOnlyAndTheFocusShows)
{
    window->activateWindow();
    // Key clicks reach the focused widget only in an active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    std::set<QWidget*> visited;
    // 80 presses go round the whole chain more than once. No focused widget may be a scroll area,
    // which also rules out the event log's text box.
    for (int i = 0; i < 80; ++i) {
        QWidget* from = QApplication::focusWidget();
        QTest::keyClick(from != nullptr ? from : window.get(), Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(qobject_cast<QAbstractScrollArea*>(now), nullptr) << now->objectName().toStdString();
        visited.insert(now);
    }
    auto* connect = window->findChild<QPushButton*>("connectButton");
    ASSERT_NE(connect, nullptr);
    EXPECT_TRUE(visited.contains(connect));

    connect->clearFocus();
    // Grabs the button with and without focus: the focused one must draw differently.
    const QImage plain = connect->grab().toImage();
    connect->setFocus(Qt::TabFocusReason);
    EXPECT_NE(connect->grab().toImage(), plain);
}
