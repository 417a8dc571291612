/*
 * Tests the schedule types and their JSON store. It covers lenient reading and zero-padded writing
 * of `ClockTime`, the restore delay of a power task, and day and self-test labels in each
 * language. It also covers strict decoding, where any bad task makes the whole store fail, saving
 * and loading without loss with key order kept, and conversion between `ReferenceDate` and system
 * time. A file that fails to decode must load as an empty store and stay unchanged on disk.
 */
#include "store/ScheduleStore.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace orvane::store;
using orvane::l10n::AppLanguage;
using orvane::test::readText;
using orvane::test::TempDir;
using orvane::test::writeText;
using nlohmann::json;

TEST(ClockTime, LenientReadingAndWriting)
{
    struct Case {
        const char* text;
        int64_t seconds;
        const char* written;
    } cases[] = {
        {"23:05:00", 83100, "23:05:00"}, {"7:5", 25500, "07:05:00"},    {"7", 0, "00:00:00"},
        {"25:99:00", 95940, "26:39:00"}, {"::7::30", 27000, "07:30:00"}, {"x:7:y:30:1", 27001, "07:30:01"},
        {"12:30:15:59", 45015, "12:30:15"}, {"", 0, "00:00:00"},        {"+1:-30", 1800, "00:30:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ClockTime t = ClockTime::fromText(c.text);
        EXPECT_EQ(t.secondsSinceMidnight, c.seconds);
        EXPECT_EQ(t.text(), c.written);
    }
    // The three-argument form is 18·3600+1·60 = 64860 seconds, and ordering compares those
    // seconds.
    EXPECT_EQ(ClockTime(18, 1, 0), ClockTime(64860));
    EXPECT_LT(ClockTime(7, 0, 0), ClockTime(7, 0, 1));
}

TEST(ScheduledPowerTask, RestoreDelay)
{
    struct Case {
        ClockTime shutdown;
        ClockTime restore;
        double minutes;
    } cases[] = {
        {ClockTime(23, 0, 0), ClockTime(7, 0, 0), 480},
        {ClockTime(7, 0, 0), ClockTime(7, 0, 0), 1440},
        {ClockTime(18, 0, 0), ClockTime(8, 0, 0), 840},
        {ClockTime(8, 0, 0), ClockTime(8, 0, 30), 0.5},
    };
    for (const auto& c : cases) {
        ScheduledPowerTask t;
        t.shutdownTime = c.shutdown;
        t.restoreTime = c.restore;
        EXPECT_DOUBLE_EQ(t.restoreDelayMinutes(), c.minutes) << c.shutdown.text() << " -> " << c.restore.text();
    }
}

TEST(ScheduleDisplay, DaysInEachLanguage)
{
    using D = DayOfWeek;
    struct Case {
        std::vector<DayOfWeek> days;
        const char* zh;
        const char* en;
        const char* es;
    } cases[] = {
        {{D::friday, D::monday, D::wednesday}, "週一、三、五", "Mon, Wed, Fri", "lun, mié, vie"},
        {{D::sunday, D::wednesday, D::monday}, "週一、三、日", "Mon, Wed, Sun", "lun, mié, dom"},
        {{D::monday, D::monday}, "週一", "Mon", "lun"},
        {{D::sunday, D::monday, D::tuesday, D::wednesday, D::thursday, D::friday, D::saturday}, "每天", "Every day",
         "Todos los días"},
        {{}, "週", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zh);
        EXPECT_EQ(ScheduleDisplay::daysDisplayText(c.days, AppLanguage::zh), c.zh);
        EXPECT_EQ(ScheduleDisplay::daysDisplayText(c.days, AppLanguage::en), c.en);
        EXPECT_EQ(ScheduleDisplay::daysDisplayText(c.days, AppLanguage::es), c.es);
    }
}

TEST(ScheduledSelfTestTask, TestTypeText)
{
    // A default task is the 10-second test; `forMinutes` puts `testMinutes` into the text.
    ScheduledSelfTestTask t;
    EXPECT_EQ(t.testTypeDisplayText(AppLanguage::zh), "10 秒測試");
    EXPECT_EQ(t.testTypeDisplayText(AppLanguage::en), "10-Second Test");
    t.testType = SelfTestType::forMinutes;
    t.testMinutes = 5;
    EXPECT_EQ(t.testTypeDisplayText(AppLanguage::zh), "5 分鐘測試");
    EXPECT_EQ(t.testTypeDisplayText(AppLanguage::en), "5 minute test");
}

TEST(ScheduleStoreDecode, StrictRules)
{
    // Day numbers run from Sunday as 0, so [1, 3] decodes to Monday and Wednesday. Time strings
    // stay lenient even here ("8:0" is 08:00:00), and TestType 1 is `forMinutes`.
    const std::string power = R"({"Enabled": true, "Days": [1, 3], "ShutdownTime": "18:00:00", "RestoreTime": "8:0"})";
    const std::string test = R"({"Enabled": false, "Days": [0], "TestTime": "09:30:00", "TestType": 1, "TestMinutes": 5})";
    auto storeText = [](const std::string& tasks, const std::string& tests) {
        return R"({"Tasks": [)" + tasks + R"(], "SelfTestTasks": [)" + tests + "]}";
    };

    auto ok = ScheduleStore::decode(json::parse(storeText(power, test)));
    ASSERT_TRUE(ok.has_value());
    ASSERT_EQ(ok->tasks.size(), 1u);
    EXPECT_EQ(ok->tasks[0].days, (std::vector<DayOfWeek>{DayOfWeek::monday, DayOfWeek::wednesday}));
    EXPECT_EQ(ok->tasks[0].restoreTime, ClockTime(8, 0, 0));
    EXPECT_FALSE(ok->tasks[0].lastTriggeredDate.has_value());
    ASSERT_EQ(ok->selfTestTasks.size(), 1u);
    EXPECT_EQ(ok->selfTestTasks[0].testType, SelfTestType::forMinutes);
    EXPECT_EQ(ok->selfTestTasks[0].testMinutes, 5);
    EXPECT_FALSE(ok->selfTestTasks[0].enabled);

    // A null date, as other writers put it, is a task that never fired.
    auto nullDate = ScheduleStore::decode(json::parse(storeText(
        R"({"Enabled": true, "Days": [1], "ShutdownTime": "1:0", "RestoreTime": "2:0", "LastTriggeredDate": null})",
        R"({"Enabled": true, "Days": [], "TestTime": "1:0", "TestType": 0, "TestMinutes": 5,
            "LastTriggeredDate": null})")));
    ASSERT_TRUE(nullDate.has_value());
    EXPECT_FALSE(nullDate->tasks[0].lastTriggeredDate.has_value());
    EXPECT_FALSE(nullDate->selfTestTasks[0].lastTriggeredDate.has_value());

    // Each entry has one fault: a missing list or key, a day outside 0–6, an unknown test type, a
    // time or date of the wrong JSON type, or `Tasks` as an object. Any one of these makes
    // `decode` return no value for the whole store, not just drop that task.
    struct Bad {
        const char* name;
        std::string text;
    } bad[] = {
        {"no SelfTestTasks", R"({"Tasks": [)" + power + "]}"},
        {"day 7", storeText(R"({"Enabled": true, "Days": [7], "ShutdownTime": "1:0", "RestoreTime": "2:0"})", "")},
        {"day -1", storeText(R"({"Enabled": true, "Days": [-1], "ShutdownTime": "1:0", "RestoreTime": "2:0"})", "")},
        {"test type 2",
         storeText("", R"({"Enabled": true, "Days": [], "TestTime": "1:0", "TestType": 2, "TestMinutes": 5})")},
        {"missing Enabled", storeText(R"({"Days": [], "ShutdownTime": "1:0", "RestoreTime": "2:0"})", "")},
        {"time as a number", storeText(R"({"Enabled": true, "Days": [], "ShutdownTime": 3600, "RestoreTime": "2:0"})", "")},
        {"date as text", storeText(R"({"Enabled": true, "Days": [], "ShutdownTime": "1:0", "RestoreTime": "2:0",
                                      "LastTriggeredDate": "yesterday"})", "")},
        {"tasks not a list", R"({"Tasks": {}, "SelfTestTasks": []})"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_FALSE(ScheduleStore::decode(json::parse(b.text)).has_value());
    }
}

TEST(ScheduleStoreFile, RoundTripAndKeyOrder)
{
    TempDir dir;
    // The folder `sub` does not exist yet, so `save` must create it.
    auto path = dir / "sub/schedules.json";

    ScheduleStore store;
    ScheduledPowerTask p;
    p.days = {DayOfWeek::sunday, DayOfWeek::wednesday, DayOfWeek::monday};
    p.shutdownTime = ClockTime(18, 0, 0);
    p.restoreTime = ClockTime(8, 0, 0);
    store.tasks.push_back(p);
    ScheduledSelfTestTask s;
    s.testTime = ClockTime(9, 0, 0);
    s.lastTriggeredDate = ReferenceDate{787654321.25};
    store.selfTestTasks.push_back(s);
    ASSERT_TRUE(store.save(path));

    auto written = nlohmann::ordered_json::parse(readText(path));
    EXPECT_EQ(written.begin().key(), "Tasks");
    // Days are written in the order stored (0, 3, 1), not sorted, and keys keep the order Enabled,
    // Days, ShutdownTime, RestoreTime. A task with no date has no LastTriggeredDate key at all;
    // `ordered_json` is used so the file's key order can be checked.
    EXPECT_EQ(written["Tasks"][0].dump(),
              R"({"Enabled":true,"Days":[0,3,1],"ShutdownTime":"18:00:00","RestoreTime":"08:00:00"})");
    EXPECT_EQ(written["SelfTestTasks"][0]["LastTriggeredDate"].get<double>(), 787654321.25);

    ScheduleStore loaded = ScheduleStore::load(path);
    // Store equality compares every field, so this also proves that the fractional date survives.
    EXPECT_EQ(loaded, store);
}

TEST(ReferenceDate, ConvertsToAndFromSystemTime)
{
    using namespace std::chrono;
    // 2001-01-01T00:00:00Z is 978 307 200 Unix seconds.
    EXPECT_EQ(ReferenceDate{0}.timePoint(), system_clock::time_point(seconds(978307200)));
    // 60 Unix seconds after the reference instant gives 60.0 seconds since it.
    EXPECT_DOUBLE_EQ(ReferenceDate::fromTimePoint(system_clock::time_point(seconds(978307260))).secondsSinceReferenceDate,
                     60.0);
}

TEST(ScheduleStoreFile, BadFileLoadsEmptyAndIsLeftAlone)
{
    TempDir dir;
    auto path = dir / "schedules.json";
    // The text lacks `SelfTestTasks`, so strict decoding fails even though the one task is valid.
    const std::string text = R"({"Tasks": [{"Enabled": true, "Days": [1], "ShutdownTime": "1:0", "RestoreTime": "2:0"}]})";
    writeText(path, text);
    EXPECT_EQ(ScheduleStore::load(path), ScheduleStore());
    // `load` neither rewrites nor moves a bad file.
    EXPECT_EQ(readText(path), text);
    EXPECT_EQ(ScheduleStore::load(dir / "missing.json"), ScheduleStore());
}
