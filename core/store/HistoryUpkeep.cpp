/*
 * Runs the history database's maintenance in small steps on a SQLite connection of its own, each
 * write step inside a WriteTransaction that rolls back unless committed. HistoryUpkeep offers
 * three steps: summarizing rows backwards through the rowid window recorded in summary_backfill,
 * deleting metric rows older than the retention, and returning free pages with incremental vacuum.
 * BackgroundUpkeep's thread calls them in that order: summary batches until none wait, then
 * pruning passes once a retention is set, each complete pass followed by reclaiming until nothing
 * more is freed. Other threads touch only mutex_-guarded stopping_, retention_ and
 * retentionChanged_; failing_ is used on the worker thread alone.
 */
#include "store/HistoryUpkeep.h"

#include "store/Sqlite.h"
#include "store/SummarySql.h"

#include <algorithm>
#include <cstdio>

namespace orvane::store {

namespace {

using namespace sqlite;

// Rolls back unless committed: a failed step leaves the file as it was.
class WriteTransaction {
public:
    explicit WriteTransaction(sqlite3* db) : db_(db) {}
    // open_ is true only between a successful begin and a successful commit, so every early return
    // in between issues ROLLBACK here.
    ~WriteTransaction()
    {
        if (open_) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;

    std::expected<void, DataLoggerError> begin()
    {
        // IMMEDIATE takes the write lock at once, so a busy database fails here, after the busy
        // timeout, rather than midway through the step's writes.
        auto begun = exec(db_, "BEGIN IMMEDIATE");
        open_ = begun.has_value();
        return begun;
    }
    std::expected<void, DataLoggerError> commit()
    {
        auto committed = exec(db_, "COMMIT");
        // A failed COMMIT leaves open_ set, so the destructor still rolls back.
        open_ = !committed.has_value();
        return committed;
    }

private:
    sqlite3* db_;
    bool open_ = false;
};

// Work per step: rowids summarized, rows deleted, pages vacuumed; each caps how long one step
// holds the write lock.
constexpr int64_t buildBatchRows = 5000;
constexpr int64_t pruneBatchRows = 2000;
constexpr int64_t reclaimBatchPages = 256;
constexpr auto prunePeriod = std::chrono::hours(1);
constexpr auto retryDelay = std::chrono::minutes(1);

}  // namespace

std::expected<std::unique_ptr<HistoryUpkeep>, DataLoggerError> HistoryUpkeep::open(const std::filesystem::path& dbPath)
{
    sqlite3* db = nullptr;
    // No mutex: one thread uses it.
    const int rc = sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // sqlite3_open_v2 can return a handle even on failure; its message is more specific than
        // the bare code, and the handle must still be closed.
        std::string message = db ? connectionMessage(db) : std::string(sqlite3_errstr(rc));
        sqlite3_close(db);
        return std::unexpected(DataLoggerError::openFailed(std::move(message)));
    }
    std::unique_ptr<HistoryUpkeep> upkeep(new HistoryUpkeep(db));
    // The logger's inserts may hold the lock for a moment; so may a long
    // read's snapshot stop a step. Waiting is cheap here.
    sqlite3_busy_timeout(db, 5000);
    if (auto sync = exec(db, "PRAGMA synchronous=NORMAL"); !sync) {
        return std::unexpected(sync.error());
    }
    return upkeep;
}

HistoryUpkeep::~HistoryUpkeep() { sqlite3_close_v2(db_); }

// A NULL in column 0, as max() gives on an empty table, reads as 0 through sqlite3_column_int64.
std::expected<int64_t, DataLoggerError> HistoryUpkeep::queryNumber(const char* sql)
{
    Statement stmt;
    if (auto prepared = prepare(db_, sql, stmt); !prepared) {
        return std::unexpected(prepared.error());
    }
    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_ROW) {
        return sqlite3_column_int64(stmt.get(), 0);
    }
    if (rc == SQLITE_DONE) {
        return 0;
    }
    return std::unexpected(sqlFailed(db_));
}

std::expected<bool, DataLoggerError> HistoryUpkeep::buildSummariesStep(int64_t rows)
{
    // Looked at first without the write lock, which most starts never need.
    const auto waiting = queryNumber("SELECT count(*) FROM summary_backfill");
    if (!waiting) {
        return std::unexpected(waiting.error());
    }
    if (*waiting == 0) {
        return false;
    }
    WriteTransaction transaction(db_);
    if (auto begun = transaction.begin(); !begun) {
        return std::unexpected(begun.error());
    }
    int64_t next = 0;
    int64_t first = 0;
    {
        Statement stmt;
        if (auto prepared = prepare(db_, "SELECT next_rowid, first_rowid FROM summary_backfill LIMIT 1", stmt);
            !prepared) {
            return std::unexpected(prepared.error());
        }
        const int rc = sqlite3_step(stmt.get());
        // The count ran outside the transaction; the table may have been emptied before the lock
        // was taken.
        if (rc == SQLITE_DONE) {
            return false;
        }
        if (rc != SQLITE_ROW) {
            return std::unexpected(sqlFailed(db_));
        }
        next = sqlite3_column_int64(stmt.get(), 0);
        first = sqlite3_column_int64(stmt.get(), 1);
    }
    // Worked example with rows 5000, first 1: next 12000 gives low 7000, then 2000, then
    // max(-3000, 0) = 0, where more turns false. The floor first - 1 keeps the last window from
    // passing first_rowid; a rows of 0 or less still advances by 1.
    const int64_t low = std::max(next - std::max<int64_t>(rows, 1), first - 1);
    // Each statement gets ?1 = low and ?2 = next.
    for (const std::string& sql : summarysql::addRowsByRowid()) {
        Statement stmt;
        if (auto prepared = prepare(db_, sql.c_str(), stmt); !prepared) {
            return std::unexpected(prepared.error());
        }
        sqlite3_bind_int64(stmt.get(), 1, low);
        sqlite3_bind_int64(stmt.get(), 2, next);
        if (auto stepped = stepToDone(db_, stmt); !stepped) {
            return std::unexpected(stepped.error());
        }
    }
    const bool more = low > first - 1;
    Statement advance;
    // Progress is written in the same transaction as the summaries, so a rollback leaves both
    // unchanged and no window is summarized twice.
    const char* sql = more ? "UPDATE summary_backfill SET next_rowid = ?1" : "DELETE FROM summary_backfill";
    if (auto prepared = prepare(db_, sql, advance); !prepared) {
        return std::unexpected(prepared.error());
    }
    if (more) {
        sqlite3_bind_int64(advance.get(), 1, low);
    }
    if (auto stepped = stepToDone(db_, advance); !stepped) {
        return std::unexpected(stepped.error());
    }
    if (auto committed = transaction.commit(); !committed) {
        return std::unexpected(committed.error());
    }
    return more;
}

std::expected<int64_t, DataLoggerError> HistoryUpkeep::pruneStep(TimePoint now, std::chrono::days keep, int64_t rows)
{
    // Rows not yet summarized would take their minutes with them.
    const auto waiting = queryNumber("SELECT count(*) FROM summary_backfill");
    if (!waiting) {
        return std::unexpected(waiting.error());
    }
    if (*waiting > 0) {
        return 0;
    }
    // An empty table leaves newest at now.
    TimePoint newest = now;
    {
        Statement stmt;
        if (auto prepared = prepare(db_, "SELECT max(timestamp) FROM metrics", stmt); !prepared) {
            return std::unexpected(prepared.error());
        }
        if (sqlite3_step(stmt.get()) == SQLITE_ROW) {
            newest = std::min(now, columnTime(stmt.get(), 0).value_or(now));
        }
    }
    Statement stmt;
    // The LIMIT sits in a subquery because plain SQLite builds do not accept DELETE ... LIMIT. The
    // single statement commits on its own.
    if (auto prepared = prepare(db_,
                                "DELETE FROM metrics WHERE rowid IN\n"
                                "    (SELECT rowid FROM metrics WHERE timestamp < ?1 ORDER BY timestamp LIMIT ?2)",
                                stmt);
        !prepared) {
        return std::unexpected(prepared.error());
    }
    // Example: keep 30 days, newest row two days old: rows older than 32 days before now go.
    bindTime(stmt.get(), 1, newest - keep);
    sqlite3_bind_int64(stmt.get(), 2, std::max<int64_t>(rows, 1));
    if (auto stepped = stepToDone(db_, stmt); !stepped) {
        return std::unexpected(stepped.error());
    }
    // The caller compares this count with the batch size to tell when a pass is done.
    return sqlite3_changes64(db_);
}

std::expected<int64_t, DataLoggerError> HistoryUpkeep::reclaimStep(int64_t pages)
{
    // 2 is incremental; a file made before it keeps 0 and reuses its pages.
    const auto mode = queryNumber("PRAGMA auto_vacuum");
    if (!mode) {
        return std::unexpected(mode.error());
    }
    if (*mode != 2) {
        return 0;
    }
    const auto before = queryNumber("PRAGMA freelist_count");
    if (!before) {
        return std::unexpected(before.error());
    }
    if (*before == 0) {
        return 0;
    }
    // Clamped to 1 because incremental_vacuum with 0 or a negative count clears the whole freelist
    // in one step.
    const std::string sql = "PRAGMA incremental_vacuum(" + std::to_string(std::max<int64_t>(pages, 1)) + ")";
    if (auto vacuumed = exec(db_, sql.c_str()); !vacuumed) {
        return std::unexpected(vacuumed.error());
    }
    const auto after = queryNumber("PRAGMA freelist_count");
    if (!after) {
        return std::unexpected(after.error());
    }
    // Pages actually released; 0 ends the reclaim loop in run.
    return *before - *after;
}

BackgroundUpkeep::BackgroundUpkeep(std::unique_ptr<HistoryUpkeep> upkeep, std::chrono::steady_clock::duration settle)
    : upkeep_(std::move(upkeep)), settle_(settle)
{
    // thread_ is the last member, so everything run reads is initialized before the thread starts.
    thread_ = std::thread([this] { run(); });
}

BackgroundUpkeep::~BackgroundUpkeep()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so run cannot miss it between checking and waiting.
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void BackgroundUpkeep::setRawRetention(std::optional<std::chrono::days> days)
{
    {
        std::lock_guard lock(mutex_);
        // An unchanged value leaves the schedule alone and wakes nobody.
        if (retention_ == days) {
            return;
        }
        retention_ = days;
        retentionChanged_ = true;
    }
    wake_.notify_all();
}

bool BackgroundUpkeep::pause(std::chrono::steady_clock::duration delay)
{
    std::unique_lock lock(mutex_);
    // The predicate ignores retention changes, so only stopping ends a pause early.
    wake_.wait_for(lock, delay, [this] { return stopping_; });
    return !stopping_;
}

bool BackgroundUpkeep::succeeded(const DataLoggerError* error)
{
    if (!error) {
        failing_ = false;
        return true;
    }
    // Logs only on the change into failing; a success resets it, so a step that keeps failing
    // prints once.
    if (!failing_) {
        std::fprintf(stderr, "orvane-ups-monitor: history upkeep: %s\n", error->description().c_str());
    }
    failing_ = true;
    return false;
}

void BackgroundUpkeep::run()
{
    using Steady = std::chrono::steady_clock;
    // As long again as the step took: the upkeep never takes more than half a core.
    const auto breather = [](Steady::time_point start) {
        return std::max<Steady::duration>(Steady::now() - start, std::chrono::milliseconds(1));
    };

    for (;;) {
        const auto start = Steady::now();
        const auto more = upkeep_->buildSummariesStep(buildBatchRows);
        // A build failure retries the build after retryDelay; pruning never starts before the
        // build finishes.
        if (!succeeded(more ? nullptr : &more.error())) {
            if (!pause(retryDelay)) {
                return;
            }
            continue;
        }
        if (!*more) {
            break;
        }
        if (!pause(breather(start))) {
            return;
        }
    }

    // No pass is due until a retention change brings nextPass forward.
    Steady::time_point nextPass = Steady::time_point::max();
    for (;;) {
        std::optional<std::chrono::days> keep;
        {
            std::unique_lock lock(mutex_);
            for (;;) {
                if (stopping_) {
                    return;
                }
                if (retentionChanged_) {
                    retentionChanged_ = false;
                    // min keeps an earlier deadline: a change never delays a pass already due
                    // sooner.
                    nextPass = std::min(nextPass, Steady::now() + settle_);
                }
                if (retention_ && Steady::now() >= nextPass) {
                    break;
                }
                if (retention_) {
                    wake_.wait_until(lock, nextPass);
                } else {
                    // Without a retention the thread sleeps until setRawRetention or the
                    // destructor notifies.
                    wake_.wait(lock);
                }
            }
            // Copied under the lock so the whole pass uses one value even if the retention changes
            // meanwhile.
            keep = retention_;
        }
        // Scheduled from the pass's start; a failure below replaces it with retryDelay.
        nextPass = Steady::now() + prunePeriod;
        bool passComplete = false;
        while (!passComplete) {
            const auto stepStart = Steady::now();
            const auto pruned = upkeep_->pruneStep(std::chrono::system_clock::now(), *keep, pruneBatchRows);
            if (!succeeded(pruned ? nullptr : &pruned.error())) {
                nextPass = Steady::now() + retryDelay;
                break;
            }
            // A short batch means no older rows were left: 2000 deleted continues, 1500 ends the
            // pass.
            passComplete = *pruned < pruneBatchRows;
            if (!pause(breather(stepStart))) {
                return;
            }
        }
        // Runs only after a complete pass, and stops at the first failure or the first step that
        // frees no page.
        for (bool freed = passComplete; freed;) {
            const auto stepStart = Steady::now();
            const auto reclaimed = upkeep_->reclaimStep(reclaimBatchPages);
            freed = succeeded(reclaimed ? nullptr : &reclaimed.error()) && *reclaimed > 0;
            if (!pause(breather(stepStart))) {
                return;
            }
        }
    }
}

}  // namespace orvane::store
