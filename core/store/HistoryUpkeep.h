#pragma once

#include "store/DataLogger.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

struct sqlite3;

namespace orvane::store {

// The history's upkeep, one small transaction per step, on a connection of
// its own so that a step never joins a transaction of the logger's
// connection: building the summaries of rows written before they existed,
// pruning metric rows past the retention, and giving freed pages back.
// Each step holds the write lock for a few milliseconds; the controller's
// inserts wait for it (they never fail for it).
//
// Thread safety: one thread at a time. Open it on a file that
// DataLogger::open has prepared.
class HistoryUpkeep {
public:
    static std::expected<std::unique_ptr<HistoryUpkeep>, DataLoggerError> open(const std::filesystem::path& dbPath);
    ~HistoryUpkeep();
    HistoryUpkeep(const HistoryUpkeep&) = delete;
    HistoryUpkeep& operator=(const HistoryUpkeep&) = delete;

    // Summarizes up to `rows` rowids of the rows still waiting, newest
    // first. True while some are left.
    std::expected<bool, DataLoggerError> buildSummariesStep(int64_t rows);

    // Deletes up to `rows` of the oldest metric rows written more than
    // `keep` before the newest row, or before `now` if that is earlier (a
    // clock set far ahead must not empty the table). Nothing is pruned
    // before every row is summarized. Returns how many went.
    std::expected<int64_t, DataLoggerError> pruneStep(TimePoint now, std::chrono::days keep, int64_t rows);

    // Gives up to `pages` free pages back to the file system, in a file
    // that was created for it (incremental auto-vacuum). Returns how many.
    std::expected<int64_t, DataLoggerError> reclaimStep(int64_t pages);

private:
    explicit HistoryUpkeep(sqlite3* db) : db_(db) {}
    // The first column of the first row as a number; 0 without a row.
    std::expected<int64_t, DataLoggerError> queryNumber(const char* sql);

    sqlite3* db_;
};

// Runs a HistoryUpkeep on a thread of its own: the summaries' build first
// (steps alternated with pauses as long as the step, so it takes at most
// half a core), then, once a retention is set, a pruning pass after a pause and
// every hour, each followed by giving the freed space back. A failing step
// is retried a minute later; its first failure goes to standard error.
//
// Thread safety: setRawRetention from any thread. Destruction stops the
// thread after the step under way.
class BackgroundUpkeep {
public:
    // The first pruning pass after a retention is set or changed waits
    // `settle`, so that it never competes with the application's start.
    BackgroundUpkeep(std::unique_ptr<HistoryUpkeep> upkeep, std::chrono::steady_clock::duration settle);
    ~BackgroundUpkeep();
    BackgroundUpkeep(const BackgroundUpkeep&) = delete;
    BackgroundUpkeep& operator=(const BackgroundUpkeep&) = delete;

    void setRawRetention(std::optional<std::chrono::days> days);

private:
    void run();
    // Waits up to `delay`; false when stopping.
    bool pause(std::chrono::steady_clock::duration delay);
    // Notes a step's outcome (no error: success); false on failure.
    bool succeeded(const DataLoggerError* error);

    std::unique_ptr<HistoryUpkeep> upkeep_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::chrono::steady_clock::duration settle_;
    std::optional<std::chrono::days> retention_;
    bool retentionChanged_ = false;
    bool failing_ = false;
    std::thread thread_;
};

}  // namespace orvane::store
