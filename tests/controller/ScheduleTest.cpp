#include "ControllerRig.h"

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::controller;
using namespace orvane::controller::testing;
using store::DayOfWeek;

namespace {

// Monday 2026-01-05 at the given time of day (the program runs in UTC).
TimePoint monday(int h, int m, int s)
{
    using namespace std::chrono;
    return TimePoint{sys_days{2026y / January / 5} + hours{h} + minutes{m} + std::chrono::seconds{s}};
}

const std::vector<DayOfWeek> weekdays = {DayOfWeek::monday, DayOfWeek::tuesday, DayOfWeek::wednesday,
                                         DayOfWeek::thursday, DayOfWeek::friday};

store::ScheduledPowerTask powerTask(store::ClockTime shutdown, store::ClockTime restore,
                                    std::vector<DayOfWeek> days = weekdays)
{
    store::ScheduledPowerTask t;
    t.days = std::move(days);
    t.shutdownTime = shutdown;
    t.restoreTime = restore;
    return t;
}

// "S…" commands sent on the current transport.
std::vector<std::string> shutdownCommands(const Rig& rig)
{
    std::vector<std::string> out;
    for (const auto& c : rig.commands()) {
        if (c.starts_with("S") || c.starts_with("T")) {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

TEST(ScheduleTest, PowerEntryFiresWithinTheFirstMinuteOnly)
{
    struct Case {
        const char* name;
        TimePoint poll;
        bool fires;
    };
    const std::vector<Case> cases = {
        {"at the set time", monday(18, 0, 0), true},   {"30 s late", monday(18, 0, 30), true},
        {"60 s late", monday(18, 1, 0), true},         {"61 s late", monday(18, 1, 1), false},
        {"one second early", monday(17, 59, 59), false},
    };
    Rig rig;
    ASSERT_TRUE(rig.connect(UpsScript{}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig.controller->updateSchedules([](store::ScheduleStore& s) {
            s.tasks = {powerTask(store::ClockTime(18, 0, 0), store::ClockTime(8, 0, 0))};
        });
        const size_t sentBefore = shutdownCommands(rig).size();
        const size_t shownBefore = rig.shownMessages().size();
        ASSERT_TRUE(rig.await(rig.access().checkSchedules(c.poll)));
        const auto sent = shutdownCommands(rig);
        if (c.fires) {
            ASSERT_EQ(sent.size(), sentBefore + 1);
            EXPECT_EQ(sent.back(), "S.2R0840\r");
            // The UPS does not answer (a time-out): still a success.
            ASSERT_EQ(rig.shownMessages().size(), shownBefore + 1);
            EXPECT_EQ(rig.shownMessages().back(), "排程開關機觸發:週一、二、三、四、五 18:00 關機,預計 840 分鐘後自動恢復供電");
            EXPECT_EQ(rig.events().back(), "排程開關機|" + rig.shownMessages().back());
            EXPECT_EQ(rig.controller->schedules().tasks[0].lastTriggeredDate, store::ReferenceDate::fromTimePoint(c.poll));
        } else {
            EXPECT_EQ(sent.size(), sentBefore);
            EXPECT_EQ(rig.controller->schedules().tasks[0].lastTriggeredDate, std::nullopt);
        }
    }
}

TEST(ScheduleTest, RestoreDelayAndEntriesThatNeverFire)
{
    struct Case {
        const char* name;
        store::ScheduledPowerTask task;
        std::optional<std::string> command;
    };
    auto disabled = powerTask(store::ClockTime(18, 0, 0), store::ClockTime(8, 0, 0));
    disabled.enabled = false;
    const std::vector<Case> cases = {
        {"restore equal to shutdown", powerTask(store::ClockTime(18, 0, 0), store::ClockTime(18, 0, 0)), "S.2R1440\r"},
        {"restore 30 s after", powerTask(store::ClockTime(18, 0, 0), store::ClockTime(18, 0, 30)), "S.2R0001\r"},
        {"restore 90 min after", powerTask(store::ClockTime(18, 0, 0), store::ClockTime(19, 30, 0)), "S.2R0090\r"},
        {"disabled", disabled, std::nullopt},
        {"not today", powerTask(store::ClockTime(18, 0, 0), store::ClockTime(8, 0, 0), {DayOfWeek::sunday}),
         std::nullopt},
    };
    Rig rig;
    ASSERT_TRUE(rig.connect(UpsScript{}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig.controller->updateSchedules([&](store::ScheduleStore& s) { s.tasks = {c.task}; });
        const size_t before = shutdownCommands(rig).size();
        ASSERT_TRUE(rig.await(rig.access().checkSchedules(monday(18, 0, 30))));
        const auto sent = shutdownCommands(rig);
        if (c.command) {
            ASSERT_EQ(sent.size(), before + 1);
            EXPECT_EQ(sent.back(), *c.command);
        } else {
            EXPECT_EQ(sent.size(), before);
        }
    }
}

TEST(ScheduleTest, FiredEntryIsSavedBeforeSendingAndNotFiredAgainAfterARestart)
{
    Rig rig;
    ASSERT_TRUE(rig.connect(UpsScript{}));
    rig.controller->updateSchedules([](store::ScheduleStore& s) {
        s.tasks = {powerTask(store::ClockTime(18, 0, 0), store::ClockTime(8, 0, 0))};
    });
    // The command is sent with the file already marked.
    std::optional<store::ReferenceDate> savedWhenSent;
    UpsScript ups;
    ups.action = [&](std::string_view) {
        savedWhenSent = store::ScheduleStore::load(rig.dir.path() / "schedules.json").tasks.at(0).lastTriggeredDate;
        return ScriptedReply{std::unexpected(readTimeout()), 3.0};
    };
    rig.transports.back()->setResponder(ups);
    ASSERT_TRUE(rig.await(rig.access().checkSchedules(monday(18, 0, 10))));
    ASSERT_TRUE(rig.await(rig.access().checkSchedules(monday(18, 0, 12))));
    EXPECT_EQ(shutdownCommands(rig), std::vector<std::string>{"S.2R0840\r"});
    EXPECT_EQ(savedWhenSent, store::ReferenceDate::fromTimePoint(monday(18, 0, 10)));

    // A restart within the window: a new process reading the same files.
    Rig restarted(/*autoStart=*/false);
    std::filesystem::copy_file(rig.dir.path() / "schedules.json", restarted.dir.path() / "schedules.json");
    restarted.start();
    ASSERT_TRUE(restarted.connect(UpsScript{}));
    ASSERT_TRUE(restarted.await(restarted.access().checkSchedules(monday(18, 0, 40))));
    EXPECT_TRUE(shutdownCommands(restarted).empty());
    // The next Monday it is due again.
    ASSERT_TRUE(restarted.await(restarted.access().checkSchedules(monday(18, 0, 40) + std::chrono::days(7))));
    EXPECT_EQ(shutdownCommands(restarted), std::vector<std::string>{"S.2R0840\r"});
}

TEST(ScheduleTest, FailedScheduledShutdownIsShownAndLogged)
{
    Rig rig;
    UpsScript ups;
    ups.action = [](std::string_view) {
        return ScriptedReply{std::unexpected(transport::CypressUsbHidError::writeFailed(-5)), 0.1};
    };
    ASSERT_TRUE(rig.connect(ups));
    rig.controller->updateSchedules([](store::ScheduleStore& s) {
        s.tasks = {powerTask(store::ClockTime(18, 0, 0), store::ClockTime(8, 0, 0))};
    });
    ASSERT_TRUE(rig.await(rig.access().checkSchedules(monday(18, 0, 30))));
    const std::string text =
        "排程關機指令送出失敗: " + transport::TransportError(transport::CypressUsbHidError::writeFailed(-5)).description();
    EXPECT_EQ(rig.shownMessages(), std::vector<std::string>{text});
    ASSERT_EQ(rig.events().size(), 2u);
    EXPECT_EQ(rig.events()[1], "錯誤|" + text);
}

TEST(ScheduleTest, SelfTestEntriesStartTheirTestInListOrder)
{
    Rig rig;
    ASSERT_TRUE(rig.connect(UpsScript{}));
    store::ScheduledSelfTestTask timed;
    timed.days = {DayOfWeek::monday};
    timed.testTime = store::ClockTime(18, 0, 0);
    timed.testType = store::SelfTestType::forMinutes;
    timed.testMinutes = 5;
    store::ScheduledSelfTestTask quick = timed;
    quick.testType = store::SelfTestType::tenSeconds;
    quick.testTime = store::ClockTime(17, 59, 30);
    rig.controller->updateSchedules([&](store::ScheduleStore& s) { s.selfTestTasks = {timed, quick}; });
    ASSERT_TRUE(rig.await(rig.access().checkSchedules(monday(18, 0, 20))));
    EXPECT_EQ(shutdownCommands(rig), (std::vector<std::string>{"T05\r", "T\r"}));
    // The schedule events carry the poll's time, the tests' events the
    // clock's: compare each kind in its own order.
    std::vector<std::string> scheduled;
    std::vector<std::string> started;
    for (const auto& e : rig.events()) {
        (e.starts_with("排程") ? scheduled : started).push_back(e);
    }
    EXPECT_EQ(scheduled, (std::vector<std::string>{"排程自我測試|排程自我測試觸發:週一 18:00,5 分鐘測試",
                                                   "排程自我測試|排程自我測試觸發:週一 17:59,10 秒測試"}));
    EXPECT_EQ(started, (std::vector<std::string>{"自我測試|已觸發自我測試 5 分鐘", "自我測試|已觸發 10 秒自我測試"}));
}

// The poll itself runs the schedules: polls on virtual time cross the
// window after the wall clock was set from 10:00 to 17:59:30.
TEST(ScheduleTest, PollsFireEachEntryOnceInItsWindow)
{
    Rig rig;
    std::vector<std::pair<std::string, TimePoint>> fired;
    UpsScript ups;
    ups.action = [&](std::string_view command) {
        fired.emplace_back(command, rig.harness.clock.now());
        return ScriptedReply{std::unexpected(readTimeout()), 3.0};
    };
    ASSERT_TRUE(rig.connect(ups));
    store::ScheduledSelfTestTask test;
    test.days = {DayOfWeek::monday};
    test.testTime = store::ClockTime(18, 1, 0);
    rig.controller->updateSchedules([&](store::ScheduleStore& s) {
        s.tasks = {powerTask(store::ClockTime(18, 0, 0), store::ClockTime(8, 0, 0))};
        s.selfTestTasks = {test};
    });
    rig.harness.clock.setWallClockBy(monday(17, 59, 30) - rig.harness.clock.now());
    rig.runFor(240);

    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[0].first, "S.2R0840\r");
    EXPECT_GE(fired[0].second, monday(18, 0, 0));
    EXPECT_LE(fired[0].second, monday(18, 1, 0));
    EXPECT_EQ(fired[1].first, "T\r");
    EXPECT_GE(fired[1].second, monday(18, 1, 0));
    EXPECT_LE(fired[1].second, monday(18, 2, 0));
}
