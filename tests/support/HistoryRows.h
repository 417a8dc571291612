#pragma once

#include "store/DataLogger.h"

#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>

namespace orvane::test {

// Fills the metrics table of an existing history database (made by
// DataLogger::open) with `rows` rows, one every 2 seconds, ending at `end`.
// One prepared statement in one transaction, so a month of rows takes
// seconds rather than the hours of one transaction per row. Returns false
// with nothing committed on any SQLite failure.
inline bool fillMetricRows(const std::filesystem::path& db, int64_t rows, store::TimePoint end)
{
    sqlite3* conn = nullptr;
    if (sqlite3_open(db.c_str(), &conn) != SQLITE_OK) {
        sqlite3_close(conn);
        return false;
    }
    sqlite3_stmt* stmt = nullptr;
    bool ok = sqlite3_exec(conn, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(conn,
                                 "INSERT INTO metrics (timestamp, input_voltage, output_voltage, load_percent, "
                                 "frequency, battery_voltage, temperature) VALUES (?, ?, ?, ?, ?, ?, ?)",
                                 -1, &stmt, nullptr) == SQLITE_OK;
    const store::TimePoint start = end - std::chrono::seconds{2 * (rows - 1)};
    for (int64_t i = 0; ok && i < rows; ++i) {
        const std::string t = store::HistoryTime::format(start + std::chrono::seconds{2 * i});
        sqlite3_bind_text(stmt, 1, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
        // Slow swings over hours with a little jitter, as a mains supply and a load do.
        const double phase = static_cast<double>(i) * 2.0 * 3.14159265358979 / 10800.0;
        const double jitter = static_cast<double>(i % 7) / 10.0;
        sqlite3_bind_double(stmt, 2, 228.0 + 4.0 * std::sin(phase) + jitter);
        sqlite3_bind_double(stmt, 3, 230.0 + jitter / 2);
        sqlite3_bind_int(stmt, 4, 35 + static_cast<int>(std::lround(10.0 * std::sin(phase / 3))) + static_cast<int>(i % 3));
        sqlite3_bind_double(stmt, 5, 50.0);
        sqlite3_bind_double(stmt, 6, 13.4 + jitter / 10);
        sqlite3_bind_double(stmt, 7, 30.0);
        ok = sqlite3_step(stmt) == SQLITE_DONE;
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    ok = ok && sqlite3_exec(conn, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok) {
        sqlite3_exec(conn, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    sqlite3_close(conn);
    return ok;
}

}  // namespace orvane::test
