// The history at the scale of years: builds a database of N days at one
// row per 2 s (365 unless --days N), then prints for every chart range the
// time to read its data raw (every row, as charts did before the
// summaries) and through the summaries the chart now uses, the cost of an
// insert with its summary upkeep beside a plain one, and the file sizes.
//
//   history_scale_bench [--days N] [--dir PATH] [--keep]
//
// The last line reads "30 days: raw X ms, summary Y ms, ratio Z" (with
// fewer than 30 days, the longest range the database holds).

#include "store/DataLogger.h"
#include "store/HistoryCsv.h"
#include "store/OutageReport.h"
#include "store/HistoryUpkeep.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <utility>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

using namespace orvane::store;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

double msSince(steady_clock::time_point start) { return duration<double, std::milli>(steady_clock::now() - start).count(); }

double megabytes(const fs::path& file)
{
    std::error_code ec;
    const auto wal = fs::file_size(file.string() + "-wal", ec);
    return static_cast<double>(fs::file_size(file) + (ec ? 0 : wal)) / 1e6;
}

bool exec(sqlite3* db, const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql, error ? error : "?");
        sqlite3_free(error);
        return false;
    }
    return true;
}

// The rows as the application writes them, in transactions of a day, on a
// plain file (no summaries yet: an existing user's history).
bool fillRows(const fs::path& file, TimePoint start, int64_t rows)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
        return false;
    }
    bool ok = exec(db,
                   "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                   "CREATE TABLE metrics (timestamp TEXT NOT NULL, input_voltage REAL, output_voltage REAL, "
                   "load_percent INTEGER, frequency REAL, battery_voltage REAL, temperature REAL);"
                   "CREATE INDEX idx_metrics_timestamp ON metrics (timestamp);");
    sqlite3_stmt* insert = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO metrics VALUES (?, ?, ?, ?, ?, ?, ?)", -1, &insert, nullptr) ==
                   SQLITE_OK;
    for (int64_t i = 0; ok && i < rows; ++i) {
        if (i % 43200 == 0) {
            ok = (i == 0 || exec(db, "COMMIT")) && exec(db, "BEGIN");
        }
        const std::string time = HistoryTime::format(start + seconds(2 * i));
        sqlite3_bind_text(insert, 1, time.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 2, 220 + static_cast<double>(i % 97) * 0.1);
        sqlite3_bind_double(insert, 3, 230 - static_cast<double>(i % 13) * 0.1);
        sqlite3_bind_int(insert, 4, static_cast<int>(20 + i % 30));
        sqlite3_bind_double(insert, 5, 50 + static_cast<double>(i % 5) * 0.1);
        sqlite3_bind_double(insert, 6, 27 - static_cast<double>(i % 11) * 0.05);
        sqlite3_bind_double(insert, 7, 30 + static_cast<double>(i % 7) * 0.5);
        ok = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
    }
    ok = ok && exec(db, "COMMIT") && exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return ok;
}

// The best of three: the figures a warm page cache gives, as a user
// switching ranges sees.
template <class F>
double bestOfThree(F&& run)
{
    double best = 1e300;
    for (int i = 0; i < 3; ++i) {
        const auto start = steady_clock::now();
        run();
        best = std::min(best, msSince(start));
    }
    return best;
}

orvane::protocol::UpsStatus sample(int i)
{
    orvane::protocol::UpsStatus s;
    s.inputVoltage = 220 + i % 10;
    s.outputVoltage = 230;
    s.outputCurrentPercent = 25;
    s.inputFrequency = 50;
    s.batteryVoltage = 27;
    s.temperature = 30;
    return s;
}

// The thread's processor time in microseconds: what an insert costs the
// machine, unlike the wall clock unmoved by other work beside the bench.
double cpuMicros()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

struct InsertCost {
    double wallMicros = 0;
    double cpuMicros = 0;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The insert of every poll, logMetric with its own transaction, timed
// with the summaries' triggers and without them on the same connection and
// file: rounds alternate between the two so that other work on the
// machine falls on both alike, and each figure is the median of its
// rounds. The triggers are dropped through a second connection and put
// back from their own stored text. The rows written without them lie
// after every range read below.
std::optional<std::pair<InsertCost, InsertCost>> insertCosts(DataLogger& logger, const fs::path& file, TimePoint from)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return std::nullopt;
    }
    std::string create;
    std::string drop;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'metrics'", -1,
                           &s, nullptr) == SQLITE_OK) {
        while (sqlite3_step(s) == SQLITE_ROW) {
            drop += "DROP TRIGGER " + std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))) + ";";
            create += std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 1))) + ";";
        }
    }
    sqlite3_finalize(s);
    constexpr int rounds = 15;
    constexpr int perRound = 200;
    std::vector<double> wall[2], cpu[2];
    int written = 0;
    bool ok = !create.empty();
    for (int round = 0; ok && round < rounds; ++round) {
        for (int summarized = 0; ok && summarized < 2; ++summarized) {
            ok = exec(db, summarized ? create.c_str() : drop.c_str());
            // The first insert after the change compiles the statement anew.
            ok = ok && logger.logMetric(sample(written), from + seconds(2 * written)).has_value();
            ++written;
            const auto start = steady_clock::now();
            const double cpuStart = cpuMicros();
            for (int i = 0; ok && i < perRound; ++i, ++written) {
                ok = logger.logMetric(sample(written), from + seconds(2 * written)).has_value();
            }
            cpu[summarized].push_back((cpuMicros() - cpuStart) / perRound);
            wall[summarized].push_back(msSince(start) * 1000 / perRound);
        }
    }
    sqlite3_close(db);
    if (!ok) {
        return std::nullopt;
    }
    return std::pair{InsertCost{median(wall[0]), median(cpu[0])}, InsertCost{median(wall[1]), median(cpu[1])}};
}

}  // namespace

int main(int argc, char** argv)
{
    int dayCount = 365;
    fs::path dir = fs::temp_directory_path() / "orvane-history-scale-bench";
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--days" && i + 1 < argc) {
            dayCount = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (arg == "--keep") {
            keep = true;
        } else {
            std::fprintf(stderr, "usage: %s [--days N] [--dir PATH] [--keep]\n", argv[0]);
            return 2;
        }
    }
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path file = dir / "upsdata.db";
    const int64_t rows = int64_t{dayCount} * 43200;
    const TimePoint end = floor<seconds>(system_clock::now());
    const TimePoint start = end - seconds(2 * rows);

    auto t = steady_clock::now();
    if (!fillRows(file, start, rows)) {
        std::fprintf(stderr, "could not build the database\n");
        return 1;
    }
    const double rawMb = megabytes(file);
    std::printf("%d days, %lld rows written in %.1f s: %.1f MB (%.1f bytes a row)\n", dayCount,
                static_cast<long long>(rows), msSince(t) / 1000, rawMb, rawMb * 1e6 / static_cast<double>(rows));

    // The summaries of an existing history, built as the background does,
    // here without its pauses.
    auto opened = DataLogger::open(file, {.upkeepInBackground = false});
    auto upkeep = HistoryUpkeep::open(file);
    if (!opened || !upkeep) {
        std::fprintf(stderr, "could not open the database\n");
        return 1;
    }
    DataLogger& logger = **opened;
    t = steady_clock::now();
    for (;;) {
        auto more = (*upkeep)->buildSummariesStep(5000);
        if (!more) {
            std::fprintf(stderr, "summary build: %s\n", more.error().description().c_str());
            return 1;
        }
        if (!*more) {
            break;
        }
    }
    (void)logger.summaryBuildProgress();  // notices the build is done
    (void)(*upkeep)->reclaimStep(0);
    sqlite3* checkpoint = nullptr;
    sqlite3_open(file.c_str(), &checkpoint);
    exec(checkpoint, "PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_close(checkpoint);
    std::printf("summaries built in %.1f s (5000 rows a step); file with summaries %.1f MB (+%.1f MB)\n",
                msSince(t) / 1000, megabytes(file), megabytes(file) - rawMb);

    const auto costs = insertCosts(logger, file, end + seconds(1));
    if (!costs) {
        std::fprintf(stderr, "could not time the inserts\n");
        return 1;
    }
    const auto& [plain, summarized] = *costs;
    std::printf("insert (each its own transaction, median of rounds): plain %.1f us (cpu %.1f), "
                "with summaries %.1f us (cpu %.1f), ratio %.2f (cpu %.2f)\n",
                plain.wallMicros, plain.cpuMicros, summarized.wallMicros, summarized.cpuMicros,
                summarized.wallMicros / plain.wallMicros, summarized.cpuMicros / plain.cpuMicros);

    // One outage a day, ten minutes long, with a cancelled warning: the
    // outage list reads them all back from the events and the summaries.
    for (int d = 1; d <= dayCount; ++d) {
        const TimePoint outageStart = end - std::chrono::days(d) + hours(3);
        (void)logger.logEvent(EventCategory::statusChange, "市電中斷", outageStart);
        (void)logger.logEvent(EventCategory::autoShutdown, "使用者取消本次自動關機", outageStart + std::chrono::minutes(6));
        (void)logger.logEvent(EventCategory::statusChange, "市電恢復", outageStart + std::chrono::minutes(10));
    }
    size_t outageCount = 0;
    const double outageMs = bestOfThree([&] {
        auto outages = readOutages(logger, TimePoint{}, end);
        outageCount = outages ? outages->size() : 0;
    });
    std::printf("outage list: %zu outages in %.1f ms\n", outageCount, outageMs);
    {
        const fs::path exported = dir / "export.csv";
        const auto exportStart = std::chrono::steady_clock::now();
        const auto written = csv::exportMetrics(logger, end - std::chrono::days(std::min(dayCount, 30)), end, exported);
        const double exportMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - exportStart).count();
        std::printf("export of %d days of rows: %lld rows, %.1f MB in %.0f ms\n", std::min(dayCount, 30),
                    written ? static_cast<long long>(written->rows) : -1LL,
                    written ? static_cast<double>(written->bytes) / 1e6 : 0.0, exportMs);
    }

    struct Range {
        const char* name;
        seconds span;
    };
    const Range ranges[] = {{"1 hour", hours(1)},         {"24 hours", hours(24)},      {"7 days", std::chrono::days(7)},
                            {"30 days", std::chrono::days(30)}, {"90 days", std::chrono::days(90)},
                            {"1 year", std::chrono::days(365)}};
    std::string last;
    for (const Range& range : ranges) {
        if (range.span > seconds(2 * rows) && !last.empty()) {
            break;  // longer than the database: the same rows as the last
        }
        const TimePoint from = end - range.span;
        int64_t rawRows = 0;
        const double raw = bestOfThree([&] {
            rawRows = 0;
            (void)logger.forEachMetric(from, end, [&](const MetricRecord&) { ++rawRows; });
        });
        const Resolution resolution = resolutionFor(range.span);
        int64_t read = 0;
        const double summary = bestOfThree([&] {
            read = 0;
            if (resolution == Resolution::raw) {
                (void)logger.forEachMetric(from, end, [&](const MetricRecord&) { ++read; });
            } else {
                (void)logger.forEachBucket(resolution, from, end, [&](const MetricBucket&) { ++read; });
            }
        });
        const char* unit = resolution == Resolution::raw      ? "rows"
                           : resolution == Resolution::minute ? "minutes"
                                                              : "hours";
        std::printf("  %-8s raw %9lld rows %9.1f ms | chart %7lld %-7s %7.1f ms\n", range.name,
                    static_cast<long long>(rawRows), raw, static_cast<long long>(read), unit, summary);
        char line[160];
        std::snprintf(line, sizeof line, "%s: raw %.1f ms, summary %.1f ms, ratio %.1f", range.name, raw, summary,
                      raw / std::max(summary, 0.001));
        if (last.empty() || std::string_view(last).substr(0, 8) != "30 days:") {
            last = line;
        }
    }
    std::printf("%s\n", last.c_str());
    if (!keep) {
        fs::remove_all(dir);
    }
    return 0;
}
