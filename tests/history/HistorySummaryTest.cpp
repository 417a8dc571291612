// The per-minute and per-hour summaries against the rows they summarize,
// their build for a database that had rows before them, and retention.

#include "store/DataLogger.h"
#include "store/HistoryUpkeep.h"
#include "support/TempDir.h"
#include "HistoryFiles.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

using namespace orvane::store;
using namespace std::chrono;
namespace fs = std::filesystem;
using orvane::test::openLogger;
using orvane::test::TempDir;
using orvane::test::utc;

namespace {

// Europe's clocks went forward at 01:00 UTC that day, America's at 07:00 UTC
// on March 10th; the summaries are in UTC and must not notice either.
constexpr year_month_day dstEurope = 2024y / March / 31;

// Opens a separate SQLite connection for each call, so every statement here reaches the file the
// way another process's writes would, outside the logger's own connection. sqlite3_exec runs every
// statement in the string in turn, which lets one call carry a whole schema script.
void exec(const fs::path& db, const std::string& sql)
{
    sqlite3* conn = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &conn), SQLITE_OK);
    char* err = nullptr;
    const int rc = sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, &err);
    // The message is copied before sqlite3_free because err points into memory SQLite owns; the
    // connection is closed before the assertion, since a failing ASSERT returns from this helper
    // at once.
    const std::string message = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(conn);
    ASSERT_EQ(rc, SQLITE_OK) << message;
}

int64_t count(const fs::path& db, const std::string& sql)
{
    sqlite3* conn = nullptr;
    EXPECT_EQ(sqlite3_open(db.c_str(), &conn), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(conn, sql.c_str(), -1, &stmt, nullptr);
    const int64_t n = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    sqlite3_close(conn);
    return n;
}

// The history as the application wrote it before the summaries existed.
void createUnsummarizedDatabase(const fs::path& db)
{
    // Only the three base tables and their timestamp indexes are made, with no summary tables and
    // no battery_charge column. The logger must then treat the file as holding rows that are not
    // yet summarized.
    exec(db,
         "CREATE TABLE metrics (timestamp TEXT NOT NULL, input_voltage REAL, output_voltage REAL, "
         "load_percent INTEGER, frequency REAL, battery_voltage REAL, temperature REAL);"
         "CREATE INDEX idx_metrics_timestamp ON metrics (timestamp);"
         "CREATE TABLE events (timestamp TEXT NOT NULL, category TEXT NOT NULL, message TEXT NOT NULL);"
         "CREATE INDEX idx_events_timestamp ON events (timestamp);"
         "CREATE TABLE self_test_runs (start_time TEXT NOT NULL, end_time TEXT NOT NULL);"
         "CREATE INDEX idx_self_test_runs_start ON self_test_runs (start_time);");
}

// A row with values that sum exactly in any order (quarters), so that
// sums can be compared for equality.
orvane::protocol::UpsStatus status(int i)
{
    // Every value is a multiple of 0.125, so it is exact in a double. For example, status(1) gives
    // 221.75 V in, 229.5 V out, load 13, 50.25 Hz, 26.875 V battery and 30.5 degrees. The load is
    // always set, and insertRows relies on that when it dereferences it.
    orvane::protocol::UpsStatus s;
    s.inputVoltage = 220 + (i * 7 % 40) * 0.25;
    s.outputVoltage = 230 - (i % 5) * 0.5;
    s.outputCurrentPercent = i * 13 % 100;
    // Rows 0, 4, 8 and so on have no frequency, and rows with i % 11 == 3 have no temperature. The
    // per-metric counts therefore differ from the row count, and a summary that counted rows
    // instead of readings would not match.
    if (i % 4 != 0) {  // some rows lack a reading
        s.inputFrequency = 50 + (i % 3) * 0.25;
    }
    s.batteryVoltage = 27 - (i % 9) * 0.125;
    if (i % 11 != 3) {
        s.temperature = 30 + (i % 6) * 0.5;
    }
    return s;
}

// What the rows give, worked out here without the logger's arithmetic.
MetricStats fromRows(const std::vector<MetricRecord>& rows)
{
    // Builds the expected statistics independently. Each metric skips absent readings, keeps min
    // and max, sums, and counts. The load is an integer and is widened to double here.
    MetricStats stats;
    for (const auto& r : rows) {
        const std::optional<double> readings[] = {
            r.inputVoltage,  r.outputVoltage,  r.loadPercent ? std::optional<double>(*r.loadPercent) : std::nullopt,
            r.frequency,     r.batteryVoltage, r.temperature,  r.batteryCharge};
        // This checks only the length; the order of the array must also follow the metric indices,
        // because element i is added into stats.values[i].
        static_assert(sizeof readings / sizeof readings[0] == metricCount);
        for (std::size_t i = 0; i < metricCount; ++i) {
            if (!readings[i]) {
                continue;
            }
            ValueStats& v = stats.values[i];
            // The first reading of a metric sets both min and max, because count is still zero.
            // The starting value of min and max is never compared.
            v.min = v.count ? std::min(v.min, *readings[i]) : *readings[i];
            v.max = v.count ? std::max(v.max, *readings[i]) : *readings[i];
            v.sum += *readings[i];
            ++v.count;
        }
    }
    return stats;
}

// Every stored summary of `resolution` against the rows of its span, and
// every span holding rows has one.
void expectBucketsMatchRows(const DataLogger& logger, Resolution resolution, TimePoint from, TimePoint to)
{
    // Raw rows are grouped by bucketStart, and forEachBucket reports its own starts. Equal map
    // sizes mean no stored summary lacks rows and no span with rows lacks a summary. Two buckets
    // with the same start would collapse into one entry and fail that size check.
    auto rows = logger.queryMetrics(from, to);
    ASSERT_TRUE(rows);
    std::map<TimePoint, std::vector<MetricRecord>> bySpan;
    for (const auto& r : *rows) {
        bySpan[bucketStart(resolution, r.timestamp)].push_back(r);
    }
    std::map<TimePoint, MetricStats> buckets;
    ASSERT_TRUE(logger.forEachBucket(resolution, from, to, [&](const MetricBucket& b) {
        EXPECT_EQ(b.resolution, resolution);
        buckets[b.start] = b.stats;
    }));
    ASSERT_EQ(buckets.size(), bySpan.size());
    for (const auto& [start, spanRows] : bySpan) {
        SCOPED_TRACE(HistoryTime::format(start));
        // Exact equality holds only because of the quarter values from status(): any rounding
        // difference in the stored sums would fail here.
        EXPECT_EQ(buckets[start], fromRows(spanRows));
    }
}

// One statement inserting `n` rows of status(i), one every `step` from
// `start`, as another connection (or an older version of the application)
// would.
std::string insertRows(TimePoint start, int n, seconds step = seconds(2))
{
    // std::to_string prints six decimals, and 0.125 steps are exact at that precision, so 26.875
    // becomes "26.875000" and reads back unchanged. An absent reading becomes SQL NULL.
    const auto number = [](std::optional<double> v) { return v ? std::to_string(*v) : std::string("NULL"); };
    std::string sql = "INSERT INTO metrics (timestamp, input_voltage, output_voltage, load_percent, frequency, "
                      "battery_voltage, temperature) VALUES ";
    for (int i = 0; i < n; ++i) {
        const auto s = status(i);
        // Row i gets status(i) and a time step*i after start, formatted by HistoryTime::format,
        // the same text form the reader parses. Because battery_charge is never named, the
        // statement also fits the schema from createUnsummarizedDatabase.
        sql += (i ? ", ('" : "('") + HistoryTime::format(start + step * i) + "', " + number(s.inputVoltage) +
               ", " + number(s.outputVoltage) + ", " + std::to_string(*s.outputCurrentPercent) + ", " +
               number(s.inputFrequency) + ", " + number(s.batteryVoltage) + ", " + number(s.temperature) + ")";
    }
    return sql;
}

// Row k written always gets status(k), whatever its offset. Reordering the offsets therefore
// changes which reading lands at which time, and with it the minute that reading falls in.
struct Writes {
    TimePoint start;
    std::vector<int> seconds;  // offsets of the rows, in the order written
};

// Half-open and stepping by step: every(0, 300, 2) gives 150 offsets, 0 to 298. It gives an empty
// vector when from is not below to.
std::vector<int> every(int from, int to, int step)
{
    std::vector<int> v;
    for (int s = from; s < to; s += step) {
        v.push_back(s);
    }
    return v;
}

}  // namespace

TEST(HistorySummaryTest, SummariesEqualWhatTheRowsGive)
{
    // Offsets may be negative or reach past the last row, and {0, 0} makes from equal to to. This
    // exercises ranges with no rows at one or both edges.
    struct Range {
        int from;  // milliseconds from the case's start
        int to;
    };
    struct Case {
        const char* name;
        Writes writes;
        std::vector<Range> ranges;
    };
    const auto reversed = [](std::vector<int> v) {
        std::reverse(v.begin(), v.end());
        return v;
    };
    // every(0, 7200, 6) has 1200 offsets. Swapping elements 7 apart at i = 0, 7, 14 and so on
    // moves a row 42 s out of place in each group, and the loop stops at i = 1190, so the last
    // three stay put.
    std::vector<int> shuffled = every(0, 7200, 6);
    for (std::size_t i = 0; i + 7 < shuffled.size(); i += 7) {
        std::swap(shuffled[i], shuffled[i + 7]);
    }
    shuffled.push_back(9);  // a second row in the same millisecond
    std::vector<int> withGaps = every(0, 600, 2);  // ten minutes, then nothing for 95 minutes
    for (int s : every(6300, 9000, 5)) {
        withGaps.push_back(s);
    }
    // In the first case, 23:58:31.250 plus 88.75 s is exactly midnight. The range {88'750, 89'000}
    // is the quarter second after midnight, and it holds no row, since the rows fall at
    // 23:59:59.250 and 00:00:01.250. In the third case, 1'800'000 ms is 07:00:00, a multiple of 5
    // s, so the 2 ms range holds exactly one row.
    const std::vector<Case> cases = {
        {"across minutes, an hour and midnight",
         {utc(2024y / May / 1, 23, 58, 31, 250), every(0, 300, 2)},
         {{0, 300'000}, {29'000, 149'000}, {88'750, 89'000}, {0, 0}, {-1'000, 400'000}}},
        {"across the daylight-saving changes of Europe and America",
         {utc(dstEurope, 0, 0, 0), every(0, 3 * 3600, 7)},
         {{0, 3 * 3'600'000}, {1'234, 2 * 3'600'000 + 59'999}, {3'600'000, 3'600'000 + 59'999}}},
        {"America's change",
         {utc(2024y / March / 10, 6, 30, 0), every(0, 3600, 5)},
         {{0, 3'600'000}, {1'800'000 - 1, 1'800'000 + 1}}},
        {"gaps of minutes and of a whole hour",
         {utc(2024y / June / 2, 9, 55, 0), withGaps},
         {{0, 9'000'000}, {500'000, 6'400'000}, {700'000, 6'000'000}, {-3'600'000, 12'000'000}}},
        {"rows written newest first",
         {utc(2024y / July / 3, 11, 59, 0), reversed(every(0, 400, 2))},
         {{0, 400'000}, {30'001, 200'000}}},
        {"rows written out of order, some in the same millisecond",
         {utc(2024y / August / 4, 10, 30, 0, 999), shuffled},
         {{0, 7'200'000}, {1'799'001, 5'400'000}}},
    };
    // Each case gets its own directory and database, so no case sees another's rows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto logger = openLogger(dir.path() / "upsdata.db");
        ASSERT_TRUE(logger);
        int i = 0;
        // The reading comes from the write's position, not from its offset.
        for (int s : c.writes.seconds) {
            ASSERT_TRUE(logger->logMetric(status(i++), c.writes.start + seconds(s)));
        }
        // Two hours before to four hours after covers every row of every case; the longest,
        // withGaps, ends 8995 s after its start. The bucket checks therefore see all the rows.
        const TimePoint first = c.writes.start - hours(2);
        const TimePoint last = c.writes.start + hours(4);
        expectBucketsMatchRows(*logger, Resolution::minute, first, last);
        expectBucketsMatchRows(*logger, Resolution::hour, first, last);
        for (const Range& r : c.ranges) {
            const TimePoint from = c.writes.start + milliseconds(r.from);
            const TimePoint to = c.writes.start + milliseconds(r.to);
            SCOPED_TRACE(HistoryTime::format(from) + " ... " + HistoryTime::format(to));
            auto rows = logger->queryMetrics(from, to);
            ASSERT_TRUE(rows);
            // summarize may read at any resolution, but it must equal the rows queryMetrics
            // returns for the same range, so both readers have to agree on the edges. In the last
            // case, for example, 1'799'001 ms after 10:30:00.999 is exactly 11:00:00.000.
            auto summarized = logger->summarize(from, to);
            ASSERT_TRUE(summarized);
            EXPECT_EQ(*summarized, fromRows(*rows));
        }
    }
}

// This pins the boundary: exactly 24 h still reads raw rows, and one second more reads minutes. 7
// days reads minutes and 30 days reads hours; spans between 7 and 30 days are not checked.
TEST(HistorySummaryTest, LongerRangesAreReadAtCoarserResolutions)
{
    const std::pair<seconds, Resolution> cases[] = {
        {hours(1), Resolution::raw},        {hours(24), Resolution::raw},   {hours(24) + seconds(1), Resolution::minute},
        {days(7), Resolution::minute},      {days(30), Resolution::hour},   {days(365), Resolution::hour},
    };
    for (const auto& [span, expected] : cases) {
        SCOPED_TRACE(span.count());
        EXPECT_EQ(resolutionFor(span), expected);
    }
}

// Only the logger's row at 08:00:00 is written normally. The other rows are written directly, with
// no reading of their own asserted: whatever queryMetrics drops, the buckets must drop too.
TEST(HistorySummaryTest, RowsThatNoReaderReturnsAreNotCounted)
{
    TempDir dir;
    const fs::path db = dir.path() / "upsdata.db";
    auto logger = openLogger(db);
    ASSERT_TRUE(logger);
    const TimePoint t = utc(2024y / May / 1, 8, 0, 0);
    ASSERT_TRUE(logger->logMetric(status(1), t));
    // Written by other tools: times in other shapes or impossible dates,
    // text in a number column, a load beyond 32 bits, a fractional load.
    exec(db,
         "INSERT INTO metrics (timestamp, input_voltage) VALUES ('2024-05-01T08:00:05Z', 1);"
         "INSERT INTO metrics (timestamp, input_voltage) VALUES ('2024-02-30T08:00:05.000Z', 1);"
         "INSERT INTO metrics (timestamp, input_voltage) VALUES ('2024-05-01T24:00:05.000Z', 1);"
         "INSERT INTO metrics (timestamp, input_voltage, load_percent) VALUES ('2024-05-01T08:00:10.000Z', 'high', "
         "4294967296);"
         "INSERT INTO metrics (timestamp, load_percent) VALUES ('2024-05-01T08:00:20.000Z', 42.75);");
    // The window runs to 30 hours after 08:00, so even a reader that rolled the 24:00 time over
    // into the next day would keep it inside the range being compared.
    expectBucketsMatchRows(*logger, Resolution::minute, t - hours(1), t + hours(30));
    expectBucketsMatchRows(*logger, Resolution::hour, t - hours(1), t + hours(30));
}

// A database from before the summaries: they are built in steps, newest
// rows first, while new rows keep coming; until then the readers get the
// same answers from the rows.
TEST(HistorySummaryTest, AnExistingDatabaseGetsItsSummariesBuiltInSteps)
{
    // 3000 rows every 2 s from 22:30 span 100 minutes and cross midnight, so both minute and hour
    // summaries are needed on both days.
    TempDir dir;
    const fs::path db = dir.path() / "upsdata.db";
    createUnsummarizedDatabase(db);
    const TimePoint start = utc(2024y / May / 1, 22, 30, 0);
    exec(db, insertRows(start, 3000));

    auto logger = openLogger(db);
    ASSERT_TRUE(logger);
    // Progress is 0.0 before any step and becomes nullopt once the build is complete, so the
    // optional tells "not started" apart from "done".
    EXPECT_EQ(logger->summaryBuildProgress(), 0.0);
    const TimePoint from = start - hours(1);
    const TimePoint to = start + hours(3);
    auto expected = logger->queryMetrics(from, to);
    ASSERT_TRUE(expected);
    const MetricStats whole = fromRows(*expected);
    EXPECT_EQ(logger->summarize(from, to), whole);
    expectBucketsMatchRows(*logger, Resolution::hour, from, to);

    // The upkeep runs on its own handle to the same file, beside the open logger.
    auto upkeep = HistoryUpkeep::open(db);
    ASSERT_TRUE(upkeep);
    // Nothing is pruned while rows wait for their summaries.
    EXPECT_EQ((*upkeep)->pruneStep(start + days(400), days(1), 100000), 0);

    std::vector<double> progress;
    // Index i goes on from 3000, so the rows written during the build start at start + 6000 s,
    // just after the inserted ones, with fresh readings.
    int i = 3000;
    for (;;) {
        // Each step gives true while rows remain to be summarized; an error ends the test with its
        // description.
        auto more = (*upkeep)->buildSummariesStep(700);
        ASSERT_TRUE(more) << more.error().description();
        // A row written between steps is summarized once, by its insert.
        ASSERT_TRUE(logger->logMetric(status(i), start + seconds(2 * i)));
        ++i;
        if (!*more) {
            break;
        }
        progress.push_back(logger->summaryBuildProgress().value_or(-1));
    }
    // 700, 1400, 2100 and 2800 rows leave work for a fifth step, and that step returns false
    // without recording progress. The first value is then about 700/3000, roughly 0.23.
    EXPECT_EQ(progress.size(), 4u);  // 3000 rows, 700 a step
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_GT(progress.front(), 0.2);
    EXPECT_LT(progress.back(), 1.0);
    EXPECT_EQ(logger->summaryBuildProgress(), std::nullopt);
    // A step on a complete build does nothing and returns false, not an error.
    EXPECT_EQ((*upkeep)->buildSummariesStep(700), false);

    expectBucketsMatchRows(*logger, Resolution::minute, from, to);
    expectBucketsMatchRows(*logger, Resolution::hour, from, to);
    // This includes the five rows written between steps, all before start + 3 h.
    auto all = logger->queryMetrics(from, to);
    ASSERT_TRUE(all);
    EXPECT_EQ(logger->summarize(from, to), fromRows(*all));
}

// Files from earlier forms of the history and a restart while a minute is
// open: each level still gives what the rows give. The rows written since
// continue the minute the file's newest rows left open, and one of them is
// written late, into a minute already closed.
TEST(HistorySummaryTest, OlderFilesAndRestartsKeepTheSummariesEqualToTheRows)
{
    // The older rows end no later than start, and the new writes start at start, so they carry on
    // into the same minute.
    const TimePoint start = utc(2024y / May / 1, 10, 57, 31);
    const TimePoint before = start - seconds(200);  // 101 rows up to 10:57:29
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> create;
    };
    const Case cases[] = {
        {"summaries whose hours counted every row as it came",
         [&](const fs::path& db) {
             // The macro names the test support directory. The whole file is read into one string
             // and run as a single script.
             std::ifstream schema(ORVANE_TEST_SUPPORT_DIR "/history_v0_schema.sql");
             ASSERT_TRUE(schema);
             exec(db, std::string(std::istreambuf_iterator<char>(schema), {}));
             exec(db, insertRows(before, 101));  // summarized by that form's trigger
         }},
        {"summaries from before the charge was kept",
         [&](const fs::path& db) {
             std::ifstream schema(ORVANE_TEST_SUPPORT_DIR "/history_v1_schema.sql");
             ASSERT_TRUE(schema);
             exec(db, std::string(std::istreambuf_iterator<char>(schema), {}));
             exec(db, insertRows(before, 101));
         }},
        {"rows from before the summaries, the newest from a clock a day ahead",
         [&](const fs::path& db) {
             createUnsummarizedDatabase(db);
             exec(db, insertRows(before, 101));
             // One row a day ahead, newer than anything the test writes; the window below reaches
             // two days ahead to include it.
             exec(db, insertRows(start + days(1), 1));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path db = dir.path() / "upsdata.db";
        // The file is built in its earlier form before any logger opens it, so opening must bring
        // it up to date.
        c.create(db);
        auto logger = openLogger(db);
        ASSERT_TRUE(logger);
        // Every form must reach layout version 2 as the logger opens it.
        EXPECT_EQ(count(db, "PRAGMA user_version"), 2);
        auto upkeep = HistoryUpkeep::open(db);
        ASSERT_TRUE(upkeep);
        int i = 0;
        // The third argument fills the battery charge, 40 to 89, so the charge metric, which the
        // older forms lack, has readings to summarize.
        const auto write = [&](int second) {
            ASSERT_TRUE(logger->logMetric(status(i), start + seconds(second), 40.0 + i % 50));
            ++i;
            // The build goes on meanwhile, a few rows at a time.
            ASSERT_TRUE((*upkeep)->buildSummariesStep(30));
        };
        // 70 writes, from 10:57:31 to 10:59:49.
        for (int s : every(0, 140, 2)) {
            write(s);
        }
        // This lands at 10:55:51, in a minute that was already closed.
        write(-100);
        logger.reset();  // at 10:59:49, the minute open
        logger = openLogger(db);
        ASSERT_TRUE(logger);
        // 87 writes, from 10:59:52 to 11:04:10, after the restart and across the 11:00 hour
        // boundary.
        for (int s : every(141, 400, 3)) {
            write(s);
        }
        // About 158 steps of 30 rows are more than enough for the 101 or 102 older rows, so the
        // build has finished here.
        ASSERT_TRUE(logger->summariesComplete());

        const TimePoint first = before - hours(2);
        const TimePoint last = start + days(2);
        expectBucketsMatchRows(*logger, Resolution::minute, first, last);
        expectBucketsMatchRows(*logger, Resolution::hour, first, last);
        // The last range runs from 10:55:01 to 11:00:51, holding the late row, the restart and the
        // hour boundary.
        for (const auto& [from, to] : {std::pair{first, last}, std::pair{before, start + seconds(399)},
                                       std::pair{start - seconds(150), start + seconds(200)}}) {
            SCOPED_TRACE(HistoryTime::format(from) + " ... " + HistoryTime::format(to));
            auto rows = logger->queryMetrics(from, to);
            ASSERT_TRUE(rows);
            EXPECT_EQ(logger->summarize(from, to), fromRows(*rows));
        }
    }
}

// 14400 rows, one a minute, so the newest row is at end minus one minute, and each day has one
// event and one self-test at 03:00 and 04:00.
TEST(HistorySummaryTest, RetentionPrunesOnlyOldMetricRows)
{
    TempDir dir;
    const fs::path db = dir.path() / "upsdata.db";
    auto logger = openLogger(db);
    ASSERT_TRUE(logger);
    const TimePoint start = utc(2024y / May / 1, 0, 0, 0);
    // Ten days, a row a minute, an event and a self-test each day.
    exec(db, insertRows(start, 10 * 1440, minutes(1)));
    for (int d = 0; d < 10; ++d) {
        ASSERT_TRUE(logger->logEvent(EventCategory::statusChange, "市電中斷", start + days(d) + hours(3)));
        ASSERT_TRUE(logger->logSelfTestRun(start + days(d) + hours(4), start + days(d) + hours(4) + seconds(10)));
    }
    const TimePoint end = start + days(10);
    // These totals are taken before any pruning; they must survive it unchanged.
    auto before = logger->summarize(start, end);
    ASSERT_TRUE(before);
    const auto dayFour = logger->summarize(start + days(4), start + days(5) - milliseconds(1));
    ASSERT_TRUE(dayFour);
    // The summary tables are counted directly, so pruning is seen to leave them alone.
    const int64_t minuteRows = count(db, "SELECT count(*) FROM metrics_by_minute");
    const int64_t hourRows = count(db, "SELECT count(*) FROM metrics_by_hour");

    auto upkeep = HistoryUpkeep::open(db);
    ASSERT_TRUE(upkeep);
    struct Case {
        const char* name;
        TimePoint now;
        days keep;
        TimePoint oldestKept;
    };
    // The cases run in order on the same file, so each one sees what earlier cases pruned. The
    // cutoff is the earlier of now and the newest row, minus keep. In the first case that is end
    // minus 1 minute minus 7 days. In the third it is end minus 3 days minus 1 day, end minus 4
    // days.
    const Case cases[] = {
        {"a clock far ahead prunes from the newest row", end + days(365), days(7), end - minutes(1) - days(7)},
        {"keeping longer brings nothing back", end, days(9), end - minutes(1) - days(7)},
        {"from now when it is earlier than the newest row", end - days(3), days(1), end - days(4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int64_t pruned = 0;
        for (;;) {
            // Each step prunes at most 500 rows and returns how many it did; a step returning
            // fewer than 500 ends the loop.
            auto step = (*upkeep)->pruneStep(c.now, c.keep, 500);
            ASSERT_TRUE(step) << step.error().description();
            pruned += *step;
            if (*step < 500) {
                break;
            }
        }
        auto rows = logger->queryMetrics(start - days(1), end + days(1));
        ASSERT_TRUE(rows);
        // The newest row is never pruned, so the list is never empty.
        ASSERT_FALSE(rows->empty());
        EXPECT_EQ(rows->front().timestamp, c.oldestKept);
        EXPECT_EQ(rows->back().timestamp, end - minutes(1));

        // Everything else stays, and the readings of pruned days are still
        // there in their summaries.
        EXPECT_EQ(count(db, "SELECT count(*) FROM metrics_by_minute"), minuteRows);
        EXPECT_EQ(count(db, "SELECT count(*) FROM metrics_by_hour"), hourRows);
        auto events = logger->queryEvents(start, end, 100);
        ASSERT_TRUE(events);
        EXPECT_EQ(events->size(), 10u);
        auto runs = logger->querySelfTestRuns(start, end);
        ASSERT_TRUE(runs);
        EXPECT_EQ(runs->size(), 10u);
        EXPECT_EQ(logger->summarize(start, end), before);
        EXPECT_EQ(logger->summarize(start + days(4), start + days(5) - milliseconds(1)), dayFour);
    }
}

// A new file gives pruned space back; a file from before keeps its mode
// (changing it needs a rewrite of the whole file) and reuses the space.
TEST(HistorySummaryTest, PrunedSpaceIsGivenBackInNewFilesOnly)
{
    // The same rows and pruning run twice, once on a file the logger creates and once on a file
    // made beforehand.
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "an existing file" : "a new file");
        TempDir dir;
        const fs::path db = dir.path() / "upsdata.db";
        if (existing) {
            createUnsummarizedDatabase(db);
        }
        auto logger = openLogger(db);
        ASSERT_TRUE(logger);
        const TimePoint start = utc(2024y / May / 1, 0, 0, 0);
        // 40000 rows every 2 s cover about 22 hours, all before start + 1 day.
        exec(db, insertRows(start, 40000));
        // A truncating checkpoint moves the write-ahead log into the main file, so the main file's
        // size reflects the data.
        exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
        const auto full = fs::file_size(db);

        auto upkeep = HistoryUpkeep::open(db);
        ASSERT_TRUE(upkeep);
        // value_or(false) also ends the loop on an error.
        while ((*upkeep)->buildSummariesStep(10000).value_or(false)) {
        }
        // Keeping zero days from one day after start prunes until a step prunes nothing.
        while ((*upkeep)->pruneStep(start + days(1), days(0), 5000).value_or(0) > 0) {
        }
        int64_t freed = 0;
        for (;;) {
            // Reclaiming goes in steps of 64 until a step frees nothing; the new file must free
            // more than 100.
            auto step = (*upkeep)->reclaimStep(64);
            ASSERT_TRUE(step);
            freed += *step;
            if (*step == 0) {
                break;
            }
        }
        // A second checkpoint is needed so the file size reflects the reclaim.
        exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
        if (existing) {
            EXPECT_EQ(freed, 0);
            EXPECT_EQ(fs::file_size(db), full);
            EXPECT_GT(count(db, "PRAGMA freelist_count"), 0);
        } else {
            EXPECT_GT(freed, 100);
            EXPECT_LT(fs::file_size(db), full / 2);
            EXPECT_EQ(count(db, "PRAGMA freelist_count"), 0);
        }
    }
}

// The logger's own thread builds the summaries and, once told a
// retention, prunes; events stay.
TEST(HistorySummaryTest, TheBackgroundUpkeepBuildsAndPrunes)
{
    TempDir dir;
    const fs::path db = dir.path() / "upsdata.db";
    createUnsummarizedDatabase(db);
    // Flooring to milliseconds matches the stored precision, so the cutoff compared below lines up
    // with the stored timestamps.
    const TimePoint now = floor<milliseconds>(system_clock::now());  // as stored
    std::string insert = "INSERT INTO metrics (timestamp, input_voltage) VALUES ";
    // Rows every 2 minutes from 20 days ago: 14400 rows, the newest at now minus 2 minutes.
    for (int i = 0; i < 14400; ++i) {  // twenty days, up to two minutes ago
        insert += (i ? ", ('" : "('") + HistoryTime::format(now - days(20) + minutes(2 * i)) + "', 230)";
    }
    exec(db, insert);
    // The event is 19 days old, older than the retention set later, yet it must remain.
    exec(db, "INSERT INTO events VALUES ('" + HistoryTime::format(now - days(19)) + "', '狀態變化', '市電中斷')");

    // Unlike openLogger, this leaves the background upkeep at its default, so the logger's own
    // thread does the build and the pruning. pruneSettle is set to zero.
    auto opened = DataLogger::open(db, {.pruneSettle = milliseconds(0)});
    ASSERT_TRUE(opened);
    DataLogger& logger = **opened;
    // Polls every 10 ms, up to 3000 times (about 30 s), then gives the result of a final check.
    const auto waitFor = [](const std::function<bool()>& done) {
        for (int i = 0; i < 3000 && !done(); ++i) {
            std::this_thread::sleep_for(milliseconds(10));
        }
        return done();
    };
    ASSERT_TRUE(waitFor([&] { return logger.summariesComplete(); }));
    // Read from the hours alone: every row counted there, pruned or not.
    const auto countedByHours = [&] {
        int64_t n = 0;
        EXPECT_TRUE(logger.forEachBucket(Resolution::hour, now - days(21), now, [&n](const MetricBucket& b) {
            n += b.stats[Metric::inputVoltage].count;
        }));
        return n;
    };
    EXPECT_EQ(countedByHours(), 14400);

    // With the newest row at now minus 2 minutes, the cutoff is now minus 10 days minus 2 minutes;
    // that is why the wait below allows those 2 minutes.
    logger.setRawRetention(days(10));
    ASSERT_TRUE(waitFor([&] {
        auto oldest = logger.queryMetrics(now - days(30), now);
        return oldest && !oldest->empty() && oldest->front().timestamp >= now - days(10) - minutes(2);
    }));
    EXPECT_EQ(count(db, "SELECT count(*) FROM events"), 1);
    EXPECT_EQ(countedByHours(), 14400);
}
