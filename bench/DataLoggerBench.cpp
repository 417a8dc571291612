// Fills a history database with metric rows at one row every 2 seconds
// (default: one year) and prints the file size, the time of range queries
// through DataLogger::queryMetrics and the time of one metric insert.
//
//   datalogger_bench [--rows N] [--db PATH] [--keep]
//
// The fill uses one prepared statement in large transactions so that a year
// takes minutes, not hours; the figures are measured through DataLogger.

#include "store/DataLogger.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace orvane::store;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

// Two seconds per row over 365 days gives 15,768,000 rows.
constexpr int64_t rowsPerYear = 365LL * 24 * 3600 / 2;

double millisecondsSince(steady_clock::time_point start)
{
    return duration<double, std::milli>(steady_clock::now() - start).count();
}

bool fill(const fs::path& db, int64_t rows, TimePoint end)
{
    sqlite3* conn = nullptr;
    if (sqlite3_open(db.c_str(), &conn) != SQLITE_OK) {
        std::fprintf(stderr, "open: %s\n", sqlite3_errmsg(conn));
        return false;
    }
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(conn,
                       "INSERT INTO metrics\n"
                       "    (timestamp, input_voltage, output_voltage, load_percent, frequency, battery_voltage, "
                       "temperature)\nVALUES (?, ?, ?, ?, ?, ?, ?)",
                       -1, &stmt, nullptr);
    // The first timestamp is chosen so the last row lands exactly on end; for example, 3 rows fall
    // at end−4 s, end−2 s and end.
    const TimePoint start = end - seconds{2 * (rows - 1)};
    // Rows are committed in transactions of 200,000 each, instead of one transaction per insert.
    constexpr int64_t batch = 200000;
    for (int64_t i = 0; i < rows; ++i) {
        if (i % batch == 0) {
            sqlite3_exec(conn, "BEGIN", nullptr, nullptr, nullptr);
        }
        // Adding i%7 ms makes the timestamps differ in their millisecond part as well.
        const std::string t = HistoryTime::format(start + seconds{2 * i} + milliseconds{i % 7});
        sqlite3_bind_text(stmt, 1, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
        // Each column cycles through a small set of values so the rows are not all identical.
        sqlite3_bind_double(stmt, 2, 228.0 + static_cast<double>(i % 50) / 10.0);
        sqlite3_bind_double(stmt, 3, 230.0);
        sqlite3_bind_int(stmt, 4, static_cast<int>(i % 100));
        sqlite3_bind_double(stmt, 5, 50.0 + static_cast<double>(i % 3) / 10.0);
        sqlite3_bind_double(stmt, 6, 27.0 - static_cast<double>(i % 20) / 10.0);
        sqlite3_bind_double(stmt, 7, 30.0 + static_cast<double>(i % 11) / 10.0);
        if (sqlite3_step(stmt) != SQLITE_DONE) {
            std::fprintf(stderr, "insert: %s\n", sqlite3_errmsg(conn));
            return false;
        }
        // Resetting lets the same prepared statement take the next row's bindings.
        sqlite3_reset(stmt);
        // A transaction closes at the end of each batch, and also after the last row when the
        // count is not a multiple of the batch.
        if (i % batch == batch - 1 || i == rows - 1) {
            sqlite3_exec(conn, "COMMIT", nullptr, nullptr, nullptr);
        }
        // Progress goes to stderr every two million rows.
        if (i % 2000000 == 1999999) {
            std::fprintf(stderr, "  %lld rows\n", static_cast<long long>(i + 1));
        }
    }
    sqlite3_finalize(stmt);
    // The TRUNCATE checkpoint moves the WAL into the main file and empties it, so the measured
    // size reflects the stored data.
    sqlite3_exec(conn, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(conn);
    return true;
}

// Sums the database and its -wal and -shm files; a file that does not exist adds nothing.
uintmax_t sizeOnDisk(const fs::path& db)
{
    uintmax_t total = 0;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::error_code ec;
        const auto size = fs::file_size(db.string() + suffix, ec);
        if (!ec) {
            total += size;
        }
    }
    return total;
}

}  // namespace

int main(int argc, char** argv)
{
    int64_t rows = rowsPerYear;
    fs::path db = fs::temp_directory_path() / "orvane-bench" / "upsdata.db";
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) {
            // A non-numeric or negative count becomes at least one row; for example, "--rows abc"
            // gives 1.
            rows = std::max<int64_t>(1, std::atoll(argv[++i]));
        } else if (std::strcmp(argv[i], "--db") == 0 && i + 1 < argc) {
            db = argv[++i];
        } else if (std::strcmp(argv[i], "--keep") == 0) {
            keep = true;
        } else {
            std::fprintf(stderr, "usage: %s [--rows N] [--db PATH] [--keep]\n", argv[0]);
            return 2;
        }
    }

    // Files left from an earlier run are removed, so the fill starts on an empty schema.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        fs::remove(db.string() + suffix);
    }
    // end is floored to whole seconds, so fill and queries share one exact reference time.
    const TimePoint end = floor<seconds>(system_clock::now());
    {
        auto logger = DataLogger::open(db);  // creates the schema
        if (!logger) {
            std::fprintf(stderr, "%s\n", logger.error().description().c_str());
            return 1;
        }
    }
    std::printf("rows: %lld (one every 2 s, %.1f days)\n", static_cast<long long>(rows),
                static_cast<double>(rows) * 2 / 86400);
    const auto fillStart = steady_clock::now();
    if (!fill(db, rows, end)) {
        return 1;
    }
    std::printf("fill time: %.1f s\n", millisecondsSince(fillStart) / 1000);
    std::printf("file size: %.1f MiB\n", static_cast<double>(sizeOnDisk(db)) / (1024.0 * 1024.0));

    // The database is reopened through DataLogger, so the queries and inserts are measured on the
    // filled file.
    auto opened = DataLogger::open(db);
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.error().description().c_str());
        return 1;
    }
    DataLogger& logger = **opened;

    struct Range {
        const char* name;
        seconds span;
    };
    for (const Range& range : {Range{"last hour", hours{1}}, Range{"last 24 hours", hours{24}},
                               Range{"last 7 days", days{7}}, Range{"last 30 days", days{30}}}) {
        std::vector<double> times;
        size_t count = 0;
        // Five runs per range; after sorting, times[2] is the median.
        for (int run = 0; run < 5; ++run) {
            const auto start = steady_clock::now();
            // The range reaches one second past end, so the row stamped at end is inside it even
            // if the upper bound is exclusive.
            auto result = logger.queryMetrics(end - range.span, end + seconds{1});
            times.push_back(millisecondsSince(start));
            count = result ? result->size() : 0;
        }
        std::sort(times.begin(), times.end());
        std::printf("queryMetrics %-14s %9zu rows  median %9.2f ms  (min %.2f, max %.2f)\n", range.name, count,
                    times[2], times.front(), times.back());
    }

    orvane::protocol::UpsStatus status;
    status.inputVoltage = 230.0;
    status.outputVoltage = 230.0;
    status.outputCurrentPercent = 25;
    status.inputFrequency = 50.0;
    status.batteryVoltage = 27.0;
    status.temperature = 30.0;
    std::vector<double> inserts;
    for (int i = 0; i < 200; ++i) {
        const auto start = steady_clock::now();
        // Timestamps continue 2 s apart after end, so each insert follows the filled rows in time.
        if (!logger.logMetric(status, end + seconds{2 * (i + 1)})) {
            std::fprintf(stderr, "logMetric failed\n");
            return 1;
        }
        inserts.push_back(millisecondsSince(start));
    }
    std::sort(inserts.begin(), inserts.end());
    // Of 200 sorted times, index 100 is the median and index 180 the 90th percentile.
    std::printf("logMetric one insert: median %.3f ms  (p90 %.3f, max %.3f, 200 inserts)\n", inserts[100],
                inserts[180], inserts.back());

    if (!keep) {
        // The database is closed before its files are deleted.
        opened->reset();
        for (const char* suffix : {"", "-wal", "-shm"}) {
            fs::remove(db.string() + suffix);
        }
    }
    return 0;
}
