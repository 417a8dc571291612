#pragma once

#include "protocol/UpsStatus.h"
#include "store/MetricSummary.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace orvane::store {

namespace sqlite {
class Statement;
}

class BackgroundUpkeep;

// One row of the metrics table. Absent values are SQL NULL.
struct MetricRecord {
    TimePoint timestamp;
    std::optional<double> inputVoltage;
    std::optional<double> outputVoltage;
    std::optional<int32_t> loadPercent;
    std::optional<double> frequency;
    std::optional<double> batteryVoltage;
    std::optional<double> temperature;
    // The charge in percent as the UPS's side reported it (a NUT server's
    // battery.charge); absent where only the voltage tells it.
    std::optional<double> batteryCharge;

    bool operator==(const MetricRecord&) const = default;
};

struct EventRecord {
    TimePoint timestamp;
    std::string category;
    std::string message;

    bool operator==(const EventRecord&) const = default;
};

struct SelfTestRun {
    TimePoint startTime;
    TimePoint endTime;

    bool operator==(const SelfTestRun&) const = default;
};

// The event categories as stored (Chinese, whatever the interface language).
namespace EventCategory {
inline constexpr std::string_view statusChange = "狀態變化";
inline constexpr std::string_view selfTest = "自我測試";
inline constexpr std::string_view manualOperation = "手動操作";
inline constexpr std::string_view error = "錯誤";
inline constexpr std::string_view autoShutdown = "自動關機";
inline constexpr std::string_view scheduledPower = "排程開關機";
inline constexpr std::string_view scheduledSelfTest = "排程自我測試";
}  // namespace EventCategory

struct DataLoggerError {
    // `damaged`: the file is no database or a damaged one (it opens only
    // once it is moved aside); its text is that of the failed statement.
    enum class Kind { openFailed, sqlFailed, damaged };
    Kind kind = Kind::sqlFailed;
    std::string message;  // SQLite's own text

    static DataLoggerError openFailed(std::string message) { return {Kind::openFailed, std::move(message)}; }
    static DataLoggerError sqlFailed(std::string message) { return {Kind::sqlFailed, std::move(message)}; }
    static DataLoggerError damaged(std::string message) { return {Kind::damaged, std::move(message)}; }

    std::string description() const;
    bool operator==(const DataLoggerError&) const = default;
};

// Times in the history are stored as text of one fixed width,
// "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC, so that text order is time order and
// range queries compare the texts directly.
namespace HistoryTime {
// Sub-millisecond parts are dropped (rounded towards the past).
std::string format(TimePoint t);
// Exactly the form above with a valid calendar date and time; anything else
// (no fraction digits, another zone, trailing text) is none.
std::optional<TimePoint> parse(std::string_view text);
}  // namespace HistoryTime

// The history database "upsdata.db": metrics, events and self-test runs,
// and beside them the per-minute and per-hour summaries of the metrics.
//
// The summaries (lowest, highest, sum and count of each reading per UTC
// minute and hour) are kept by triggers on the metrics table, so every
// row, whoever writes it, is summarized in the transaction that inserts it.
// A database that had rows before the summaries existed has them built in
// the background, newest rows first; until that is done, reads that would
// use them are answered from the rows instead. The metrics, events and
// self-test tables are never changed: the only rows ever deleted are metric
// rows older than the retention, once they are summarized.
//
// Thread safety: one logger may be used from any number of threads at once
// (the controller writes while the interface reads). The connection runs in
// SQLite's serialized mode and the file in write-ahead-log mode, so a crash or
// power cut in the middle of a write leaves the last committed state, and a
// long query interleaves with inserts instead of holding them back. The
// upkeep (building summaries, pruning, giving space back) runs on a thread
// and a connection of its own, in small transactions.
class DataLogger {
public:
    struct Options {
        // Off in tests that drive a HistoryUpkeep of their own.
        bool upkeepInBackground = true;
        // How long pruning waits after a retention is set or changed.
        std::chrono::steady_clock::duration pruneSettle = std::chrono::minutes(1);
    };

    // Creates missing parent folders, opens or creates the file and its
    // tables and indexes; an existing database keeps what it has and gains
    // the summary tables. A new file gives freed pages back to the file
    // system as it is pruned; an existing file keeps its mode (changing it
    // needs a rewrite of the whole file) and reuses the pages it frees.
    static std::expected<std::unique_ptr<DataLogger>, DataLoggerError> open(const std::filesystem::path& dbPath);
    static std::expected<std::unique_ptr<DataLogger>, DataLoggerError> open(const std::filesystem::path& dbPath,
                                                                           Options options);
    // A reader of a history that another process writes (the monitoring
    // service's): opens the existing file read-only, creates, migrates and
    // tidies nothing, and never writes (the logging calls fail at once).
    // It sees each commit of the writer as it is made. A missing or
    // unreadable file fails to open; so does a file that is not a history
    // of the form this build reads (older or newer). While the writer runs,
    // its write-ahead log and shared-memory index exist beside the file;
    // reading needs the file and the log readable, and the index at least
    // readable.
    static std::expected<std::unique_ptr<DataLogger>, DataLoggerError> openReadOnly(
        const std::filesystem::path& dbPath);
    bool readOnly() const { return readOnly_; }

    ~DataLogger();
    DataLogger(const DataLogger&) = delete;
    DataLogger& operator=(const DataLogger&) = delete;

    // Each insert is its own transaction; a failed insert adds no row.
    // Events and self-test runs are on the disk when their insert returns:
    // they record the outage itself, and a power cut must not take them
    // back. Metric rows take the cheaper commit of the write-ahead log: a
    // power cut may lose the last few seconds of them, a crash none.
    // `batteryCharge`: the charge the UPS's side reports with the status.
    std::expected<void, DataLoggerError> logMetric(const protocol::UpsStatus& status, TimePoint timestamp,
                                                   std::optional<double> batteryCharge = std::nullopt);
    std::expected<void, DataLoggerError> logEvent(std::string_view category, std::string_view message,
                                                  TimePoint timestamp);
    std::expected<void, DataLoggerError> logSelfTestRun(TimePoint start, TimePoint end);
    // Moves whenever an event is added: a reader that shows recent events
    // reads them again only once it moves. A writing logger counts the
    // events it wrote (no file access); a read-only one, whose events come
    // from another process, answers with the newest event's row number (a
    // small read). Any thread.
    std::uint64_t eventRevision() const;

    // Both bounds inclusive. Rows whose time does not read back are skipped;
    // an error while stepping ends the list early without failing.
    // Oldest first.
    std::expected<std::vector<MetricRecord>, DataLoggerError> queryMetrics(TimePoint from, TimePoint to) const;
    // The same rows handed to `visit` one at a time, for long ranges that
    // are reduced as they are read rather than held whole (30 days of rows
    // take over 100 MB as records). `visit` runs on the calling thread.
    std::expected<void, DataLoggerError> forEachMetric(TimePoint from, TimePoint to,
                                                       const std::function<void(const MetricRecord&)>& visit) const;
    // Newest first, at most `limit` rows.
    std::expected<std::vector<EventRecord>, DataLoggerError> queryEvents(TimePoint from, TimePoint to,
                                                                         int32_t limit) const;
    // Every event in the range, oldest first, handed to `visit` one at a
    // time on the calling thread (a year of events is exported without
    // holding it whole).
    std::expected<void, DataLoggerError> forEachEvent(TimePoint from, TimePoint to,
                                                      const std::function<void(const EventRecord&)>& visit) const;
    // Selected by start time, newest first.
    std::expected<std::vector<SelfTestRun>, DataLoggerError> querySelfTestRuns(TimePoint from, TimePoint to) const;
    // The events of `category` whose message is one of `messages`, oldest
    // first and without a limit: a few kinds of event picked out of years
    // of history (the outages the battery's runtime is learned from).
    std::expected<std::vector<EventRecord>, DataLoggerError> queryEventsWithMessages(
        TimePoint from, TimePoint to, std::string_view category, std::span<const std::string_view> messages) const;

    // The summaries of `resolution` (minute or hour) from the one holding
    // `from` to the one holding `to`, oldest first; each counts exactly the
    // readings of the rows in its span. While the summaries are still being
    // built they are computed from the rows.
    std::expected<void, DataLoggerError> forEachBucket(Resolution resolution, TimePoint from, TimePoint to,
                                                       const std::function<void(const MetricBucket&)>& visit) const;
    // The readings of every row in [from, to], both ends inclusive, as the
    // rows give them: whole hours and minutes from their summaries, the
    // ragged ends from the rows, so a span of any length costs a few
    // small reads. Minutes whose rows were pruned count by their summaries.
    std::expected<MetricStats, DataLoggerError> summarize(TimePoint from, TimePoint to) const;
    // How far the background build of the summaries has come, 0...1; none
    // when there is nothing left to build.
    std::optional<double> summaryBuildProgress() const;
    bool summariesComplete() const { return !summaryBuildProgress().has_value(); }

    // Keep metric rows for `days` before the newest one (or now, if that
    // is earlier), and prune older ones in the background, in small
    // batches. None (the default) keeps every row. Events, self-test runs
    // and summaries are never pruned.
    void setRawRetention(std::optional<std::chrono::days> days);

    // The database file's path; no file system access.
    std::filesystem::path path() const;
    // What the database at `dbPath` takes on disk, with its write-ahead
    // log, in bytes; none when the file cannot be read. Reads the file
    // system: call it off the interface thread.
    static std::optional<uint64_t> fileBytes(const std::filesystem::path& dbPath);

private:
    // Out of line: the upkeep's type is only complete there.
    explicit DataLogger(sqlite3* db);
    std::expected<void, DataLoggerError> exec(const char* sql);
    // Runs `stmt` to its end in a commit that is flushed to the disk.
    std::expected<void, DataLoggerError> stepDurably(sqlite::Statement& stmt);
    // Adds the readings of the rows in [x, y): the whole spans of
    // `resolution` from their summaries, the ends at the next finer one.
    std::expected<void, DataLoggerError> addSpanStats(Resolution resolution, TimePoint x, TimePoint y,
                                                      MetricStats& stats) const;

    sqlite3* db_ = nullptr;
    bool readOnly_ = false;
    // Once true, stays true: nothing ever makes the summaries incomplete again.
    mutable std::atomic<bool> summariesComplete_{false};
    std::atomic<std::uint64_t> eventRevision_{0};
    std::mutex insertMetricMutex_;
    // The metric insert, prepared once; guarded by insertMetricMutex_.
    sqlite3_stmt* insertMetric_ = nullptr;
    std::unique_ptr<BackgroundUpkeep> upkeep_;
};

}  // namespace orvane::store
