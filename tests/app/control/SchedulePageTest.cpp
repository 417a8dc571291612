/*
 * Tests the schedule page over a fake monitor port: a rig sets the shared language to Chinese,
 * seeds the port's store and builds the page, then settles so the page's first read arrives. Each
 * test clicks the page's controls and compares the port's store, its change count and the page's
 * row texts. One test checks that edits made before the read arrives still reach the port. Another
 * drives the page over a real controller and reads the resulting schedules.json. The last checks
 * that controls for operations the server does not offer are disabled.
 */
#include "pages/SchedulePageView.h"

#include "app/shell/FakeMonitorPort.h"
#include "app/shell/QtPrint.h"
#include "l10n/Loc.h"
#include "pages/IntStepperField.h"
#include "pages/RadioGroupItem.h"
#include "RealControllerRig.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>

using orvane::app::SchedulePageView;
using orvane::l10n::AppLanguage;
using orvane::l10n::Loc;
using orvane::store::ClockTime;
using orvane::store::DayOfWeek;
using orvane::store::ScheduledPowerTask;
using orvane::store::ScheduledSelfTestTask;
using orvane::store::SelfTestType;
using orvane::test::FakeMonitorPort;

namespace {

// A page over a fake controller whose store starts as `initial`.
struct SchedulePageRig {
    // Tests read port.schedules and port.scheduleChanges after a click to see what the page wrote.
    FakeMonitorPort port;
    // Held by pointer so the page is built in the constructor body only after the port's store is
    // seeded, and its first read sees `initial`.
    std::unique_ptr<SchedulePageView> page;

    explicit SchedulePageRig(orvane::store::ScheduleStore initial = {})
    {
        // Set before the page exists so its labels are built in Chinese, which the tests compare
        // against.
        Loc::shared().setLanguage(AppLanguage::zh);
        port.schedules = std::move(initial);
        page = std::make_unique<SchedulePageView>(port);
        // Delivers the page's pending read; before this, schedules() is still empty, as the first
        // test shows.
        FakeMonitorPort::settle();
    }

    // Clicks each listed day's box once, so a day listed twice ends unchecked.
    void check(std::initializer_list<DayOfWeek> days)
    {
        for (DayOfWeek d : days) {
            page->dayBox(d)->click();
        }
    }

    // One string per row in page order, kind, days and time joined by " | ", such as "開關機 | 週六 |
    // 22:30 關機 → 22:30 恢復".
    std::vector<QString> rowTexts() const
    {
        std::vector<QString> out;
        for (const auto& row : page->rows()) {
            out.push_back(row.kind->text() + " | " + row.days->text() + " | " + row.time->text());
        }
        return out;
    }
};

// Whole hours only: minutes and seconds are 0, and every other field keeps its default.
ScheduledPowerTask powerTask(std::vector<DayOfWeek> days, int shutdownHour, int restoreHour)
{
    ScheduledPowerTask t;
    t.days = std::move(days);
    t.shutdownTime = ClockTime(shutdownHour, 0, 0);
    t.restoreTime = ClockTime(restoreHour, 0, 0);
    return t;
}

}  // namespace

// The indicator shows and schedules() is empty until settle() delivers the read, after which the
// empty text takes its place.
TEST(SchedulePage, ShowsProgressUntilTheSchedulesArriveThenTheEmptyText)
{
    Loc::shared().setLanguage(AppLanguage::zh);
    FakeMonitorPort port;
    SchedulePageView page(port);
    EXPECT_FALSE(page.loadingIndicator()->isHidden());
    EXPECT_FALSE(page.schedules().has_value());
    FakeMonitorPort::settle();
    EXPECT_TRUE(page.loadingIndicator()->isHidden());
    ASSERT_TRUE(page.schedules().has_value());
    EXPECT_TRUE(page.rows().empty());
    EXPECT_FALSE(page.emptyText()->isHidden());
    EXPECT_EQ(page.emptyText()->text(), u8("目前沒有任何排程。"));
}

TEST(SchedulePage, NoWeekdayCheckedShowsTheAlertAndAddsNothing)
{
    SchedulePageRig rig;
    // Both add buttons run the same weekday check; the trace names the button in any failure
    // message.
    for (QPushButton* add : {rig.page->addPowerButton(), rig.page->addSelfTestButton()}) {
        SCOPED_TRACE(add->objectName().toStdString());
        add->click();
        QMessageBox* box = rig.page->presentedAddError();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), u8("無法新增排程"));
        EXPECT_EQ(box->informativeText(), u8("請至少勾選一個星期幾。"));
        ASSERT_EQ(box->buttons().size(), 1);
        EXPECT_EQ(box->buttons().front()->text(), u8("確定"));
        // Pressing the only button dismisses the alert, and settling lets that run before it is
        // checked as gone.
        box->buttons().front()->click();
        FakeMonitorPort::settle();
        EXPECT_EQ(rig.page->presentedAddError(), nullptr);
    }
    // A change count of 0 proves that neither refused add reached the port.
    EXPECT_EQ(rig.port.scheduleChanges, 0);
    EXPECT_EQ(rig.port.schedules, orvane::store::ScheduleStore{});
    EXPECT_TRUE(rig.page->rows().empty());

    // A day checked and unchecked again counts as none.
    rig.check({DayOfWeek::friday, DayOfWeek::friday});
    rig.page->addPowerButton()->click();
    EXPECT_NE(rig.page->presentedAddError(), nullptr);
    EXPECT_EQ(rig.port.scheduleChanges, 0);
}

TEST(SchedulePage, DefaultPowerScheduleIsStoredInFormDayOrder)
{
    SchedulePageRig rig;
    // Clicked Sunday, Wednesday, Monday, but stored Monday, Wednesday, Sunday, so the stored order
    // follows the form with Sunday last.
    rig.check({DayOfWeek::sunday, DayOfWeek::wednesday, DayOfWeek::monday});
    rig.page->addPowerButton()->click();
    FakeMonitorPort::settle();

    ASSERT_EQ(rig.port.schedules.tasks.size(), 1u);
    const ScheduledPowerTask stored = rig.port.schedules.tasks[0];
    EXPECT_TRUE(stored.enabled);
    EXPECT_EQ(stored.days, (std::vector{DayOfWeek::monday, DayOfWeek::wednesday, DayOfWeek::sunday}));
    EXPECT_FALSE(stored.lastTriggeredDate.has_value());
    const auto json = rig.port.schedules.encode();
    // Encoded as numbers: Monday 1, Wednesday 3, Sunday 0.
    EXPECT_EQ(json["Tasks"][0]["Days"], nlohmann::ordered_json::parse("[1, 3, 0]"));
    // The untouched time edits give the defaults, 18:00 for shutdown and 08:00 for restore.
    EXPECT_EQ(json["Tasks"][0]["ShutdownTime"], "18:00:00");
    EXPECT_EQ(json["Tasks"][0]["RestoreTime"], "08:00:00");
    EXPECT_EQ(rig.page->schedules(), rig.port.schedules);

    EXPECT_TRUE(rig.page->emptyText()->isHidden());
    EXPECT_EQ(rig.rowTexts(), std::vector<QString>{u8("開關機 | 週一、三、日 | 18:00 關機 → 08:00 恢復")});
    // Changing the shared language and settling relabels the existing row. Chinese is restored
    // afterwards because Loc is shared and the later assertions and tests expect it.
    Loc::shared().setLanguage(AppLanguage::en);
    FakeMonitorPort::settle();
    EXPECT_EQ(rig.rowTexts(), std::vector<QString>{u8("Power | Mon, Wed, Sun | 18:00 Shutdown → 08:00 Restore")});
    Loc::shared().setLanguage(AppLanguage::zh);

    // The form is not reset: the same days and times add an equal entry.
    rig.page->addPowerButton()->click();
    ASSERT_EQ(rig.port.schedules.tasks.size(), 2u);
    EXPECT_EQ(rig.port.schedules.tasks[1], stored);
}

TEST(SchedulePage, SelfTestEntriesTakeTheChosenTestAndListAfterPowerEntries)
{
    SchedulePageRig rig;
    rig.check({DayOfWeek::saturday});
    // Set with 30 seconds, which are dropped when stored (07:45:00).
    rig.page->selfTestTimeEdit()->setTime(QTime(7, 45, 30));
    rig.page->addSelfTestButton()->click();  // 10-second test, minutes kept

    // Clicking the chosen radio item again leaves it chosen rather than toggling it off.
    rig.page->minutesItem()->click();
    rig.page->minutesItem()->click();  // stays on
    EXPECT_TRUE(rig.page->minutesItem()->isOn());
    EXPECT_FALSE(rig.page->tenSecondsItem()->isOn());
    QLineEdit* minutes = rig.page->minutesField()->lineEdit();
    // Selecting all, deleting and typing "5" replaces the field's default of 10 with 5.
    minutes->selectAll();
    QTest::keyClick(minutes, Qt::Key_Backspace);
    QTest::keyClicks(minutes, "5");
    rig.page->selfTestTimeEdit()->setTime(QTime(9, 0));
    rig.page->addSelfTestButton()->click();

    rig.page->shutdownTimeEdit()->setTime(QTime(22, 30));
    rig.page->restoreTimeEdit()->setTime(QTime(22, 30));  // equal times are accepted
    rig.page->addPowerButton()->click();
    FakeMonitorPort::settle();

    // Self-test entries go to their own list in the order added.
    const auto& tests = rig.port.schedules.selfTestTasks;
    ASSERT_EQ(tests.size(), 2u);
    EXPECT_EQ(tests[0].testType, SelfTestType::tenSeconds);
    EXPECT_EQ(tests[0].testMinutes, 10);
    EXPECT_EQ(tests[0].testTime, ClockTime(7, 45, 0));  // seconds dropped
    EXPECT_EQ(tests[1].testType, SelfTestType::forMinutes);
    EXPECT_EQ(tests[1].testMinutes, 5);
    ASSERT_EQ(rig.port.schedules.tasks.size(), 1u);
    EXPECT_EQ(rig.port.schedules.tasks[0].shutdownTime, ClockTime(22, 30, 0));
    EXPECT_EQ(rig.port.schedules.tasks[0].restoreTime, ClockTime(22, 30, 0));

    // The power entry was added last but is listed first, because rows put power entries before
    // self-test entries.
    EXPECT_EQ(rig.rowTexts(), (std::vector<QString>{
                                  u8("開關機 | 週六 | 22:30 關機 → 22:30 恢復"),
                                  u8("自我測試 | 週六 | 07:45 10 秒測試"),
                                  u8("自我測試 | 週六 | 09:00 5 分鐘測試"),
                              }));
}

TEST(SchedulePage, SwitchAndDeleteAddressEntriesByPositionInOrder)
{
    orvane::store::ScheduleStore initial;
    // Rows 0 and 1 are the two power entries, and row 2 is the self-test entry.
    initial.tasks = {powerTask({DayOfWeek::monday}, 18, 8), powerTask({DayOfWeek::tuesday}, 19, 7)};
    ScheduledSelfTestTask test;
    test.days = {DayOfWeek::friday};
    initial.selfTestTasks = {test};
    SchedulePageRig rig(initial);
    ASSERT_EQ(rig.page->rows().size(), 3u);

    // Delete the first power entry, then switch the one left (now at 0).
    rig.page->rows()[0].deleteButton->click();
    FakeMonitorPort::settle();
    ASSERT_EQ(rig.page->rows().size(), 2u);
    EXPECT_EQ(rig.page->rows()[0].days->text(), u8("週二"));
    EXPECT_TRUE(rig.page->rows()[0].isPowerSchedule);
    EXPECT_EQ(rig.page->rows()[0].index, 0);
    // Turns the entry from enabled (the default) to disabled.
    rig.page->rows()[0].enabledSwitch->click();
    // The self-test row switches its own list's entry.
    rig.page->rows()[1].enabledSwitch->click();
    FakeMonitorPort::settle();

    ASSERT_EQ(rig.port.schedules.tasks.size(), 1u);
    EXPECT_EQ(rig.port.schedules.tasks[0].days, std::vector{DayOfWeek::tuesday});
    EXPECT_FALSE(rig.port.schedules.tasks[0].enabled);
    EXPECT_FALSE(rig.port.schedules.selfTestTasks[0].enabled);
    // Three writes: the delete and the two switches.
    EXPECT_EQ(rig.port.scheduleChanges, 3);
    EXPECT_EQ(rig.page->schedules(), rig.port.schedules);

    // Deleting the self-test entry, then the power entry, empties both lists.
    rig.page->rows()[1].deleteButton->click();
    FakeMonitorPort::settle();
    rig.page->rows()[0].deleteButton->click();
    FakeMonitorPort::settle();
    EXPECT_EQ(rig.port.schedules, orvane::store::ScheduleStore{});
    EXPECT_TRUE(rig.page->rows().empty());
    EXPECT_FALSE(rig.page->emptyText()->isHidden());
}

TEST(SchedulePage, ChangesMadeBeforeTheCopyArrivesStillReachTheController)
{
    Loc::shared().setLanguage(AppLanguage::zh);
    FakeMonitorPort port;
    SchedulePageView page(port);  // the read has not been delivered yet
    page.dayBox(DayOfWeek::monday)->click();
    // Called directly rather than through the button. The write reaches the port, but the page's
    // own copy stays empty until the read arrives.
    page.addPowerSchedule();
    EXPECT_FALSE(page.schedules().has_value());
    EXPECT_EQ(port.schedules.tasks.size(), 1u);
}

// The page over the real controller: the changes go through its context in
// the order made and end up in the schedules file.
TEST(SchedulePage, ChangesAreWrittenToTheSchedulesFileInOrder)
{
    Loc::shared().setLanguage(AppLanguage::zh);
    orvane::test::RealControllerRig rig;
    {
        // Scoped so the page is destroyed, after the drain, before the file is parsed.
        SchedulePageView page(*rig.port);
        QElapsedTimer waited;
        waited.start();
        // Polls in 5 ms steps, for at most 5 s, until the real controller's read has been
        // delivered.
        while (!page.schedules() && waited.elapsed() < 5000) {
            QTest::qWait(5);
        }
        ASSERT_TRUE(page.schedules().has_value());

        page.dayBox(DayOfWeek::monday)->click();
        page.dayBox(DayOfWeek::friday)->click();
        // Entry A: Monday and Friday, 18:00 to 08:00. Entry B: the same days, with shutdown at
        // 20:15. Deleting index 0 removes A, and B, now at index 0, is disabled. That yields the
        // single file entry checked below.
        page.addPowerSchedule();
        page.shutdownTimeEdit()->setTime(QTime(20, 15));
        page.addPowerSchedule();
        page.deletePowerSchedule(0);
        page.setPowerScheduleEnabled(0, false);
        rig.drain();
    }
    const auto file = nlohmann::json::parse(orvane::test::readText(rig.dataDir / "schedules.json"));
    ASSERT_EQ(file["Tasks"].size(), 1u);
    EXPECT_EQ(file["Tasks"][0]["ShutdownTime"], "20:15:00");
    EXPECT_EQ(file["Tasks"][0]["RestoreTime"], "08:00:00");
    EXPECT_EQ(file["Tasks"][0]["Days"], nlohmann::json::parse("[1, 5]"));
    EXPECT_EQ(file["Tasks"][0]["Enabled"], false);
    EXPECT_TRUE(file["SelfTestTasks"].empty());
}

// On a NUT server: an entry whose operation the server does not offer
// cannot be added, its controls (the timed test's minutes with it) are
// disabled, and the reason shows once.
TEST(SchedulePage, OperationsTheServerDoesNotOfferCannotBeScheduled)
{
    using Op = orvane::protocol::DeviceOperation;
    using Ops = orvane::protocol::DeviceOperations;
    SchedulePageRig rig;
    // Looks the widget up by object name. A missing widget fails the test and also counts as
    // disabled.
    auto enabled = [&](const char* name) {
        QWidget* widget = rig.page->findChild<QWidget*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget != nullptr && widget->isEnabled();
    };
    auto* reason = rig.page->findChild<QLabel*>("scheduleUnavailable");
    ASSERT_NE(reason, nullptr);
    for (const char* name : {"addPowerSchedule", "tenSecondsTest", "minutesTest", "selfTestMinutes", "addSelfTestSchedule"}) {
        EXPECT_TRUE(enabled(name)) << name;
    }

    // With only the quick test offered, the power add and the timed test's item and minutes field
    // are disabled, while the 10-second test and the self-test add stay enabled.
    rig.page->setOfferedOperations(Ops::of({Op::quickTest}));
    EXPECT_FALSE(enabled("addPowerSchedule"));
    EXPECT_TRUE(enabled("tenSecondsTest"));
    EXPECT_TRUE(enabled("addSelfTestSchedule"));
    EXPECT_FALSE(enabled("minutesTest"));
    EXPECT_FALSE(enabled("selfTestMinutes"));
    EXPECT_EQ(reason->text(), "NUT 伺服器沒有提供這項操作的指令,無法執行。");

    // Offering every operation enables again each control disabled above.
    rig.page->setOfferedOperations(Ops::all());
    for (const char* name : {"addPowerSchedule", "minutesTest", "selfTestMinutes"}) {
        EXPECT_TRUE(enabled(name)) << name;
    }
}
