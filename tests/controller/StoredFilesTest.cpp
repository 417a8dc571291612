// The files the user owns, as the controller keeps them: a file that cannot
// be loaded is moved aside and never overwritten, failed writes are
// reported, and the history database is tried again on the next connect.

#include "ControllerRig.h"

#include "platform/Log.h"
#include "support/TempDir.h"

#include <algorithm>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace orvane::controller {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using orvane::test::readText;
using orvane::test::writeText;

const std::string kMovedPrefix = "檔案無法讀取,已改用預設值;原檔案已移到: ";
const std::string kSaveFailedPrefix = "無法儲存檔案: ";
const std::string kHistoryPrefix = "歷史紀錄無法儲存: ";

// The copies set aside in `dir`.
std::vector<fs::path> damagedCopies(const fs::path& dir)
{
    std::vector<fs::path> copies;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().filename().string().find(".damaged-") != std::string::npos) {
            copies.push_back(entry.path());
        }
    }
    return copies;
}

void execSql(const fs::path& db, const char* sql)
{
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(handle, sql, nullptr, nullptr, &error);
    const std::string text = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(handle);
    ASSERT_EQ(rc, SQLITE_OK) << text;
}

// A settings or schedules file that does not load survives the start and
// the saves that follow (the connect remembers the device at once): it is
// moved aside byte for byte, the controller runs on the defaults, and the
// user is told once, on the message line and in the history, where it is.
TEST(StoredFilesTest, AFileThatDoesNotLoadIsMovedAsideNotOverwritten)
{
    struct Case {
        const char* name;
        const char* file;
        std::string content;
    };
    const Case cases[] = {
        {"settings with one value of the wrong type", "settings.json",
         R"({"LoadWarningPercent": "85", "SmtpHost": "smtp.example.org", "ShutdownDelayMinutes": 7})"},
        {"truncated settings", "settings.json", R"({"SmtpHost": "smtp.exa)"},
        {"settings that are not text", "settings.json", std::string("\0\x01\xff\xfe", 4)},
        {"schedules with a day out of range", "schedules.json",
         R"({"Tasks": [{"Enabled": true, "Days": [9], "ShutdownTime": "1:0", "RestoreTime": "2:0"}],
             "SelfTestTasks": []})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(/*autoStart=*/false);
        writeText(rig.dir / c.file, c.content);
        rig.start();
        ASSERT_TRUE(rig.connect(UpsScript{}));
        rig.controller->updateSchedules([](store::ScheduleStore& s) { s.tasks.emplace_back(); });

        const auto copies = damagedCopies(rig.dir.path());
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_TRUE(copies[0].filename().string().starts_with(std::string(c.file) + ".damaged-"));
        EXPECT_EQ(readText(copies[0]), c.content);
        const std::string notice = kMovedPrefix + copies[0].string();
        EXPECT_EQ(rig.shownMessages(), std::vector<std::string>{notice});
        EXPECT_EQ(rig.events(), std::vector<std::string>{"錯誤|" + notice});
        // Fresh files with what this run holds: the defaults, the
        // remembered device, the schedule added.
        EXPECT_EQ(rig.controller->settings().shutdownDelayMinutes, 3.0);
        EXPECT_EQ(store::AppSettings::load(rig.dir / "settings.json").lastConnectedKind, "hid");
        EXPECT_EQ(store::ScheduleStore::load(rig.dir / "schedules.json").tasks.size(), 1u);
    }
}

// A failed save (here a folder stands in the file's place) is shown each
// time; the history records it once per run of failures.
TEST(StoredFilesTest, FailedSavesAreReported)
{
    Rig rig;
    fs::create_directories(rig.dir / "settings.json/in the way");
    fs::create_directories(rig.dir / "schedules.json/in the way");
    rig.controller->updateSettings([](store::AppSettings& s) { s.loadWarningPercent = 70; });
    rig.controller->updateSettings([](store::AppSettings& s) { s.loadWarningPercent = 71; });
    rig.controller->updateSchedules([](store::ScheduleStore& s) { s.tasks.emplace_back(); });
    rig.runFor(0.1);

    const std::string reason = " (" + std::make_error_code(std::errc::is_a_directory).message() + ")";
    const std::string settings = kSaveFailedPrefix + (rig.dir / "settings.json").string() + reason;
    const std::string schedules = kSaveFailedPrefix + (rig.dir / "schedules.json").string() + reason;
    EXPECT_EQ(rig.shownMessages(), (std::vector<std::string>{settings, settings, schedules}));
    EXPECT_EQ(rig.events(), (std::vector<std::string>{"錯誤|" + settings, "錯誤|" + schedules}));

    // Once writable again the next change is saved, and a later failure is
    // recorded again.
    fs::remove_all(rig.dir / "settings.json");
    rig.controller->updateSettings([](store::AppSettings& s) { s.loadWarningPercent = 72; });
    EXPECT_EQ(store::AppSettings::load(rig.dir / "settings.json").loadWarningPercent, 72);
    fs::remove(rig.dir / "settings.json");
    fs::create_directories(rig.dir / "settings.json/in the way");
    rig.controller->updateSettings([](store::AppSettings& s) { s.loadWarningPercent = 73; });
    EXPECT_EQ(rig.events().size(), 3u);
}

// A history database that cannot be opened is reported once the message
// line is connected, the notices still go out without it, and the next
// connect opens it.
TEST(StoredFilesTest, HistoryThatCannotBeOpenedIsTriedAgainOnTheNextConnect)
{
    Rig rig(/*autoStart=*/false);
    fs::create_directories(rig.dir / "upsdata.db/in the way");
    rig.start();
    EXPECT_EQ(rig.controller->dataLogger(), nullptr);
    const auto shown = rig.shownMessages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].starts_with(kHistoryPrefix + "無法開啟資料庫: ")) << shown[0];

    std::atomic<bool> onBattery = false;
    UpsScript ups;
    ups.status = [&] {
        return ScriptedReply{onBattery ? "(000.0 000.0 230.0 025 50.0 26.0 30.0 10000001" : normalStatus, 0.1};
    };
    ASSERT_TRUE(rig.connect(ups));
    rig.enableMail();
    onBattery = true;
    rig.runFor(5);
    EXPECT_EQ(rig.mailSubjects().size(), 1u) << "the power-loss notice needs no history";

    fs::remove_all(rig.dir / "upsdata.db");
    rig.controller->disconnect(/*userInitiated=*/false);
    rig.runFor(10);  // the automatic reconnect
    ASSERT_NE(rig.controller->dataLogger(), nullptr);
    onBattery = false;
    rig.runFor(5);
    // The failure came while there was no history: kept, and written first.
    EXPECT_EQ(rig.events(), (std::vector<std::string>{"狀態變化|市電中斷", "狀態變化|市電恢復"}));
    EXPECT_EQ(rig.shownMessages().size(), 1u);
}

// A history file that is damaged (here: no database at all, with a log
// beside it that is none either) does not turn the history off: it is moved
// aside, a new history starts (the old log plays no part in it), and its
// first event says where the old one went.
TEST(StoredFilesTest, ADamagedHistoryIsMovedAsideAndANewOneStarts)
{
    Rig rig(/*autoStart=*/false);
    const std::string garbage(8192, '\x5a');
    writeText(rig.dir / "upsdata.db", garbage);
    writeText(rig.dir / "upsdata.db-wal", "not a log either");
    rig.start();
    ASSERT_NE(rig.controller->dataLogger(), nullptr) << "the history stays off";
    const auto copies = damagedCopies(rig.dir.path());
    ASSERT_EQ(copies.size(), 1u);
    const fs::path& main = copies.front();
    EXPECT_TRUE(main.filename().string().starts_with("upsdata.db.damaged-"));
    EXPECT_EQ(readText(main), garbage);
    const std::string notice = "歷史紀錄已損壞,已改用新的歷史紀錄;原檔案已移到: " + main.string();
    EXPECT_EQ(rig.events(), std::vector<std::string>{"錯誤|" + notice});
    EXPECT_EQ(rig.shownMessages(), std::vector<std::string>{notice});
    ASSERT_TRUE(rig.connect(UpsScript{}));
    rig.runFor(4);
    const TimePoint now = rig.harness.clock.now();
    auto rows = rig.controller->dataLogger()->queryMetrics(now - std::chrono::hours(1), now + std::chrono::hours(1));
    ASSERT_TRUE(rows);
    EXPECT_FALSE(rows->empty()) << "the new history records the polls";
}

// Writes that fail are reported once until one succeeds again.
TEST(StoredFilesTest, FailingHistoryWritesAreReportedOnce)
{
    Rig rig;
    ASSERT_TRUE(rig.connect(UpsScript{}));
    const fs::path db = rig.dir / "upsdata.db";
    // Another connection makes every metric insert fail, as a full disk would.
    execSql(db, "CREATE TRIGGER refuse BEFORE INSERT ON metrics BEGIN SELECT RAISE(ABORT, 'disk is full'); END;");
    rig.runFor(10);
    EXPECT_EQ(rig.shownMessages(), std::vector<std::string>{kHistoryPrefix + "SQL 執行失敗: disk is full"});

    execSql(db, "DROP TRIGGER refuse;");
    rig.runFor(4);
    execSql(db, "CREATE TRIGGER refuse BEFORE INSERT ON metrics BEGIN SELECT RAISE(ABORT, 'disk is full'); END;");
    rig.runFor(4);
    EXPECT_EQ(rig.shownMessages().size(), 2u);
}

// The events of an outage that come while the disk is full are kept and
// written, in order and with their own times, once the disk has room again;
// a change to the settings that cannot be saved says so to its caller.
TEST(StoredFilesTest, WhatCannotBeWrittenIsKeptOrReported)
{
    Rig rig;
    std::atomic<bool> onBattery = false;
    UpsScript ups;
    ups.status = [&] {
        return ScriptedReply{onBattery ? "(000.0 000.0 230.0 025 50.0 26.0 30.0 10000001" : normalStatus, 0.1};
    };
    ASSERT_TRUE(rig.connect(ups));
    const fs::path db = rig.dir / "upsdata.db";
    const auto full = [&](bool isFull) {
        for (const char* table : {"metrics", "events"}) {
            const std::string name = std::string("full_") + table;
            execSql(db, (isFull ? "CREATE TRIGGER " + name + " BEFORE INSERT ON " + table +
                                      " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;"
                                : "DROP TRIGGER " + name + ";")
                            .c_str());
        }
    };
    full(true);
    onBattery = true;
    rig.runFor(6);
    onBattery = false;
    rig.runFor(6);
    EXPECT_EQ(rig.events(), std::vector<std::string>{});
    full(false);
    rig.runFor(4);
    EXPECT_EQ(rig.events(), (std::vector<std::string>{"狀態變化|市電中斷", "狀態變化|市電恢復"}));

    fs::remove(rig.dir / "settings.json");
    fs::create_directories(rig.dir / "settings.json/in the way");
    const auto notSaved = rig.controller->updateSettings([](store::AppSettings& s) { s.loadWarningPercent = 70; });
    ASSERT_TRUE(notSaved.has_value());
    EXPECT_TRUE(notSaved->starts_with(kSaveFailedPrefix + (rig.dir / "settings.json").string())) << *notSaved;
    EXPECT_EQ(rig.controller->settings().loadWarningPercent, 70) << "applied all the same";
    fs::remove_all(rig.dir / "settings.json");
    EXPECT_EQ(rig.controller->updateSettings([](store::AppSettings& s) { s.loadWarningPercent = 71; }), std::nullopt);
}

// The retention the settings page writes reaches the history's pruning:
// rows past it go, in the background, and the rest stay.
TEST(StoredFilesTest, TheRetentionSettingDrivesThePruning)
{
    Rig rig(/*autoStart=*/false);
    rig.historyOptions.pruneSettle = std::chrono::milliseconds(0);
    const fs::path db = rig.dir / "upsdata.db";
    const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    ASSERT_TRUE(store::DataLogger::open(db, {.upkeepInBackground = false}));
    std::string insert = "INSERT INTO metrics (timestamp, input_voltage) VALUES ";
    for (int i = 0; i < 960; ++i) {  // twenty days, a row every half hour
        insert += (i ? ", ('" : "('") +
                  store::HistoryTime::format(now - std::chrono::days(20) + std::chrono::minutes(30 * i)) + "', 230)";
    }
    execSql(db, insert.c_str());
    rig.start();
    store::DataLogger* history = rig.controller->dataLogger();
    ASSERT_NE(history, nullptr);
    const auto oldest = [&] {
        auto rows = history->queryMetrics(now - std::chrono::days(30), now);
        return rows && !rows->empty() ? rows->front().timestamp : store::TimePoint{};
    };
    const auto waitFor = [](const std::function<bool()>& done) {
        for (int i = 0; i < 1000 && !done(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    };
    // The default of 90 days keeps all of them.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(oldest(), now - std::chrono::days(20));

    rig.controller->updateSettings([](store::AppSettings& s) { s.historyRawRetentionDays = 5; });
    EXPECT_TRUE(waitFor([&] { return oldest() >= now - std::chrono::days(5) - std::chrono::minutes(30); }))
        << store::HistoryTime::format(oldest());
    EXPECT_GT(oldest(), now - std::chrono::days(6));
}

// The settings hold a password from the start (in the file) or from a
// change: the process is then kept out of core dumps.
TEST(StoredFilesTest, APasswordHeldIsAnnounced)
{
    struct Case {
        const char* name;
        std::string passwordInFile;
        std::string passwordEntered;
        int announced;
    };
    const Case cases[] = {
        {"none", "", "", 0},
        {"in the file", "app-password", "", 2},
        {"entered", "", "app-password", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(/*autoStart=*/false);
        store::AppSettings onDisk;
        onDisk.smtpPassword = c.passwordInFile;
        ASSERT_TRUE(onDisk.save(rig.dir / "settings.json"));
        int announced = 0;
        rig.passwordHeld = [&] { ++announced; };
        rig.start();
        rig.controller->updateSettings([&](store::AppSettings& s) {
            if (!c.passwordEntered.empty()) {
                s.smtpPassword = c.passwordEntered;
            }
        });
        EXPECT_EQ(announced, c.announced);
    }
}

// What fails out of the user's sight leaves a line on standard error (the
// journal under a service): the history database not opening, a save
// failing, and the device not reopening after a reset.
TEST(StoredFilesTest, FailuresLeaveALineInTheLog)
{
    struct Line {
        platform::log::Level level;
        std::string text;
    };
    std::vector<Line> lines;
    platform::log::setSink([&](platform::log::Level level, const std::string& line) { lines.push_back({level, line}); });
    const auto logged = [&](platform::log::Level level, const std::string& part) {
        return std::ranges::any_of(lines, [&](const Line& l) {
            return l.level == level && l.text.find(part) != std::string::npos;
        });
    };

    Rig rig(/*autoStart=*/false);
    fs::create_directories(rig.dir / "upsdata.db/in the way");
    fs::create_directories(rig.dir / "settings.json/in the way");
    rig.start();
    rig.controller->updateSettings([](store::AppSettings& s) { s.loadWarningPercent = 70; });
    EXPECT_TRUE(logged(platform::log::Level::error, "history: " + (rig.dir / "upsdata.db").string()));
    EXPECT_TRUE(logged(platform::log::Level::error, "files: " + kSaveFailedPrefix + (rig.dir / "settings.json").string()));

    UpsScript ups;
    ups.status = [] { return ScriptedReply{"NAK", 0.1}; };
    rig.attach(ups);
    rig.runFor(4.05);
    ASSERT_EQ(rig.transports.size(), 1u);
    rig.transports[0]->connectFailure = transport::CypressUsbHidError::openFailed(-4);
    rig.runFor(8);
    platform::log::setSink({});
    EXPECT_TRUE(logged(platform::log::Level::warning, "connection: the UPS did not reopen after a reset: "));
}

}  // namespace
}  // namespace orvane::controller
