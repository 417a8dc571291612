/*
 * Wraps SQLite C calls into std::expected results that carry the connection's error text, and
 * converts bound values and read columns to the history's types. prepare and stepToDone hold the
 * connection mutex across both the call and the message read. exec instead reports the message
 * SQLite hands back for that call. The column readers map SQL NULL to an empty or absent value.
 */
#include "store/Sqlite.h"

#include <utility>

namespace orvane::store::sqlite {

// Falls back to fixed text when SQLite gives no message.
std::string connectionMessage(sqlite3* db)
{
    const char* msg = sqlite3_errmsg(db);
    return msg ? std::string(msg) : std::string("unknown error");
}

DataLoggerError sqlFailed(sqlite3* db) { return DataLoggerError::sqlFailed(connectionMessage(db)); }

std::expected<void, DataLoggerError> prepare(sqlite3* db, const char* sql, Statement& stmt)
{
    ConnectionLock lock(db);
    if (sqlite3_prepare_v2(db, sql, -1, stmt.out(), nullptr) != SQLITE_OK) {
        return std::unexpected(sqlFailed(db));
    }
    return {};
}

std::expected<void, DataLoggerError> stepToDone(sqlite3* db, Statement& stmt)
{
    ConnectionLock lock(db);
    if (sqlite3_step(stmt.get()) != SQLITE_DONE) {
        return std::unexpected(sqlFailed(db));
    }
    return {};
}

// No ConnectionLock is taken here: the message comes from this call's own out-parameter, which
// must be released with sqlite3_free.
std::expected<void, DataLoggerError> exec(sqlite3* db, const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string text = error ? std::string(error) : std::string("unknown error");
        sqlite3_free(error);
        return std::unexpected(DataLoggerError::sqlFailed(std::move(text)));
    }
    return {};
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may be a temporary, as in bindTime.
// The explicit length means no terminator is needed.
void bindText(sqlite3_stmt* stmt, int index, std::string_view text)
{
    sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void bindTime(sqlite3_stmt* stmt, int index, TimePoint t) { bindText(stmt, index, HistoryTime::format(t)); }

// Flooring rounds toward the past even before 1970, so -0.5 s binds as -1, not 0.
void bindSeconds(sqlite3_stmt* stmt, int index, TimePoint t)
{
    sqlite3_bind_int64(stmt, index, std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count());
}

// sqlite3_column_bytes is read after sqlite3_column_text so that it counts the bytes of the text
// just returned.
std::optional<TimePoint> columnTime(sqlite3_stmt* stmt, int column)
{
    const unsigned char* text = sqlite3_column_text(stmt, column);
    if (!text) {
        return std::nullopt;
    }
    return HistoryTime::parse(
        std::string_view(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt, column))));
}

std::string columnString(sqlite3_stmt* stmt, int column)
{
    const unsigned char* text = sqlite3_column_text(stmt, column);
    if (!text) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
}

// The type check comes first because sqlite3_column_double yields 0.0 for NULL, which could not be
// told apart from a real zero.
std::optional<double> columnDouble(sqlite3_stmt* stmt, int column)
{
    if (sqlite3_column_type(stmt, column) == SQLITE_NULL) {
        return std::nullopt;
    }
    return sqlite3_column_double(stmt, column);
}

// For example, 2147483648 gives none rather than a negative number.
std::optional<int32_t> columnInt(sqlite3_stmt* stmt, int column)
{
    if (sqlite3_column_type(stmt, column) == SQLITE_NULL) {
        return std::nullopt;
    }
    // Written by another tool, a value may not fit: absent, never wrapped.
    const sqlite3_int64 value = sqlite3_column_int64(stmt, column);
    if (!std::in_range<int32_t>(value)) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

}  // namespace orvane::store::sqlite
