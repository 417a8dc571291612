/*
 * Tests the SQLite-backed history store: the strict UTC timestamp text, the schema created on open
 * and kept on reopen, how metric, event and self-test rows round-trip and are selected by range,
 * how bad rows and failures surface, and how writer and read-only connections behave together.
 * Helper functions open a second raw sqlite3 connection to change or inspect the file behind the
 * logger's back, as another tool would. Each test works in its own TempDir, so no file carries
 * over between tests.
 */
#include "store/DataLogger.h"
#include "SyncCountingVfs.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

using namespace orvane::store;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

// Builds a UTC instant on 2024-05-01, so at(1, 0, 2, 7) is 01:00:02.007; every test's rows fall on
// that day, which lets the wide range at(0, 0, 0) to at(2, 0, 0) cover them all.
TimePoint at(int hour, int minute, int second, int ms = 0)
{
    // sys_days from the calendar literal is UTC midnight; the parts are added as plain durations.
    return TimePoint{sys_days{2024y / May / 1} + hours{hour} + minutes{minute} + seconds{second} + milliseconds{ms}};
}

using orvane::test::TempDir;

// Runs SQL on the file through a separate connection, as another tool would.
void rawExec(const fs::path& db, const std::string& sql)
{
    sqlite3* conn = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &conn), SQLITE_OK);
    char* err = nullptr;
    // sqlite3_exec may hand back an error text allocated by SQLite, which must be released with
    // sqlite3_free.
    const int rc = sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, &err);
    // The text is copied before it is freed so the assertion below can still print it.
    std::string message = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(conn);
    // Asserted only after the close, so the connection is released even when the SQL failed; an
    // ASSERT inside a helper ends only the helper, not the calling test.
    ASSERT_EQ(rc, SQLITE_OK) << message;
}

// Lists every schema object as "type:name", for example "table:metrics" or
// "trigger:metrics_summaries", so a whole schema can be compared before and after an open. It uses
// EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning void.
std::set<std::string> schemaObjects(const fs::path& db)
{
    sqlite3* conn = nullptr;
    EXPECT_EQ(sqlite3_open(db.c_str(), &conn), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(conn, "SELECT type || ':' || name FROM sqlite_master", -1, &stmt, nullptr);
    std::set<std::string> names;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        names.insert(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(conn);
    return names;
}

// On failure this records a non-fatal failure carrying the error text and returns nullptr, so each
// caller follows it with ASSERT_TRUE to stop.
std::unique_ptr<DataLogger> openOrFail(const fs::path& path)
{
    auto logger = DataLogger::open(path);
    EXPECT_TRUE(logger.has_value()) << (logger ? "" : logger.error().description());
    return logger ? std::move(*logger) : nullptr;
}

}  // namespace

// Formatting truncates to milliseconds rather than rounding, and parsing the formatted text gives
// back the same instant.
TEST(HistoryTimeTest, FormatsUtcWithMillisecondsAndDropsFinerParts)
{
    EXPECT_EQ(HistoryTime::format(at(8, 15, 30, 250)), "2024-05-01T08:15:30.250Z");
    // 999 extra microseconds still print as .250, because finer parts are dropped.
    EXPECT_EQ(HistoryTime::format(at(8, 15, 30, 250) + microseconds{999}), "2024-05-01T08:15:30.250Z");
    EXPECT_EQ(HistoryTime::format(TimePoint{}), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(HistoryTime::parse("2024-05-01T08:15:30.250Z"), at(8, 15, 30, 250));
}

// Only the exact shape YYYY-MM-DDTHH:MM:SS.mmmZ is accepted; each case breaks one rule: no
// fraction, two fraction digits, no Z, an offset, a space separator, month 13, 29 February in a
// non-leap year, hour 24, minute 60, trailing text, empty text, and a signed year.
TEST(HistoryTimeTest, RejectsEveryOtherShape)
{
    for (const char* text : {"2024-05-01T08:15:30Z", "2024-05-01T08:15:30.25Z", "2024-05-01T08:15:30.250",
                             "2024-05-01T08:15:30.250+00:00", "2024-05-01 08:15:30.250Z", "2024-13-01T08:15:30.250Z",
                             "2023-02-29T08:15:30.250Z", "2024-05-01T24:00:00.000Z", "2024-05-01T08:60:00.000Z",
                             "2024-05-01T08:15:30.250Zx", "", "+024-05-01T08:15:30.250Z"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(HistoryTime::parse(text), std::nullopt);
    }
}

// Opening creates the missing folders a and b, the file and the schema. A second open must leave
// the schema as it was and still find the row written by the first.
TEST(DataLoggerTest, CreatesFolderFileTablesAndIndexesAndReopeningChangesNothing)
{
    TempDir dir;
    const fs::path db = dir.path() / "a" / "b" / "upsdata.db";
    {
        auto logger = openOrFail(db);
        ASSERT_TRUE(logger);
        // One event is written so the reopen below can show the data survived closing.
        ASSERT_TRUE(logger->logEvent("狀態變化", "市電中斷", at(1, 0, 0)));
    }
    // The three tables of the history and, beside them, the summaries.
    const std::set<std::string> expected = {"table:metrics",          "index:idx_metrics_timestamp",
                                            "table:events",           "index:idx_events_timestamp",
                                            "table:self_test_runs",   "index:idx_self_test_runs_start",
                                            "table:metrics_by_minute", "table:metrics_by_hour",
                                            "table:summary_backfill", "trigger:metrics_summaries",
                                            "trigger:metrics_hour_summaries"};
    EXPECT_EQ(schemaObjects(db), expected);
    // Created for their owner only: the history is nobody else's business.
    for (const fs::path& folder : {dir.path() / "a", dir.path() / "a" / "b"}) {
        // owner_all is read, write and execute for the owner and nothing for group or others.
        EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder;
    }

    auto again = openOrFail(db);
    ASSERT_TRUE(again);
    EXPECT_EQ(schemaObjects(db), expected);
    auto events = again->queryEvents(at(0, 0, 0), at(2, 0, 0), 10);
    ASSERT_TRUE(events);
    EXPECT_EQ(*events, (std::vector<EventRecord>{{at(1, 0, 0), "狀態變化", "市電中斷"}}));
}

// Fields left empty in the status come back as nullopt rather than zero. The third argument of
// logMetric comes back as the record's last field.
TEST(DataLoggerTest, MetricRowsRoundTripIncludingAbsentValues)
{
    TempDir dir;
    auto logger = openOrFail(dir.path() / "upsdata.db");
    ASSERT_TRUE(logger);

    orvane::protocol::UpsStatus empty;
    orvane::protocol::UpsStatus full;
    full.inputVoltage = 230.5;
    full.inputFaultVoltage = 140.0;  // not stored
    full.outputVoltage = 229.0;
    full.outputCurrentPercent = 42;
    full.inputFrequency = 50.1;
    full.batteryVoltage = 27.3;
    full.temperature = 31.5;
    // Logged without the optional third argument, so that last field is absent as well.
    ASSERT_TRUE(logger->logMetric(empty, at(1, 0, 0, 1)));
    ASSERT_TRUE(logger->logMetric(full, at(1, 0, 2, 7), 87.0));

    auto rows = logger->queryMetrics(at(0, 0, 0), at(2, 0, 0));
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, (std::vector<MetricRecord>{
                         {at(1, 0, 0, 1), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                          std::nullopt, std::nullopt},
                         {at(1, 0, 2, 7), 230.5, 229.0, 42, 50.1, 27.3, 31.5, 87.0},
                     }));
}

// A load the 32-bit column cannot hold is stored as absent, never wrapped
// (5e9 wrapped is 705032704); so is one that another tool stored.
TEST(DataLoggerTest, LoadsBeyondTheColumnsRangeAreAbsent)
{
    TempDir dir;
    const fs::path db = dir.path() / "upsdata.db";
    auto logger = openOrFail(db);
    ASSERT_TRUE(logger);
    // The first two fall outside int32_t; the last two are its exact limits and must come back
    // unchanged.
    const int64_t loads[] = {5'000'000'000, -5'000'000'000, 2'147'483'647, -2'147'483'648};
    for (size_t i = 0; i < std::size(loads); ++i) {
        orvane::protocol::UpsStatus status;
        status.outputCurrentPercent = loads[i];
        ASSERT_TRUE(logger->logMetric(status, at(1, 0, static_cast<int>(i))));
    }
    // Written past the logger with a value of 2^32; its time 01:00:10 sorts after the four rows
    // above, so it is the fifth value read.
    rawExec(db, "INSERT INTO metrics (timestamp, load_percent) VALUES ('2024-05-01T01:00:10.000Z', 4294967296)");

    auto rows = logger->queryMetrics(at(0, 0, 0), at(2, 0, 0));
    ASSERT_TRUE(rows);
    std::vector<std::optional<int32_t>> read;
    for (const auto& row : *rows) {
        read.push_back(row.loadPercent);
    }
    EXPECT_EQ(read, (std::vector<std::optional<int32_t>>{std::nullopt, std::nullopt, 2'147'483'647, -2'147'483'648,
                                                         std::nullopt}));
}

// Both ends of a range are inclusive, so 10 to 30 yields the rows at 10, 20 and 30. Events come
// back newest first and cut to the limit. A range with no rows gives an empty list, not an error.
TEST(DataLoggerTest, RangesAreInclusiveAndOrdered)
{
    TempDir dir;
    auto logger = openOrFail(dir.path() / "upsdata.db");
    ASSERT_TRUE(logger);
    orvane::protocol::UpsStatus status;
    for (int s : {0, 10, 20, 30, 40}) {
        status.outputCurrentPercent = s;
        ASSERT_TRUE(logger->logMetric(status, at(1, 0, s)));
        ASSERT_TRUE(logger->logEvent("狀態變化", "e" + std::to_string(s), at(1, 0, s)));
    }

    auto metrics = logger->queryMetrics(at(1, 0, 10), at(1, 0, 30));
    ASSERT_TRUE(metrics);
    ASSERT_EQ(metrics->size(), 3u);
    EXPECT_EQ(metrics->front().timestamp, at(1, 0, 10));
    EXPECT_EQ(metrics->back().timestamp, at(1, 0, 30));
    // Handed over one at a time: the same rows in the same order.
    std::vector<orvane::store::MetricRecord> visited;
    // forEachMetric hands each row to the callback instead of building a vector; it must yield the
    // same rows in the same order.
    ASSERT_TRUE(logger->forEachMetric(at(1, 0, 10), at(1, 0, 30),
                                      [&](const orvane::store::MetricRecord& r) { visited.push_back(r); }));
    EXPECT_EQ(visited, *metrics);

    auto newest = logger->queryEvents(at(0, 0, 0), at(2, 0, 0), 3);
    ASSERT_TRUE(newest);
    std::vector<std::string> messages;
    for (const auto& e : *newest) {
        messages.push_back(e.message);
    }
    // A limit of 3 over five events keeps the newest three: e40, e30, e20.
    EXPECT_EQ(messages, (std::vector<std::string>{"e40", "e30", "e20"}));

    // Starts one second after the last event, so nothing matches.
    auto none = logger->queryEvents(at(1, 0, 41), at(2, 0, 0), 10);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

// A row whose stored time cannot be parsed is left out of the result while the query still
// succeeds; a self-test row counts only when both of its times parse.
TEST(DataLoggerTest, RowsWithUnreadableTimesAreSkipped)
{
    TempDir dir;
    const fs::path db = dir.path() / "upsdata.db";
    auto logger = openOrFail(db);
    ASSERT_TRUE(logger);
    ASSERT_TRUE(logger->logEvent("錯誤", "kept", at(1, 0, 0)));
    ASSERT_TRUE(logger->logMetric({}, at(1, 0, 0)));
    // Times without a fraction, or an end of 'yesterday', cannot be parsed by HistoryTime::parse,
    // so these rows are the ones expected to be skipped.
    rawExec(db,
            "INSERT INTO events VALUES ('2024-05-01T01:00:05Z', '錯誤', 'no fraction');"
            "INSERT INTO metrics (timestamp) VALUES ('2024-05-01T01:00:05Z');"
            "INSERT INTO self_test_runs VALUES ('2024-05-01T01:00:05.000Z', 'yesterday');"
            "INSERT INTO self_test_runs VALUES ('2024-05-01T01:00:06.000Z', '2024-05-01T01:00:16.000Z');");

    auto events = logger->queryEvents(at(0, 0, 0), at(2, 0, 0), 10);
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 1u);
    EXPECT_EQ(events->front().message, "kept");
    auto metrics = logger->queryMetrics(at(0, 0, 0), at(2, 0, 0));
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->size(), 1u);
    auto runs = logger->querySelfTestRuns(at(0, 0, 0), at(2, 0, 0));
    ASSERT_TRUE(runs);
    EXPECT_EQ(*runs, (std::vector<SelfTestRun>{{at(1, 0, 6), at(1, 0, 16)}}));
}

// Runs are chosen by start time only: the run that starts at 00:59:50 is left out although it ends
// inside the range, and the run that ends after the range is kept. The newest start comes first.
TEST(DataLoggerTest, SelfTestRunsAreSelectedByStartTimeNewestFirst)
{
    TempDir dir;
    auto logger = openOrFail(dir.path() / "upsdata.db");
    ASSERT_TRUE(logger);
    ASSERT_TRUE(logger->logSelfTestRun(at(0, 59, 50), at(1, 0, 5)));  // ends inside the range
    ASSERT_TRUE(logger->logSelfTestRun(at(1, 0, 0), at(1, 0, 10)));
    ASSERT_TRUE(logger->logSelfTestRun(at(1, 30, 0), at(2, 30, 0)));  // ends after it

    auto runs = logger->querySelfTestRuns(at(1, 0, 0), at(2, 0, 0));
    ASSERT_TRUE(runs);
    EXPECT_EQ(*runs, (std::vector<SelfTestRun>{{at(1, 30, 0), at(2, 30, 0)}, {at(1, 0, 0), at(1, 0, 10)}}));
}

TEST(DataLoggerTest, FailuresCarryTheirTexts)
{
    TempDir dir;
    {
        std::ofstream(dir.path() / "file") << "x";
    }
    // A regular file stands where a folder is needed, so the open fails; the error text is a fixed
    // prefix followed by SQLite's own message.
    auto blocked = DataLogger::open(dir.path() / "file" / "upsdata.db");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().kind, DataLoggerError::Kind::openFailed);
    EXPECT_EQ(blocked.error().description(), "無法開啟資料庫: unable to open database file");

    const fs::path db = dir.path() / "upsdata.db";
    auto logger = openOrFail(db);
    ASSERT_TRUE(logger);
    // Dropped through another connection; the logger's next statement runs against the changed
    // schema and fails with SQLite's text.
    rawExec(db, "DROP TABLE metrics;");
    auto failed = logger->logMetric({}, at(1, 0, 0));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().description(), "SQL 執行失敗: no such table: metrics");
    EXPECT_FALSE(logger->queryMetrics(at(0, 0, 0), at(2, 0, 0)));

    {
        // 4096 bytes of 'x' lack the SQLite file header, so the file is reported as damaged rather
        // than as failing to open.
        std::ofstream(dir.path() / "garbage.db") << std::string(4096, 'x');
    }
    auto notDatabase = DataLogger::open(dir.path() / "garbage.db");
    ASSERT_FALSE(notDatabase);
    EXPECT_EQ(notDatabase.error().kind, DataLoggerError::Kind::damaged);
    EXPECT_EQ(notDatabase.error().description(), "SQL 執行失敗: file is not a database");
}

// The controller thread writes while the interface thread reads; nothing may
// be lost and no call may fail with "database is locked".
TEST(DataLoggerTest, ConcurrentWritesAndReadsLoseNothing)
{
    TempDir dir;
    auto logger = openOrFail(dir.path() / "upsdata.db");
    ASSERT_TRUE(logger);
    constexpr int rowCount = 1500;
    std::atomic<bool> writing{true};
    std::atomic<int> readFailures{0};
    std::atomic<int> reads{0};
    // Written only by the reader thread and read only after join, which orders the two accesses.
    std::string lastReadError;

    // Reads run in a loop for as long as the main thread is still writing, so queries overlap the
    // inserts.
    std::thread reader([&] {
        while (writing.load()) {
            auto rows = logger->queryMetrics(at(0, 0, 0), at(23, 0, 0));
            auto events = logger->queryEvents(at(0, 0, 0), at(23, 0, 0), 20);
            if (!rows || !events) {
                ++readFailures;
                lastReadError = !rows ? rows.error().description() : events.error().description();
            }
            ++reads;
        }
    });

    int writeFailures = 0;
    std::string lastWriteError;
    orvane::protocol::UpsStatus status;
    for (int i = 0; i < rowCount; ++i) {
        status.outputCurrentPercent = i;
        // Rows are 2 s apart: the last one, i = 1499, lands at 01:49:58, inside the range read up
        // to 23:00.
        const TimePoint t = at(1, 0, 0) + milliseconds{i * 2000};
        // Elements of a braced list are evaluated left to right, so each metric is written before
        // its event.
        for (auto result : {logger->logMetric(status, t), logger->logEvent("狀態變化", std::to_string(i), t)}) {
            if (!result) {
                ++writeFailures;
                lastWriteError = result.error().description();
            }
        }
    }
    writing = false;
    reader.join();

    EXPECT_EQ(writeFailures, 0) << lastWriteError;
    EXPECT_EQ(readFailures.load(), 0) << lastReadError;
    // Shows that the reader ran at least once while writing was still in progress.
    EXPECT_GT(reads.load(), 0);
    auto rows = logger->queryMetrics(at(0, 0, 0), at(23, 0, 0));
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), static_cast<size_t>(rowCount));
    for (int i = 0; i < rowCount; ++i) {
        // Each load equals its index, which shows that no row was lost and that all came back in
        // time order.
        ASSERT_EQ((*rows)[static_cast<size_t>(i)].loadPercent, i);
    }
}

// Events and self-test runs are flushed to the disk by their own commit, so
// a power cut right after leaves them; metric rows are not, and the cheaper
// mode holds again after each durable insert.
TEST(DataLoggerTest, EventsAndSelfTestRunsAreFlushedWhenWrittenMetricsAreNot)
{
    TempDir dir;
    orvane::store::testing::SyncCountingVfs vfs;
    auto logger = DataLogger::open(dir.path() / "upsdata.db", {.upkeepInBackground = false});
    ASSERT_TRUE(logger) << logger.error().description();
    // This local name hides the helper at() for the rest of the test; the rows here use the
    // current time.
    const auto at = system_clock::now();
    orvane::protocol::UpsStatus status;
    status.inputVoltage = 230.0;
    ASSERT_TRUE((*logger)->logMetric(status, at));  // the first commit of a file may flush its header

    struct Case {
        const char* name;
        std::function<bool()> write;
        bool flushed;
    };
    const Case cases[] = {
        {"metric", [&] { return (*logger)->logMetric(status, at).has_value(); }, false},
        {"event", [&] { return (*logger)->logEvent("狀態變化", "市電中斷", at).has_value(); }, true},
        {"metric after an event", [&] { return (*logger)->logMetric(status, at).has_value(); }, false},
        {"self-test run", [&] { return (*logger)->logSelfTestRun(at, at + seconds(10)).has_value(); }, true},
        {"metric after a self-test run", [&] { return (*logger)->logMetric(status, at).has_value(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A write counts as flushed when the WAL sync count rose during it. The cases run in
        // order, so each "metric after" case checks that the durable mode did not stay on.
        const int before = vfs.walSyncs;
        ASSERT_TRUE(c.write());
        EXPECT_EQ(vfs.walSyncs > before, c.flushed);
    }
}

// The monitoring service writes the history while the desktop application
// reads it through a read-only logger of its own, a separate connection
// as another process would have.
TEST(DataLoggerTest, ReadOnlyReaderSeesTheWritersLaterCommitsAndNeverWrites)
{
    TempDir dir;
    const fs::path db = dir.path() / "upsdata.db";
    auto writer = openOrFail(db);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->logEvent(EventCategory::statusChange, "市電中斷", at(1, 0, 0)));
    // The -wal and -shm files show that the writer uses SQLite's write-ahead log, which a second
    // connection reads alongside it.
    ASSERT_TRUE(fs::exists(db.string() + "-wal"));
    ASSERT_TRUE(fs::exists(db.string() + "-shm"));

    auto opened = DataLogger::openReadOnly(db);
    ASSERT_TRUE(opened) << opened.error().description();
    auto& reader = **opened;
    EXPECT_TRUE(reader.readOnly());
    ASSERT_EQ(reader.queryEvents(at(0, 0, 0), at(2, 0, 0), 20)->size(), 1u);
    const auto before = reader.eventRevision();
    // Reading the revision twice with no write in between must give the same value.
    EXPECT_EQ(reader.eventRevision(), before) << "no new event, no new revision";

    // Commits made after the reader opened: the event log moves on and
    // the pages' range reads see them.
    orvane::protocol::UpsStatus status;
    status.inputVoltage = 230.0;
    ASSERT_TRUE(writer->logMetric(status, at(1, 0, 30)));
    // The revision moves only for events, so a metric commit leaves it alone.
    EXPECT_EQ(reader.eventRevision(), before) << "a metric row is no event";
    ASSERT_TRUE(writer->logEvent(EventCategory::statusChange, "市電恢復", at(1, 1, 0)));
    EXPECT_NE(reader.eventRevision(), before);
    const auto events = reader.queryEvents(at(0, 0, 0), at(2, 0, 0), 20);
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 2u);
    EXPECT_EQ(events->front().message, "市電恢復");
    const auto metrics = reader.queryMetrics(at(0, 0, 0), at(2, 0, 0));
    ASSERT_TRUE(metrics);
    ASSERT_EQ(metrics->size(), 1u);
    EXPECT_EQ(metrics->front().inputVoltage, 230.0);
    // Only checked to succeed on the read-only connection.
    const auto stats = reader.summarize(at(0, 0, 0), at(2, 0, 0));
    ASSERT_TRUE(stats);

    // Every write is refused, and the file keeps exactly the writer's rows.
    EXPECT_FALSE(reader.logEvent(EventCategory::error, "x", at(1, 2, 0)));
    EXPECT_FALSE(reader.logMetric(status, at(1, 2, 0)));
    EXPECT_FALSE(reader.logSelfTestRun(at(1, 2, 0), at(1, 3, 0)));
    // Nothing is returned to check; the writer's counts below show that no row was removed.
    reader.setRawRetention(days{1});
    EXPECT_EQ(writer->queryEvents(at(0, 0, 0), at(2, 0, 0), 20)->size(), 2u);
    EXPECT_EQ(writer->queryMetrics(at(0, 0, 0), at(2, 0, 0))->size(), 1u);
    // Empty, so the refused logSelfTestRun above left nothing behind.
    EXPECT_TRUE(writer->querySelfTestRuns(at(0, 0, 0), at(2, 0, 0))->empty());
}

// A read-only open must refuse any file that is not a complete history in this form: a missing
// file, a file that is no database, a user_version that differs from the logger's (0 or 7), a
// missing table, or some other program's database. Each is refused as openFailed and left
// unchanged.
TEST(DataLoggerTest, ReadOnlyOpenRefusesWhatIsNoHistoryOfThisForm)
{
    TempDir dir;
    {
        std::ofstream(dir.path() / "garbage.db") << std::string(4096, 'x');
    }
    const fs::path older = dir.path() / "older.db";
    // reset closes the logger at once, so the raw edit runs on a file no other connection has
    // open.
    openOrFail(older).reset();
    rawExec(older, "PRAGMA user_version = 0;");
    const fs::path newer = dir.path() / "newer.db";
    openOrFail(newer).reset();
    rawExec(newer, "PRAGMA user_version = 7;");
    const fs::path partial = dir.path() / "partial.db";
    openOrFail(partial).reset();
    rawExec(partial, "DROP TABLE events;");
    const fs::path empty = dir.path() / "empty.db";
    // sqlite3_open creates the file, so it holds one unrelated table and none of the history's
    // objects.
    rawExec(empty, "CREATE TABLE other (x);");

    const struct {
        const char* name;
        fs::path path;
    } cases[] = {
        {"missing file", dir.path() / "absent.db"},
        {"no database", dir.path() / "garbage.db"},
        {"older form", older},
        {"newer form", newer},
        {"a table missing", partial},
        {"another program's database", empty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The schema is read only for files that exist, since opening a missing path through
        // sqlite3_open would create it.
        const bool existed = fs::exists(c.path);
        const auto before = existed ? schemaObjects(c.path) : std::set<std::string>{};
        auto opened = DataLogger::openReadOnly(c.path);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().kind, DataLoggerError::Kind::openFailed);
        if (existed) {
            EXPECT_EQ(schemaObjects(c.path), before) << "nothing created or migrated";
        }
    }
    // Confirms that the refused open did not leave an empty file behind.
    EXPECT_FALSE(fs::exists(dir.path() / "absent.db")) << "a reader creates no file";
}
