/*
 * These tests check the AppViewModel against a FakeMonitorPort. Each fixture test calls create(),
 * which sets the language to zh and can pass in a clock. It then fires port callbacks inside
 * FakeMonitorPort::fromController and reads the view model's state afterwards. The event log tests
 * open a real DataLogger in a temporary directory. They give it to the port before create(), since
 * the log lines can already be read right after construction.
 */
#include "shell/AppViewModel.h"

#include "FakeMonitorPort.h"
#include "l10n/Loc.h"
#include "store/DataLogger.h"
#include "support/TempDir.h"

#include "QtPrint.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>

using orvane::app::AppViewModel;
using orvane::protocol::UpsConnectionState;
using orvane::protocol::UpsStatus;
using orvane::test::FakeMonitorPort;
using Clock = std::chrono::system_clock;

namespace {

// A local civil time (the tests run with TZ=Asia/Taipei).
Clock::time_point localTime(int year, int month, int day, int hour, int minute, int second)
{
    // Value-initialising the tm zeroes every field the helper does not set.
    std::tm tm{};
    // tm_year counts from 1900 and tm_mon from zero, so 2026-03 becomes 126 and 2.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A value of -1 lets mktime decide whether daylight saving applies.
    tm.tm_isdst = -1;
    // mktime reads the fields as local time, so the result depends on the process time zone.
    return Clock::from_time_t(std::mktime(&tm));
}

// Each test gets a fresh fake port, and the view model is built on demand so port fields can be
// set first.
struct ViewModelTest : ::testing::Test {
    FakeMonitorPort port;
    std::unique_ptr<AppViewModel> vm;

    // A default-constructed Clock means no clock is passed in.
    void create(AppViewModel::Clock now = {})
    {
        // The language is set before construction so that labels and alert titles come out in
        // Chinese.
        orvane::l10n::Loc::shared().setLanguage(orvane::l10n::AppLanguage::zh);
        vm = std::make_unique<AppViewModel>(port, nullptr, std::move(now));
    }
};

}  // namespace

TEST_F(ViewModelTest, InstallsTheNineCallbacksInOrder)
{
    create();
    // installOrder records each callback the view model installs on the port, in the order it
    // installs them.
    EXPECT_EQ(port.installOrder,
              (std::vector<std::string>{"connectionState", "status", "message", "info", "rating", "threshold",
                                        "batteryCritical", "autoShutdown", "autoShutdownWithdrawn"}));
    // Before any report arrives, the label shows the not-connected text.
    EXPECT_EQ(vm->connectionLabel(), QString::fromUtf8("未連線"));
}

TEST_F(ViewModelTest, DisconnectResetsLiveAndIdentityValuesButKeepsTheMessage)
{
    port.identity.upsModel = "SMART-1000";
    port.identity.upsVersionText = "V1.0";
    port.identity.ratedVoltage = 220;
    port.identity.ratedCurrent = 2.5;
    port.identity.ratedBatteryVoltage = 24;
    port.identity.ratedFrequency = 50;
    port.identity.ratedBatteryVoltageMultiplier = 2;
    port.liveFlags.lastBeeperOn = true;
    port.liveFlags.isUpsPoweredOff = true;
    port.liveFlags.thresholdWarnings.loadHigh = true;
    create();

    // The identity fields are already set on the port here, but the view model has not read them
    // yet.
    FakeMonitorPort::fromController([&] { port.connectionStateChanged(UpsConnectionState::connected, "已連線"); });
    // A connect report alone does not touch the identity values.
    EXPECT_EQ(vm->infoRevision(), 0);
    EXPECT_TRUE(vm->identity().upsModel.empty());

    FakeMonitorPort::fromController([&] {
        port.upsRatingUpdated();
        port.upsInfoUpdated();
        port.statusUpdated(UpsStatus{});
        port.messageChanged("讀取逾時");
    });
    // The rating report and the info report each raise the revision by one, taking it from 0 to 2.
    EXPECT_EQ(vm->infoRevision(), 2);
    EXPECT_EQ(vm->identity().upsModel, "SMART-1000");
    EXPECT_EQ(vm->identity().ratedBatteryVoltageMultiplier, 2);
    ASSERT_TRUE(vm->latestStatus().has_value());
    EXPECT_EQ(vm->lastBeeperOn(), std::optional<bool>(true));
    EXPECT_TRUE(vm->isUpsPoweredOff());
    EXPECT_TRUE(vm->latestThresholdWarnings().loadHigh);
    // A NUT server's poll: its own charge stands before the estimate from
    // 27 V (full), and the runtime is shown.
    FakeMonitorPort::fromController([&] {
        orvane::controller::MonitorSnapshot snapshot;
        snapshot.status = UpsStatus{};
        snapshot.status->batteryVoltage = 27.0;
        snapshot.reportedBatteryPercent = 15.0;
        // The reported charge of 15 must win over the estimate that 27 V would give.
        snapshot.remainingRuntime = orvane::battery::RuntimeEstimate{600, 900, 1200};
        port.snapshotPublished(snapshot);
    });
    EXPECT_EQ(vm->batteryPercent(), 15.0);
    EXPECT_TRUE(vm->remainingRuntime().has_value());

    // Disconnecting must clear everything learned from the UPS, except the last message.
    FakeMonitorPort::fromController([&] { port.connectionStateChanged(UpsConnectionState::disconnected, "已斷線"); });
    EXPECT_EQ(vm->connectionState(), UpsConnectionState::disconnected);
    EXPECT_EQ(vm->connectionLabel(), QString::fromUtf8("已斷線"));
    EXPECT_FALSE(vm->latestStatus().has_value());
    EXPECT_TRUE(vm->identity().upsModel.empty());
    EXPECT_TRUE(vm->identity().upsVersionText.empty());
    EXPECT_FALSE(vm->identity().ratedVoltage || vm->identity().ratedCurrent || vm->identity().ratedBatteryVoltage
                 || vm->identity().ratedFrequency);
    // The multiplier goes back to 1.0 rather than zero.
    EXPECT_EQ(vm->identity().ratedBatteryVoltageMultiplier, 1.0);
    EXPECT_FALSE(vm->lastBeeperOn().has_value());
    EXPECT_FALSE(vm->isUpsPoweredOff());
    EXPECT_EQ(vm->latestThresholdWarnings(), orvane::app::ThresholdWarnings{});
    // No charge and no runtime of a UPS no longer watched.
    EXPECT_FALSE(vm->batteryPercent().has_value());
    EXPECT_FALSE(vm->remainingRuntime().has_value());
    // The message from before the disconnect is still shown.
    EXPECT_EQ(vm->messageText(), QString::fromUtf8("讀取逾時"));
}

TEST_F(ViewModelTest, ANewAlertReplacesTheOnePending)
{
    create();
    FakeMonitorPort::fromController([&] {
        port.thresholdWarningTriggered("負載過高");
        port.thresholdWarningTriggered("溫度過高");
    });
    ASSERT_TRUE(vm->pendingAlert().has_value());
    // The second warning overwrites the first, so only the latest text is pending.
    EXPECT_EQ(vm->pendingAlert()->message, QString::fromUtf8("溫度過高"));
    EXPECT_EQ(vm->pendingAlert()->title, QString::fromUtf8("Orvane UPS 告警提醒"));
    const QUuid first = vm->pendingAlert()->id;

    FakeMonitorPort::fromController([&] { port.batteryVoltageCriticalTriggered("電池電壓過低"); });
    EXPECT_EQ(vm->pendingAlert()->title, QString::fromUtf8("Orvane UPS 電池電壓過低警告"));
    // Each new alert gets a fresh id, even while an earlier one is still pending.
    EXPECT_NE(vm->pendingAlert()->id, first);
    vm->clearPendingAlert();
    EXPECT_FALSE(vm->pendingAlert().has_value());
}

TEST_F(ViewModelTest, ShutdownWarningIsCancelledAtOnceWhenTheViewModelIsGone)
{
    create();
    // The callback is copied so it can still be called after the view model is destroyed.
    auto callback = port.autoShutdownTriggered;
    std::vector<bool> decisions;
    FakeMonitorPort::fromController(
        [&] { callback("市電中斷", false, 60, [&](bool proceed) { decisions.push_back(proceed); }); });
    ASSERT_TRUE(vm->pendingShutdownWarning().has_value());
    EXPECT_EQ(vm->pendingShutdownWarning()->graceSeconds, 60);
    EXPECT_TRUE(decisions.empty());

    // The first warning never got a decision; destroying the view model leaves it unanswered.
    vm.reset();
    FakeMonitorPort::fromController(
        [&] { callback("電池電量低", true, 30, [&](bool proceed) { decisions.push_back(proceed); }); });
    // Only the warning raised after destruction is answered, with false right away, so exactly one
    // entry is recorded.
    EXPECT_EQ(decisions, std::vector<bool>{false});
}

TEST_F(ViewModelTest, AWithdrawnWarningIsDismissedWithoutADecision)
{
    create();
    std::vector<bool> decisions;
    FakeMonitorPort::fromController([&] {
        port.autoShutdownTriggered("市電中斷", false, 60, [&](bool proceed) { decisions.push_back(proceed); });
    });
    ASSERT_TRUE(vm->pendingShutdownWarning().has_value());
    int changes = 0;
    // The counter is connected after the warning is shown, so it counts only the withdrawal.
    QObject::connect(vm.get(), &AppViewModel::pendingShutdownWarningChanged, [&] { ++changes; });
    FakeMonitorPort::fromController([&] { port.autoShutdownWithdrawn(); });
    EXPECT_FALSE(vm->pendingShutdownWarning().has_value());
    // The withdrawal raises exactly one change signal and calls no decision callback.
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(decisions.empty());

    // Once the view model is gone a withdrawal is simply dropped.
    auto withdrawn = port.autoShutdownWithdrawn;
    // The withdrawn copy outlives the view model, so calling it below must do nothing.
    vm.reset();
    FakeMonitorPort::fromController([&] { withdrawn(); });
    EXPECT_TRUE(decisions.empty());
}

TEST_F(ViewModelTest, ConnectButtonTogglesAsTheUser)
{
    create();
    vm->toggleConnection();
    // Toggling from the view model reaches the port exactly once.
    EXPECT_EQ(port.toggles, 1);
}

TEST_F(ViewModelTest, EventLogHoldsTheTwentyNewestOfTheLastDay)
{
    orvane::test::TempDir dir;
    auto logger = orvane::store::DataLogger::open(dir / "upsdata.db");
    ASSERT_TRUE(logger.has_value());
    // The clock is fixed at 14:03:30. Event i is stamped 30−i minutes earlier: event 0 at 13:33:30
    // and event 29 at 14:02:30.
    const auto now = localTime(2026, 3, 14, 14, 3, 30);
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE((*logger)->logEvent("狀態變化", "事件 " + std::to_string(i), now - std::chrono::minutes(30 - i)));
    }
    // This event is 25 hours old, outside the last day, so it must never appear.
    ASSERT_TRUE((*logger)->logEvent("錯誤", "太舊", now - std::chrono::hours(25)));
    port.logger = logger->get();
    // The clock returns the fixed time, so the window is the 24 hours before 14:03:30.
    create([now] { return now; });

    const QStringList& lines = vm->eventLogLines();
    // Of 30 recent events, only the newest 20 (29 down to 10) are kept, newest first; event 10 is
    // at 13:43:30.
    ASSERT_EQ(lines.size(), 20);
    EXPECT_EQ(lines.front(), QString::fromUtf8("14:02:30  事件 29"));
    EXPECT_EQ(lines.back(), QString::fromUtf8("13:43:30  事件 10"));
    EXPECT_FALSE(lines.join('\n').contains(QString::fromUtf8("太舊")));

    // Rebuilt after a message report; the category is never shown.
    ASSERT_TRUE((*logger)->logEvent("手動操作", "新事件", now));
    // A message report makes the view model rebuild the log, so the event just written shows up
    // first.
    FakeMonitorPort::fromController([&] { port.messageChanged("x"); });
    EXPECT_EQ(vm->eventLogLines().front(), QString::fromUtf8("14:03:30  新事件"));
}

TEST_F(ViewModelTest, EventLogFollowsTheHistoryAndTheClockOnEachReport)
{
    orvane::test::TempDir dir;
    auto logger = orvane::store::DataLogger::open(dir / "upsdata.db");
    ASSERT_TRUE(logger.has_value());
    auto now = localTime(2026, 3, 14, 14, 0, 0);
    // This event is stamped at 14:00:30 the day before, 30 seconds inside the 24-hour window.
    ASSERT_TRUE((*logger)->logEvent("狀態變化", "將過期", now - std::chrono::hours(24) + std::chrono::seconds(30)));
    // This event is stamped 90 seconds in the future, at 14:01:30.
    ASSERT_TRUE((*logger)->logEvent("狀態變化", "稍後", now + std::chrono::seconds(90)));
    port.logger = logger->get();
    // The clock captures now by reference, so each step's advance moves the window.
    create([&now] { return now; });
    // At 14:00:00 only the older event is in range, and the future one is left out.
    ASSERT_EQ(vm->eventLogLines(), QStringList{QString::fromUtf8("14:00:30  將過期")});

    struct Step {
        const char* name;
        std::chrono::seconds advance;
        QStringList lines;
    };
    // Nothing new is written: the window moves with the clock alone.
    const std::vector<Step> steps{
        {"an event leaves the last day", std::chrono::seconds(45), {}},
        {"an event stamped ahead joins within a minute of its time", std::chrono::seconds(75),
         {QString::fromUtf8("14:01:30  稍後")}},
    };
    // Step one moves to 14:00:45, so the old event is now 24 h 15 s old and drops out. Step two
    // moves to 14:02:00, 30 s after the future event's stamp, so it appears.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        now += step.advance;
        // Moving the clock alone changes nothing; each report is what makes the log rebuild.
        FakeMonitorPort::fromController([&] { port.messageChanged(step.name); });
        EXPECT_EQ(vm->eventLogLines(), step.lines);
    }
}

TEST(EventLogLine, ShowsTheLocalClockTimeOnly)
{
    // Only the local clock time is printed; the date is dropped, so yesterday's event shows just
    // 23:59:59.
    EXPECT_EQ(AppViewModel::eventLogLine(localTime(2026, 3, 13, 23, 59, 59), "昨天"),
              QString::fromUtf8("23:59:59  昨天"));
    // Fractions of a second are cut off, not rounded, so 00:00:01.999 prints as 00:00:01.
    EXPECT_EQ(AppViewModel::eventLogLine(localTime(2026, 3, 14, 0, 0, 1) + std::chrono::milliseconds(999), "今天"),
              QString::fromUtf8("00:00:01  今天"));
}

TEST_F(ViewModelTest, WithoutHistoryTheEventLogStaysEmpty)
{
    create();
    FakeMonitorPort::fromController([&] { port.messageChanged("訊息"); });
    // No logger was given to the port, so a message report leaves the log empty.
    EXPECT_TRUE(vm->eventLogLines().isEmpty());
}
