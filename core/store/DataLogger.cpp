#include "store/DataLogger.h"

#include "store/AtomicFile.h"
#include "store/HistoryUpkeep.h"
#include "store/Sqlite.h"
#include "store/SummarySql.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <utility>

namespace orvane::store {

namespace {

using namespace sqlite;

constexpr const char* schemaSql =
    "CREATE TABLE IF NOT EXISTS metrics (\n"
    "    timestamp TEXT NOT NULL,\n"
    "    input_voltage REAL,\n"
    "    output_voltage REAL,\n"
    "    load_percent INTEGER,\n"
    "    frequency REAL,\n"
    "    battery_voltage REAL,\n"
    "    temperature REAL,\n"
    "    battery_charge REAL\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_metrics_timestamp ON metrics (timestamp);\n"
    "CREATE TABLE IF NOT EXISTS events (\n"
    "    timestamp TEXT NOT NULL,\n"
    "    category TEXT NOT NULL,\n"
    "    message TEXT NOT NULL\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_events_timestamp ON events (timestamp);\n"
    "CREATE TABLE IF NOT EXISTS self_test_runs (\n"
    "    start_time TEXT NOT NULL,\n"
    "    end_time TEXT NOT NULL\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_self_test_runs_start ON self_test_runs (start_time);\n";

// The file's form, in its header's user version: 0 before the summaries
// and while their hours counted every row as it came, 1 since an hour
// leaves out the minute still open, 2 since a row keeps the charge the
// UPS's side reports.
constexpr int openMinuteVersion = 1;
constexpr int chargeVersion = 2;
constexpr int currentVersion = chargeVersion;

constexpr const char* insertMetricSql =
    "INSERT INTO metrics\n"
    "    (timestamp, input_voltage, output_voltage, load_percent, frequency, battery_voltage, temperature,\n"
    "     battery_charge)\n"
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* insertEventSql = "INSERT INTO events (timestamp, category, message) VALUES (?, ?, ?)";
constexpr const char* insertSelfTestRunSql = "INSERT INTO self_test_runs (start_time, end_time) VALUES (?, ?)";

constexpr const char* queryMetricsSql =
    "SELECT timestamp, input_voltage, output_voltage, load_percent, frequency, battery_voltage, temperature,\n"
    "    battery_charge\n"
    "FROM metrics\n"
    "WHERE timestamp >= ? AND timestamp <= ?\n"
    "ORDER BY timestamp ASC";
constexpr const char* queryEventsSql =
    "SELECT timestamp, category, message\n"
    "FROM events\n"
    "WHERE timestamp >= ? AND timestamp <= ?\n"
    "ORDER BY timestamp DESC\n"
    "LIMIT ?";
constexpr const char* forEachEventSql =
    "SELECT timestamp, category, message\n"
    "FROM events\n"
    "WHERE timestamp >= ? AND timestamp <= ?\n"
    "ORDER BY timestamp ASC";
constexpr const char* querySelfTestRunsSql =
    "SELECT start_time, end_time\n"
    "FROM self_test_runs\n"
    "WHERE start_time >= ? AND start_time <= ?\n"
    "ORDER BY start_time DESC";

void bindOptional(sqlite3_stmt* stmt, int index, const std::optional<double>& value)
{
    if (value) {
        sqlite3_bind_double(stmt, index, *value);
    } else {
        sqlite3_bind_null(stmt, index);
    }
}

// Prepares `sql`, binds the two bounds (and the limit as the third
// parameter when given), and hands every row that `readRow` can read to
// `visit`. Stepping stops at the first result other than a row; an error
// there is not reported, as if the rows ended there.
template <class ReadRow, class Visit>
std::expected<void, DataLoggerError> visitRange(sqlite3* db, const char* sql, TimePoint from, TimePoint to,
                                                std::optional<int32_t> limit, ReadRow readRow, Visit&& visit)
{
    Statement stmt;
    if (auto prepared = prepare(db, sql, stmt); !prepared) {
        return std::unexpected(prepared.error());
    }
    sqlite3_stmt* s = stmt.get();
    bindTime(s, 1, from);
    bindTime(s, 2, to);
    if (limit) {
        sqlite3_bind_int(s, 3, *limit);
    }
    while (sqlite3_step(s) == SQLITE_ROW) {
        if (auto record = readRow(s)) {
            visit(std::move(*record));
        }
    }
    return {};
}

template <class Record, class ReadRow>
std::expected<std::vector<Record>, DataLoggerError> queryRange(sqlite3* db, const char* sql, TimePoint from,
                                                               TimePoint to, std::optional<int32_t> limit,
                                                               size_t expectedRows, ReadRow readRow)
{
    std::vector<Record> rows;
    rows.reserve(expectedRows);
    auto visited = visitRange(db, sql, from, to, limit, readRow, [&rows](Record r) { rows.push_back(std::move(r)); });
    if (!visited) {
        return std::unexpected(visited.error());
    }
    return rows;
}

std::optional<MetricRecord> readMetricRow(sqlite3_stmt* s)
{
    auto time = columnTime(s, 0);
    if (!time) {
        return std::nullopt;
    }
    return MetricRecord{*time, columnDouble(s, 1), columnDouble(s, 2), columnInt(s, 3), columnDouble(s, 4),
                        columnDouble(s, 5), columnDouble(s, 6), columnDouble(s, 7)};
}

std::optional<EventRecord> readEventRow(sqlite3_stmt* s)
{
    auto time = columnTime(s, 0);
    if (!time) {
        return std::nullopt;
    }
    return EventRecord{*time, columnString(s, 1), columnString(s, 2)};
}

// Gives a file of an earlier form the charge column in its metrics and,
// when it has summaries, the charge's four in each, and drops the
// summaries' triggers for the schema to make anew with every column.
std::expected<void, DataLoggerError> addChargeColumns(sqlite3* db, bool summarized)
{
    const auto hasColumn = [db](const char* table, const char* column) {
        Statement stmt;
        const std::string sql = std::string("SELECT 1 FROM pragma_table_info('") + table + "') WHERE name = '" + column + "'";
        return prepare(db, sql.c_str(), stmt) && sqlite3_step(stmt.get()) == SQLITE_ROW;
    };
    std::string sql;
    if (!hasColumn("metrics", "battery_charge")) {
        sql += "ALTER TABLE metrics ADD COLUMN battery_charge REAL;\n";
    }
    for (const char* table : {"metrics_by_minute", "metrics_by_hour"}) {
        if (summarized && !hasColumn(table, "battery_charge_n")) {
            const std::string alter = std::string("ALTER TABLE ") + table + " ADD COLUMN battery_charge_";
            sql += alter + "n INTEGER NOT NULL DEFAULT 0;\n" + alter + "sum REAL NOT NULL DEFAULT 0;\n" + alter +
                   "min REAL;\n" + alter + "max REAL;\n";
        }
    }
    sql += "DROP TRIGGER IF EXISTS metrics_summaries;\nDROP TRIGGER IF EXISTS metrics_hour_summaries;\n";
    return exec(db, sql.c_str());
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int digits(std::string_view s, size_t pos, size_t count)
{
    int value = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        value = value * 10 + (s[i] - '0');
    }
    return value;
}

}  // namespace

std::string DataLoggerError::description() const
{
    switch (kind) {
    case Kind::openFailed:
        return "無法開啟資料庫: " + message;
    case Kind::sqlFailed:
    case Kind::damaged:
        return "SQL 執行失敗: " + message;
    }
    return message;
}

namespace HistoryTime {

std::string format(TimePoint t)
{
    using namespace std::chrono;
    const auto ms = floor<milliseconds>(t);
    const auto day = floor<days>(ms);
    const year_month_day date{day};
    const hh_mm_ss time{ms - day};
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return buffer;
}

std::optional<TimePoint> parse(std::string_view s)
{
    using namespace std::chrono;
    static constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd.dddZ";
    if (s.size() != shape.size()) {
        return std::nullopt;
    }
    for (size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 'd' ? !isDigit(s[i]) : s[i] != shape[i]) {
            return std::nullopt;
        }
    }
    const year_month_day date{year{digits(s, 0, 4)}, month{static_cast<unsigned>(digits(s, 5, 2))},
                              day{static_cast<unsigned>(digits(s, 8, 2))}};
    const int hour = digits(s, 11, 2);
    const int minute = digits(s, 14, 2);
    const int second = digits(s, 17, 2);
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    return TimePoint{sys_days{date} + hours{hour} + minutes{minute} + seconds{second} + milliseconds{digits(s, 20, 3)}};
}

}  // namespace HistoryTime

std::expected<std::unique_ptr<DataLogger>, DataLoggerError> DataLogger::open(const std::filesystem::path& dbPath)
{
    return open(dbPath, Options{});
}

std::expected<std::unique_ptr<DataLogger>, DataLoggerError> DataLogger::open(const std::filesystem::path& dbPath,
                                                                            Options options)
{
    const auto dir = dbPath.parent_path();
    if (!dir.empty()) {
        (void)createPrivateDirectories(dir);
    }

    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db ? connectionMessage(db) : std::string(sqlite3_errstr(rc));
        sqlite3_close(db);
        return std::unexpected(DataLoggerError::openFailed(std::move(message)));
    }
    std::unique_ptr<DataLogger> logger(new DataLogger(db));

    // A new file gives the pages that pruning frees back to the file
    // system, a few at a time; the mode can only be chosen before the
    // first table exists. (An existing file would need a rewrite of the
    // whole file, seconds per hundred megabytes with every insert held
    // back meanwhile; it keeps its mode and reuses what it frees instead.)
    sqlite3_exec(db, "PRAGMA auto_vacuum = INCREMENTAL", nullptr, nullptr, nullptr);
    // Write-ahead logging: a power cut mid-write cannot damage committed rows,
    // and readers see the last commit without waiting for a writer. NORMAL
    // sync is crash-safe in this mode and keeps one insert well under a
    // millisecond. A file on a system that cannot do WAL keeps its journal.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    // Another process holding the file (a second instance, a backup tool)
    // or the upkeep's step makes us wait briefly instead of failing at once.
    sqlite3_busy_timeout(db, 2000);

    // One transaction: the rows that exist when the summaries appear are
    // exactly the rows left to the background build.
    // A file that is no database, or a damaged one, fails at the first
    // statement that reads it; read before anything else runs.
    const auto failure = [db](DataLoggerError error) {
        const int code = sqlite3_extended_errcode(db) & 0xff;
        return code == SQLITE_CORRUPT || code == SQLITE_NOTADB ? DataLoggerError::damaged(std::move(error.message))
                                                                : error;
    };
    if (auto begun = logger->exec("BEGIN IMMEDIATE"); !begun) {
        return std::unexpected(failure(begun.error()));
    }
    auto schema = logger->exec(schemaSql);
    bool summarized = false;
    if (schema) {
        Statement stmt;
        schema = prepare(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'metrics_by_minute'", stmt);
        summarized = schema && sqlite3_step(stmt.get()) == SQLITE_ROW;
    }
    int version = 0;
    if (schema) {
        Statement stmt;
        schema = prepare(db, "PRAGMA user_version", stmt);
        version = schema && sqlite3_step(stmt.get()) == SQLITE_ROW ? sqlite3_column_int(stmt.get(), 0) : 0;
    }
    if (schema && version < chargeVersion) {
        // The charge joins every table that keeps readings; the triggers,
        // which name every column, are made anew below.
        schema = addChargeColumns(db, summarized);
    }
    if (schema && summarized && version < openMinuteVersion) {
        // Summaries whose hours counted every row as it came: their
        // trigger gives way to the ones that leave the open minute out.
        schema = logger->exec("DROP TRIGGER IF EXISTS metrics_summaries");
        if (schema) {
            schema = logger->exec(summarysql::leaveOpenMinuteOutOfItsHour().c_str());
        }
    }
    if (schema) {
        schema = logger->exec(summarysql::schema().c_str());
    }
    if (schema && !summarized) {
        schema = logger->exec(
            "INSERT INTO summary_backfill (next_rowid, first_rowid, last_rowid)\n"
            "SELECT max(rowid), min(rowid), max(rowid) FROM metrics HAVING count(*) > 0");
    }
    if (schema && version < currentVersion) {
        schema = logger->exec(("PRAGMA user_version = " + std::to_string(currentVersion)).c_str());
    }
    if (schema) {
        schema = logger->exec("COMMIT");
    }
    if (!schema) {
        const DataLoggerError error = failure(schema.error());
        (void)logger->exec("ROLLBACK");
        return std::unexpected(error);
    }

    if (options.upkeepInBackground) {
        // Without its own connection the upkeep waits for the next start;
        // the logger works without it.
        if (auto upkeep = HistoryUpkeep::open(dbPath)) {
            logger->upkeep_ = std::make_unique<BackgroundUpkeep>(std::move(*upkeep), options.pruneSettle);
        }
    }
    return logger;
}

std::expected<std::unique_ptr<DataLogger>, DataLoggerError> DataLogger::openReadOnly(const std::filesystem::path& dbPath)
{
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db ? connectionMessage(db) : std::string(sqlite3_errstr(rc));
        sqlite3_close(db);
        return std::unexpected(DataLoggerError::openFailed(std::move(message)));
    }
    std::unique_ptr<DataLogger> logger(new DataLogger(db));
    logger->readOnly_ = true;
    // The writer's commits and checkpoints hold the file for moments.
    sqlite3_busy_timeout(db, 2000);

    // The form is read, not made: the tables the queries use must all be
    // there, and the form's number must be this build's. This is also the
    // first read, where a file that is no database or cannot be read fails.
    Statement stmt;
    if (auto prepared = prepare(db,
                                "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN\n"
                                "    ('metrics', 'events', 'self_test_runs', 'metrics_by_minute', 'metrics_by_hour',\n"
                                "     'summary_backfill')",
                                stmt);
        !prepared) {
        return std::unexpected(DataLoggerError::openFailed(prepared.error().message));
    }
    if (sqlite3_step(stmt.get()) != SQLITE_ROW) {
        return std::unexpected(DataLoggerError::openFailed(connectionMessage(db)));
    }
    const int tables = sqlite3_column_int(stmt.get(), 0);
    Statement versionStmt;
    int version = -1;
    if (prepare(db, "PRAGMA user_version", versionStmt) && sqlite3_step(versionStmt.get()) == SQLITE_ROW) {
        version = sqlite3_column_int(versionStmt.get(), 0);
    }
    if (tables != 6 || version != currentVersion) {
        return std::unexpected(DataLoggerError::openFailed(
            "not a history of the form this version reads (form " + std::to_string(version) + ", " +
            std::to_string(tables) + " of 6 tables)"));
    }
    return logger;
}

DataLogger::DataLogger(sqlite3* db) : db_(db) {}

std::uint64_t DataLogger::eventRevision() const
{
    if (!readOnly_) {
        return eventRevision_.load(std::memory_order_acquire);
    }
    // Events are never deleted, so the newest row number only grows.
    Statement stmt;
    if (!prepare(db_, "SELECT max(rowid) FROM events", stmt) || sqlite3_step(stmt.get()) != SQLITE_ROW) {
        return 0;
    }
    return static_cast<std::uint64_t>(sqlite3_column_int64(stmt.get(), 0));
}

namespace {
// What a read-only logger answers to a write.
DataLoggerError readOnlyRefusal() { return DataLoggerError::sqlFailed("the history is open read-only"); }
}  // namespace

DataLogger::~DataLogger()
{
    upkeep_.reset();  // its thread first: it may be mid-step
    sqlite3_finalize(insertMetric_);
    sqlite3_close_v2(db_);
}

std::expected<void, DataLoggerError> DataLogger::exec(const char* sql) { return sqlite::exec(db_, sql); }

std::expected<void, DataLoggerError> DataLogger::logMetric(const protocol::UpsStatus& status, TimePoint timestamp,
                                                           std::optional<double> batteryCharge)
{
    if (readOnly_) {
        return std::unexpected(readOnlyRefusal());
    }
    // Kept prepared: preparing it compiles the summaries' trigger too,
    // which would cost more than the insert itself, every 2 s for years.
    std::lock_guard lock(insertMetricMutex_);
    if (!insertMetric_) {
        ConnectionLock connection(db_);
        if (sqlite3_prepare_v3(db_, insertMetricSql, -1, SQLITE_PREPARE_PERSISTENT, &insertMetric_, nullptr) !=
            SQLITE_OK) {
            return std::unexpected(sqlFailed(db_));
        }
    }
    sqlite3_stmt* s = insertMetric_;
    bindTime(s, 1, timestamp);
    bindOptional(s, 2, status.inputVoltage);
    bindOptional(s, 3, status.outputVoltage);
    // The column is read back as a 32-bit load; a value beyond that range
    // is no load reading and is stored as absent, never wrapped.
    if (const auto load = status.outputCurrentPercent; load && std::in_range<int32_t>(*load)) {
        sqlite3_bind_int(s, 4, static_cast<int32_t>(*load));
    } else {
        sqlite3_bind_null(s, 4);
    }
    bindOptional(s, 5, status.inputFrequency);
    bindOptional(s, 6, status.batteryVoltage);
    bindOptional(s, 7, status.temperature);
    bindOptional(s, 8, batteryCharge);
    ConnectionLock connection(db_);
    std::expected<void, DataLoggerError> done;
    if (sqlite3_step(s) != SQLITE_DONE) {
        done = std::unexpected(sqlFailed(db_));
    }
    // Ends the statement's hold on the file; the bindings are all set anew next time.
    sqlite3_reset(s);
    return done;
}

std::expected<void, DataLoggerError> DataLogger::logEvent(std::string_view category, std::string_view message,
                                                          TimePoint timestamp)
{
    if (readOnly_) {
        return std::unexpected(readOnlyRefusal());
    }
    Statement stmt;
    if (auto prepared = prepare(db_, insertEventSql, stmt); !prepared) {
        return prepared;
    }
    bindTime(stmt.get(), 1, timestamp);
    bindText(stmt.get(), 2, category);
    bindText(stmt.get(), 3, message);
    auto done = stepDurably(stmt);
    if (done) {
        eventRevision_.fetch_add(1, std::memory_order_release);
    }
    return done;
}

std::expected<void, DataLoggerError> DataLogger::logSelfTestRun(TimePoint start, TimePoint end)
{
    if (readOnly_) {
        return std::unexpected(readOnlyRefusal());
    }
    Statement stmt;
    if (auto prepared = prepare(db_, insertSelfTestRunSql, stmt); !prepared) {
        return prepared;
    }
    bindTime(stmt.get(), 1, start);
    bindTime(stmt.get(), 2, end);
    return stepDurably(stmt);
}

std::expected<void, DataLoggerError> DataLogger::stepDurably(Statement& stmt)
{
    // The connection is held throughout, so no other thread's insert runs
    // under the stricter mode or this one under the cheaper; the mutex is
    // recursive, so the steps below take it again.
    ConnectionLock connection(db_);
    (void)exec("PRAGMA synchronous=FULL");
    auto done = stepToDone(db_, stmt);
    (void)exec("PRAGMA synchronous=NORMAL");
    return done;
}

std::expected<std::vector<MetricRecord>, DataLoggerError> DataLogger::queryMetrics(TimePoint from, TimePoint to) const
{
    // Rows come at most every 2 s outside self-tests: reserving for that
    // rate spares the copies of a growing vector on long ranges (pages that
    // are reserved but never filled cost nothing).
    size_t expected = 0;
    if (to > from) {
        const auto pairs = std::chrono::duration_cast<std::chrono::seconds>(to - from).count() / 2 + 16;
        expected = static_cast<size_t>(std::min<int64_t>(pairs, 4'000'000));
    }
    return queryRange<MetricRecord>(db_, queryMetricsSql, from, to, std::nullopt, expected, readMetricRow);
}

std::expected<void, DataLoggerError> DataLogger::forEachMetric(
    TimePoint from, TimePoint to, const std::function<void(const MetricRecord&)>& visit) const
{
    return visitRange(db_, queryMetricsSql, from, to, std::nullopt, readMetricRow, visit);
}

std::expected<std::vector<EventRecord>, DataLoggerError> DataLogger::queryEvents(TimePoint from, TimePoint to,
                                                                                 int32_t limit) const
{
    return queryRange<EventRecord>(db_, queryEventsSql, from, to, limit, 0, readEventRow);
}

std::expected<void, DataLoggerError> DataLogger::forEachEvent(TimePoint from, TimePoint to,
                                                              const std::function<void(const EventRecord&)>& visit) const
{
    return visitRange(db_, forEachEventSql, from, to, std::nullopt, readEventRow, visit);
}

std::expected<std::vector<SelfTestRun>, DataLoggerError> DataLogger::querySelfTestRuns(TimePoint from,
                                                                                       TimePoint to) const
{
    return queryRange<SelfTestRun>(db_, querySelfTestRunsSql, from, to, std::nullopt, 0,
                                   [](sqlite3_stmt* s) -> std::optional<SelfTestRun> {
                                       auto start = columnTime(s, 0);
                                       auto end = columnTime(s, 1);
                                       if (!start || !end) {
                                           return std::nullopt;
                                       }
                                       return SelfTestRun{*start, *end};
                                   });
}

std::expected<std::vector<EventRecord>, DataLoggerError> DataLogger::queryEventsWithMessages(
    TimePoint from, TimePoint to, std::string_view category, std::span<const std::string_view> messages) const
{
    std::vector<EventRecord> rows;
    if (messages.empty()) {
        return rows;
    }
    // Only the number of placeholders varies; every value is bound.
    std::string sql =
        "SELECT timestamp, category, message\n"
        "FROM events\n"
        "WHERE timestamp >= ? AND timestamp <= ? AND category = ? AND message IN (?";
    for (size_t i = 1; i < messages.size(); ++i) {
        sql += ", ?";
    }
    sql += ")\nORDER BY timestamp ASC";
    Statement stmt;
    if (auto prepared = prepare(db_, sql.c_str(), stmt); !prepared) {
        return std::unexpected(prepared.error());
    }
    sqlite3_stmt* s = stmt.get();
    bindTime(s, 1, from);
    bindTime(s, 2, to);
    bindText(s, 3, category);
    for (size_t i = 0; i < messages.size(); ++i) {
        bindText(s, static_cast<int>(i) + 4, messages[i]);
    }
    while (sqlite3_step(s) == SQLITE_ROW) {
        if (auto time = columnTime(s, 0)) {
            rows.push_back(EventRecord{*time, columnString(s, 1), columnString(s, 2)});
        }
    }
    return rows;
}


std::expected<void, DataLoggerError> DataLogger::forEachBucket(
    Resolution resolution, TimePoint from, TimePoint to, const std::function<void(const MetricBucket&)>& visit) const
{
    if (resolution == Resolution::raw) {
        return std::unexpected(DataLoggerError::sqlFailed("no summaries of raw rows"));
    }
    const TimePoint first = bucketStart(resolution, from);
    const TimePoint last = bucketStart(resolution, to);
    if (!summariesComplete()) {
        // The rows of the same spans, summed as they are read.
        std::optional<MetricBucket> current;
        auto read = forEachMetric(first, last + bucketWidth(resolution) - std::chrono::milliseconds(1),
                                  [&](const MetricRecord& row) {
                                      const TimePoint start = bucketStart(resolution, row.timestamp);
                                      if (current && current->start != start) {
                                          visit(*current);
                                          current.reset();
                                      }
                                      if (!current) {
                                          current = MetricBucket{start, resolution, {}};
                                      }
                                      current->stats.add(row);
                                  });
        if (read && current) {
            visit(*current);
        }
        return read;
    }
    Statement stmt;
    if (auto prepared = prepare(db_, summarysql::selectBuckets(resolution).c_str(), stmt); !prepared) {
        return prepared;
    }
    sqlite3_stmt* s = stmt.get();
    bindSeconds(s, 1, first);
    bindSeconds(s, 2, last);
    // An hour's stored row and its open minute come as two rows of one
    // bucket, one after the other.
    std::optional<MetricBucket> current;
    while (sqlite3_step(s) == SQLITE_ROW) {
        const TimePoint start{std::chrono::seconds(sqlite3_column_int64(s, 0))};
        if (current && current->start != start) {
            visit(*current);
            current.reset();
        }
        if (!current) {
            current = MetricBucket{start, resolution, {}};
        }
        for (std::size_t i = 0; i < metricCount; ++i) {
            const int column = 1 + static_cast<int>(i) * 4;
            ValueStats v;
            v.count = sqlite3_column_int64(s, column);
            v.sum = sqlite3_column_double(s, column + 1);
            v.min = v.count ? sqlite3_column_double(s, column + 2) : 0;
            v.max = v.count ? sqlite3_column_double(s, column + 3) : 0;
            current->stats.values[i].merge(v);
        }
    }
    if (current) {
        visit(*current);
    }
    return {};
}

std::expected<void, DataLoggerError> DataLogger::addSpanStats(Resolution resolution, TimePoint x, TimePoint y,
                                                              MetricStats& stats) const
{
    using std::chrono::milliseconds;
    if (x >= y) {
        return {};
    }
    if (resolution == Resolution::raw) {
        return forEachMetric(x, y - milliseconds(1), [&stats](const MetricRecord& row) { stats.add(row); });
    }
    const Resolution finer = resolution == Resolution::hour ? Resolution::minute : Resolution::raw;
    const auto width = bucketWidth(resolution);
    TimePoint wholeFrom = bucketStart(resolution, x);
    if (wholeFrom < x) {
        wholeFrom += width;
    }
    const TimePoint wholeTo = bucketStart(resolution, y);
    if (wholeFrom >= wholeTo) {
        return addSpanStats(finer, x, y, stats);
    }
    auto whole = forEachBucket(resolution, wholeFrom, wholeTo - width,
                               [&stats](const MetricBucket& bucket) { stats.merge(bucket.stats); });
    if (!whole) {
        return whole;
    }
    if (auto head = addSpanStats(finer, x, wholeFrom, stats); !head) {
        return head;
    }
    return addSpanStats(finer, wholeTo, y, stats);
}

std::expected<MetricStats, DataLoggerError> DataLogger::summarize(TimePoint from, TimePoint to) const
{
    using std::chrono::milliseconds;
    // Stored times are whole milliseconds: [from, to] is [a, b) in them.
    const TimePoint a = std::chrono::floor<milliseconds>(from);
    const TimePoint b = std::chrono::floor<milliseconds>(to) + milliseconds(1);
    MetricStats stats;
    auto added = addSpanStats(summariesComplete() ? Resolution::hour : Resolution::raw, a, b, stats);
    if (!added) {
        return std::unexpected(added.error());
    }
    return stats;
}

std::optional<double> DataLogger::summaryBuildProgress() const
{
    if (summariesComplete_.load(std::memory_order_acquire)) {
        return std::nullopt;
    }
    Statement stmt;
    if (!prepare(db_, "SELECT next_rowid, first_rowid, last_rowid FROM summary_backfill LIMIT 1", stmt)) {
        return 0.0;  // unknown: not complete as far as we can tell
    }
    sqlite3_stmt* s = stmt.get();
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) {
        summariesComplete_.store(true, std::memory_order_release);
        return std::nullopt;
    }
    if (rc != SQLITE_ROW) {
        return 0.0;
    }
    const double next = static_cast<double>(sqlite3_column_int64(s, 0));
    const double first = static_cast<double>(sqlite3_column_int64(s, 1));
    const double last = static_cast<double>(sqlite3_column_int64(s, 2));
    return std::clamp((last - next) / std::max(last - first + 1, 1.0), 0.0, 1.0);
}

void DataLogger::setRawRetention(std::optional<std::chrono::days> days)
{
    if (upkeep_) {
        upkeep_->setRawRetention(days);
    }
}

std::filesystem::path DataLogger::path() const
{
    const char* name = sqlite3_db_filename(db_, "main");
    return name ? std::filesystem::path(name) : std::filesystem::path();
}

std::optional<uint64_t> DataLogger::fileBytes(const std::filesystem::path& dbPath)
{
    std::error_code ec;
    const uint64_t main = std::filesystem::file_size(dbPath, ec);
    if (ec) {
        return std::nullopt;
    }
    // The log is absent between checkpoints on some systems: that is no failure.
    const uint64_t log = std::filesystem::file_size(dbPath.string() + "-wal", ec);
    return main + (ec ? 0 : log);
}

}  // namespace orvane::store
