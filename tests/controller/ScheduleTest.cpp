/*
 * Checks how ScheduleRunner picks due entries, builds their commands and texts, and marks them
 * fired. It does this first by calling the runner directly at set times on one Monday, then
 * through a connected Rig whose controller runs the schedules on each poll. The direct tests
 * gather every firing that one check yields. The rig tests move the rig's wall clock with
 * setWallClock, advance its virtual time with runFor, and read back the commands, shown messages
 * and logged events. A power entry is due from its set time until 60 s after it on each of its
 * days, and only once per day.
 */
#include "ControllerRig.h"
#include "controller/ScheduleRunner.h"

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
    // enabled keeps its default, under which the entries below fire; the disabled case turns it
    // off.
    store::ScheduledPowerTask t;
    t.days = std::move(days);
    t.shutdownTime = shutdown;
    t.restoreTime = restore;
    return t;
}

// Every entry due at `now`, as one check of a poll sees them.
std::vector<ScheduleFiring> dueAt(const store::ScheduleStore& schedules, TimePoint now)
{
    std::vector<ScheduleFiring> out;
    ScheduleRunner::Position position;
    // One Position carries the scan across calls, so each call yields the next due entry after the
    // last, and the loop ends when none is left.
    while (auto firing = ScheduleRunner::nextDue(schedules, position, now, l10n::AppLanguage::zh)) {
        out.push_back(*firing);
    }
    return out;
}

// The shutdown-and-restore command of a power entry.
std::string commandOf(const ScheduleFiring& firing)
{
    // The 0.2 shows up as ".2" in the command and the restore minutes as four digits, so 840 gives
    // "S.2R0840\r".
    return protocol::MegatecCommands::shutdownAndRestore(0.2, firing.restoreMinutes).value_or("");
}

// "S…" and "T…" commands sent on the current transport.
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

// A connected rig whose wall clock is set to `wallClock`; its polls then run
// the schedules.
// Two Monday self-tests, out of time order: five minutes at 18:00:00, then
// ten seconds at 17:59:30.
std::vector<store::ScheduledSelfTestTask> mondaySelfTests()
{
    store::ScheduledSelfTestTask timed;
    timed.days = {DayOfWeek::monday};
    timed.testTime = store::ClockTime(18, 0, 0);
    timed.testType = store::SelfTestType::forMinutes;
    timed.testMinutes = 5;
    // quick copies timed and keeps its Monday, so the list holds the 18:00:00 test before the
    // 17:59:30 one.
    store::ScheduledSelfTestTask quick = timed;
    quick.testType = store::SelfTestType::tenSeconds;
    quick.testTime = store::ClockTime(17, 59, 30);
    return {timed, quick};
}

// setWallClockBy takes an offset, so the target minus the rig's current time moves the wall clock
// onto the target.
void setWallClock(Rig& rig, TimePoint wallClock) { rig.harness.clock.setWallClockBy(wallClock - rig.harness.clock.now()); }

}  // namespace

TEST(ScheduleTest, PowerEntryFiresWithinTheFirstMinuteOnly)
{
    struct Case {
        const char* name;
        TimePoint poll;
        bool fires;
    };
    // The window runs from 18:00:00 through 18:01:00 inclusive: 60 s late still fires, while 61 s
    // late and 1 s early do not.
    const std::vector<Case> cases = {
        {"at the set time", monday(18, 0, 0), true},   {"30 s late", monday(18, 0, 30), true},
        {"60 s late", monday(18, 1, 0), true},         {"61 s late", monday(18, 1, 1), false},
        {"one second early", monday(17, 59, 59), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store::ScheduleStore schedules;
        schedules.tasks = {powerTask(store::ClockTime(18, 0, 0), store::ClockTime(8, 0, 0))};
        const auto due = dueAt(schedules, c.poll);
        if (!c.fires) {
            EXPECT_TRUE(due.empty());
            continue;
        }
        ASSERT_EQ(due.size(), 1u);
        // Restore at 08:00 after a shutdown at 18:00 falls the next morning: 14 h x 60 = 840
        // minutes.
        EXPECT_EQ(commandOf(due[0]), "S.2R0840\r");
        const std::string message = "排程開關機觸發:週一、二、三、四、五 18:00 關機,預計 840 分鐘後自動恢復供電";
        EXPECT_EQ(due[0].event, (LogEvent{"排程開關機", message, c.poll}));
        // The UPS does not answer (a time-out): still a success.
        EXPECT_EQ(ScheduleRunner::shutdownCommandOutcome(due[0], std::nullopt, c.poll),
                  Effects{ShowMessage{message}});
        ScheduleRunner::markFired(schedules, due[0], c.poll);
        // markFired stores the poll's date on the entry, which keeps it from firing twice that
        // day.
        EXPECT_EQ(schedules.tasks[0].lastTriggeredDate, store::ReferenceDate::fromTimePoint(c.poll));
        // Marked: not due again that day, due again on the next of its days.
        EXPECT_TRUE(dueAt(schedules, c.poll + std::chrono::seconds(2)).empty());
        // A day later is Tuesday, also one of its days, so it is due again.
        EXPECT_EQ(dueAt(schedules, c.poll + std::chrono::days(1)).size(), 1u);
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
    // Restore equal to shutdown counts as a full day, 1440 minutes; 30 s after rounds to 1 minute;
    // 90 minutes after gives 0090.
    const std::vector<Case> cases = {
        {"restore equal to shutdown", powerTask(store::ClockTime(18, 0, 0), store::ClockTime(18, 0, 0)), "S.2R1440\r"},
        {"restore 30 s after", powerTask(store::ClockTime(18, 0, 0), store::ClockTime(18, 0, 30)), "S.2R0001\r"},
        {"restore 90 min after", powerTask(store::ClockTime(18, 0, 0), store::ClockTime(19, 30, 0)), "S.2R0090\r"},
        {"disabled", disabled, std::nullopt},
        {"not today", powerTask(store::ClockTime(18, 0, 0), store::ClockTime(8, 0, 0), {DayOfWeek::sunday}),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store::ScheduleStore schedules;
        schedules.tasks = {c.task};
        // 18:00:30 is inside every entry's window, so only the disabled and the Sunday-only
        // entries give nothing.
        const auto due = dueAt(schedules, monday(18, 0, 30));
        if (c.command) {
            ASSERT_EQ(due.size(), 1u);
            EXPECT_EQ(commandOf(due[0]), *c.command);
        } else {
            EXPECT_TRUE(due.empty());
        }
    }
}

TEST(ScheduleTest, FailedScheduledShutdownTextIsShownAndLogged)
{
    store::ScheduleStore schedules;
    schedules.tasks = {powerTask(store::ClockTime(18, 0, 0), store::ClockTime(8, 0, 0))};
    const auto due = dueAt(schedules, monday(18, 0, 30));
    ASSERT_EQ(due.size(), 1u);
    const transport::TransportError writeFailed = transport::CypressUsbHidError::writeFailed(-5);
    const std::string text = "排程關機指令送出失敗: " + writeFailed.description();
    // A failed send yields one text, the error's description after a fixed prefix, both shown and
    // logged as an error at the given time.
    EXPECT_EQ(ScheduleRunner::shutdownCommandOutcome(due[0], classifyFailure(writeFailed), monday(18, 0, 31)),
              (Effects{ShowMessage{text}, LogEvent{"錯誤", text, monday(18, 0, 31)}}));
    // A command the transport cannot carry has the fixed text.
    const auto unsupported = classifyFailure(transport::IndexedStringFramingError::unsupportedCommand("S.2R0840"));
    // Only the shown text is checked here: it is fixed rather than built from the error.
    EXPECT_EQ(ScheduleRunner::shutdownCommandOutcome(due[0], unsupported, monday(18, 0, 31)).front(),
              Effect{ShowMessage{"設備控制指令送出失敗,此功能目前還未支援"}});
}

TEST(ScheduleTest, EntriesAreVisitedPowerFirstThenSelfTestsEachInListOrder)
{
    store::ScheduleStore schedules;
    schedules.selfTestTasks = mondaySelfTests();
    schedules.tasks = {powerTask(store::ClockTime(18, 0, 0), store::ClockTime(8, 0, 0)),
                       powerTask(store::ClockTime(17, 0, 0), store::ClockTime(8, 0, 0)),
                       powerTask(store::ClockTime(18, 0, 10), store::ClockTime(8, 0, 0))};
    // At 18:00:20 the 18:00:00 and 18:00:10 entries are inside their minute and the 17:00 one is
    // long past it, so the power firings are indexes 0 and 2. The 17:59:30 test, 50 s late, still
    // fires after the 18:00 one, as the list orders them.
    const auto due = dueAt(schedules, monday(18, 0, 20));
    ASSERT_EQ(due.size(), 4u);
    EXPECT_EQ(due[0].kind, ScheduleFiring::Kind::power);
    EXPECT_EQ(due[0].index, 0u);
    EXPECT_EQ(due[1].kind, ScheduleFiring::Kind::power);
    EXPECT_EQ(due[1].index, 2u);
    // The events carry the time of the check, not the entry's set time.
    EXPECT_EQ(due[2].event, (LogEvent{"排程自我測試", "排程自我測試觸發:週一 18:00,5 分鐘測試", monday(18, 0, 20)}));
    EXPECT_EQ(due[2].testType, store::SelfTestType::forMinutes);
    EXPECT_EQ(due[2].testMinutes, 5);
    EXPECT_EQ(due[3].event, (LogEvent{"排程自我測試", "排程自我測試觸發:週一 17:59,10 秒測試", monday(18, 0, 20)}));
    EXPECT_EQ(due[3].testType, store::SelfTestType::tenSeconds);
}

// Through the controller's polls: the entry is marked and saved before the
// command goes out, fires once in its window, and a restart within the
// window does not fire it again.
TEST(ScheduleTest, FiredEntryIsSavedBeforeSendingAndNotFiredAgainAfterARestart)
{
    Rig rig;
    // The time of the poll that fired the entry is that of its snapshot.
    std::optional<TimePoint> lastPoll;
    std::optional<TimePoint> firingPoll;
    // Each snapshot's time is the time of its poll, kept so the action can tell which poll fired
    // the entry.
    rig.controller->setStatusUpdated([&](const MonitorSnapshot& s) { lastPoll = s.time; });
    std::optional<store::ReferenceDate> savedWhenSent;
    UpsScript ups;
    // Reading the saved file at send time shows whether the date was stored before the command
    // went out. The reply is a time-out, which a scheduled shutdown still treats as sent.
    ups.action = [&](std::string_view) {
        savedWhenSent = store::ScheduleStore::load(rig.dir.path() / "schedules.json").tasks.at(0).lastTriggeredDate;
        firingPoll = lastPoll;
        return ScriptedReply{std::unexpected(readTimeout()), 3.0};
    };
    ASSERT_TRUE(rig.connect(ups));
    rig.controller->updateSchedules([](store::ScheduleStore& s) {
        s.tasks = {powerTask(store::ClockTime(18, 0, 0), store::ClockTime(8, 0, 0))};
    });
    setWallClock(rig, monday(18, 0, 10));
    // 70 s runs past 18:01:00, the end of the window, so a second firing in it would show as a
    // second command.
    rig.runFor(70);
    EXPECT_EQ(shutdownCommands(rig), std::vector<std::string>{"S.2R0840\r"});
    ASSERT_TRUE(firingPoll.has_value());
    EXPECT_EQ(savedWhenSent, store::ReferenceDate::fromTimePoint(*firingPoll));
    EXPECT_GE(*firingPoll, monday(18, 0, 10));
    EXPECT_LE(*firingPoll, monday(18, 0, 13));
    EXPECT_EQ(rig.shownMessages(), std::vector<std::string>{
                                       "排程開關機觸發:週一、二、三、四、五 18:00 關機,預計 840 分鐘後自動恢復供電"});

    // A restart within the window: a new process reading the same files.
    Rig restarted(/*autoStart=*/false);
    std::filesystem::copy_file(rig.dir.path() / "schedules.json", restarted.dir.path() / "schedules.json");
    restarted.start();
    ASSERT_TRUE(restarted.connect(UpsScript{}));
    // 18:00:40 is still inside the window, but the copied date marks today as already fired.
    setWallClock(restarted, monday(18, 0, 40));
    restarted.runFor(30);
    EXPECT_TRUE(shutdownCommands(restarted).empty());
    // The next Monday it is due again.
    setWallClock(restarted, monday(18, 0, 0) + std::chrono::days(7));
    restarted.runFor(10);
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
    setWallClock(rig, monday(18, 0, 30));
    rig.runFor(40);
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
    rig.controller->updateSchedules([&](store::ScheduleStore& s) { s.selfTestTasks = mondaySelfTests(); });
    // Both are due at the first poll after 18:00:20.
    setWallClock(rig, monday(18, 0, 20));
    rig.runFor(15);
    // The 5-minute test goes out as "T05\r" before the ten-second "T\r", in list order, even
    // though its set time is later.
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
    setWallClock(rig, monday(17, 59, 30));
    // 240 s from 17:59:30 covers both windows: the power entry's 18:00 to 18:01 and the
    // self-test's 18:01 to 18:02.
    rig.runFor(240);

    // Exactly one command per entry across all those polls.
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[0].first, "S.2R0840\r");
    EXPECT_GE(fired[0].second, monday(18, 0, 0));
    EXPECT_LE(fired[0].second, monday(18, 1, 0));
    // The self-test's type is left at its default, which sends the ten-second "T\r".
    EXPECT_EQ(fired[1].first, "T\r");
    EXPECT_GE(fired[1].second, monday(18, 1, 0));
    EXPECT_LE(fired[1].second, monday(18, 2, 0));
}
