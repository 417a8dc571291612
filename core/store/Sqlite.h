#pragma once

#include "store/DataLogger.h"

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

// Small helpers around the SQLite C interface for the history's
// connections. Only the core's store uses them.
namespace orvane::store::sqlite {

// Holds the connection's own mutex so that the error text read after a
// failed call belongs to that call and not to another thread's.
class ConnectionLock {
public:
    explicit ConnectionLock(sqlite3* db) : mutex_(sqlite3_db_mutex(db))
    {
        if (mutex_) {
            sqlite3_mutex_enter(mutex_);
        }
    }
    ~ConnectionLock()
    {
        if (mutex_) {
            sqlite3_mutex_leave(mutex_);
        }
    }
    ConnectionLock(const ConnectionLock&) = delete;
    ConnectionLock& operator=(const ConnectionLock&) = delete;

private:
    sqlite3_mutex* mutex_;  // none on a connection opened without one
};

// A prepared statement, finalized when it goes.
class Statement {
public:
    Statement() = default;
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt** out() { return &stmt_; }
    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

std::string connectionMessage(sqlite3* db);
DataLoggerError sqlFailed(sqlite3* db);

std::expected<void, DataLoggerError> prepare(sqlite3* db, const char* sql, Statement& stmt);
// One step that must finish the statement ("done").
std::expected<void, DataLoggerError> stepToDone(sqlite3* db, Statement& stmt);
// Runs a script; SQLite's own message on failure.
std::expected<void, DataLoggerError> exec(sqlite3* db, const char* sql);

void bindText(sqlite3_stmt* stmt, int index, std::string_view text);
void bindTime(sqlite3_stmt* stmt, int index, TimePoint t);
// Unix seconds, the key of the summary tables.
void bindSeconds(sqlite3_stmt* stmt, int index, TimePoint t);

std::optional<TimePoint> columnTime(sqlite3_stmt* stmt, int column);
std::string columnString(sqlite3_stmt* stmt, int column);
std::optional<double> columnDouble(sqlite3_stmt* stmt, int column);
std::optional<int32_t> columnInt(sqlite3_stmt* stmt, int column);

}  // namespace orvane::store::sqlite
