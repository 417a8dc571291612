#include "store/SummarySql.h"

#include <array>
#include <string_view>

namespace orvane::store::summarysql {

namespace {

constexpr std::array<std::string_view, metricCount> columns = {"input_voltage",   "output_voltage", "load_percent",
                                                               "frequency",       "battery_voltage", "temperature",
                                                               "battery_charge"};
constexpr std::size_t loadColumn = 2;

constexpr std::string_view storedFormat = "%Y-%m-%dT%H:%M:%fZ";

// The time text reads back only in exactly the stored form: any other
// shape does not, nor does a date that only exists once normalised
// (February 30th, hour 24), which the modifier forces.
std::string validTime(std::string_view column)
{
    return "strftime('" + std::string(storedFormat) + "', " + std::string(column) + ", '+0 seconds') IS " +
           std::string(column);
}

// The value exactly as the readers see it, or NULL: SQLite's own
// conversion of whatever is stored (text reads as its leading number, as
// it does for the readers), and a load as a 32-bit whole number.
std::string reading(std::size_t index, std::string_view row)
{
    const std::string c = std::string(row) + std::string(columns[index]);
    if (index == loadColumn) {
        return "CASE WHEN " + c + " IS NOT NULL AND CAST(" + c + " AS INTEGER) BETWEEN -2147483648 AND 2147483647 "
               "THEN CAST(" + c + " AS INTEGER) END";
    }
    return "CAST(" + c + " AS REAL)";
}

// Whole spans counted from 0000-01-01, the earliest time the stored form
// can hold, so that integer division rounds towards the past for every
// such time. `seconds` appears once: SQLite would evaluate it once for
// each appearance.
std::string bucketOf(Resolution resolution, std::string_view seconds)
{
    const std::string width = std::to_string(bucketWidth(resolution).count());
    return "((" + std::string(seconds) + " + 62167219200) / " + width + " * " + width + " - 62167219200)";
}

// The Unix second of a stored time.
std::string secondsOf(std::string_view time) { return "unixepoch(" + std::string(time) + ")"; }

// (b, s, v0, v1, ...) of the rows selected by `from` ("FROM ... WHERE
// ..."): the bucket of `resolution`, the Unix second and the readings.
std::string readings(Resolution resolution, std::string_view row, std::string_view from)
{
    std::string inner = "SELECT " + secondsOf(std::string(row) + "timestamp") + " AS s";
    for (std::size_t i = 0; i < metricCount; ++i) {
        inner += ", " + reading(i, row) + " AS v" + std::to_string(i);
    }
    inner += " " + std::string(from);
    std::string outer = "SELECT " + bucketOf(resolution, "s") + " AS b, s";
    for (std::size_t i = 0; i < metricCount; ++i) {
        outer += ", v" + std::to_string(i);
    }
    return outer + " FROM (" + inner + ")";
}

constexpr const char* openMinute = "(SELECT max(bucket) FROM metrics_by_minute)";

// Which readings (b, s, v...) a level counts as they are added: every one
// for minutes; for hours only those older than the open minute, which
// joins its hour whole when it closes. (Also keeps the upsert's ON
// CONFLICT from being read as a join's ON.)
std::string countedNow(Resolution resolution)
{
    return resolution == Resolution::hour ? bucketOf(Resolution::minute, "s") + " < " + openMinute : "true";
}

// ", <name>_n, <name>_sum, ..." for every reading, each qualified by `table` when one is given.
std::string statColumns(std::string_view table = {})
{
    const std::string prefix = table.empty() ? std::string() : std::string(table) + ".";
    std::string list;
    for (std::string_view c : columns) {
        const std::string name = prefix + std::string(c);
        list += ", " + name + "_n, " + name + "_sum, " + name + "_min, " + name + "_max";
    }
    return list;
}

// Adds the counted readings to a bucket that already exists.
std::string mergeOnConflict()
{
    std::string set = " ON CONFLICT (bucket) DO UPDATE SET ";
    bool first = true;
    for (std::string_view c : columns) {
        const std::string n(c);
        if (!first) {
            set += ", ";
        }
        first = false;
        set += n + "_n = " + n + "_n + excluded." + n + "_n, ";
        set += n + "_sum = " + n + "_sum + excluded." + n + "_sum, ";
        // min() and max() of SQL give NULL when either side is NULL.
        set += n + "_min = coalesce(min(" + n + "_min, excluded." + n + "_min), " + n + "_min, excluded." + n + "_min), ";
        set += n + "_max = coalesce(max(" + n + "_max, excluded." + n + "_max), " + n + "_max, excluded." + n + "_max)";
    }
    return set;
}

std::string createTable(Resolution resolution)
{
    std::string sql = "CREATE TABLE IF NOT EXISTS " + std::string(tableName(resolution)) +
                      " (\n    bucket INTEGER PRIMARY KEY";
    for (std::string_view c : columns) {
        const std::string n(c);
        sql += ",\n    " + n + "_n INTEGER NOT NULL, " + n + "_sum REAL NOT NULL, " + n + "_min REAL, " + n + "_max REAL";
    }
    return sql + "\n);\n";
}

// The upsert of one inserted row (NEW) into the summaries of `resolution`.
std::string addNewRow(Resolution resolution)
{
    std::string values;
    for (std::size_t i = 0; i < metricCount; ++i) {
        const std::string v = "v" + std::to_string(i);
        values += ", " + v + " IS NOT NULL, coalesce(" + v + ", 0.0), " + v + ", " + v;
    }
    return "    INSERT INTO " + std::string(tableName(resolution)) + " (bucket" + statColumns() + ")\n    SELECT b" +
           values + " FROM (" + readings(resolution, "NEW.", "") + ") WHERE " + countedNow(resolution) + "\n   " +
           mergeOnConflict() + ";\n";
}

// Adds the open minute to its hour when `newMinute` (an expression: the
// newest minute about to be written) is later: that minute then opens
// and the present one is final.
std::string closeOpenMinute(const std::string& newMinute)
{
    return "INSERT INTO metrics_by_hour (bucket" + statColumns() + ")\nSELECT " +
           bucketOf(Resolution::hour, "m.bucket") + statColumns("m") + "\nFROM metrics_by_minute AS m WHERE m.bucket = " +
           openMinute + " AND m.bucket < (" + newMinute + ")\n" + mergeOnConflict();
}

}  // namespace

const char* tableName(Resolution resolution)
{
    return resolution == Resolution::hour ? "metrics_by_hour" : "metrics_by_minute";
}

std::string schema()
{
    const std::string newMinute = bucketOf(Resolution::minute, secondsOf("NEW.timestamp"));
    return createTable(Resolution::minute) + createTable(Resolution::hour) +
           "CREATE TABLE IF NOT EXISTS summary_backfill (\n"
           "    next_rowid INTEGER NOT NULL,\n"
           "    first_rowid INTEGER NOT NULL,\n"
           "    last_rowid INTEGER NOT NULL\n"
           ");\n"
           // The hours before the row's minute is written (BEFORE: SQLite
           // runs these triggers first), so that the open minute they see
           // is the one before this row. Their condition is all that most
           // inserts pay for them: the row is in the open minute.
           "CREATE TRIGGER IF NOT EXISTS metrics_hour_summaries BEFORE INSERT ON metrics\n"
           "WHEN " + newMinute + " IS NOT " + openMinute + " AND " + validTime("NEW.timestamp") + "\nBEGIN\n    " +
           closeOpenMinute(newMinute) + ";\n" + addNewRow(Resolution::hour) + "END;\n" +
           "CREATE TRIGGER IF NOT EXISTS metrics_summaries AFTER INSERT ON metrics\n"
           "WHEN " + validTime("NEW.timestamp") + "\nBEGIN\n" + addNewRow(Resolution::minute) + "END;\n";
}

std::string leaveOpenMinuteOutOfItsHour()
{
    std::string aggregates;
    for (std::string_view c : columns) {
        const std::string n(c);
        aggregates += ", sum(" + n + "_n), total(" + n + "_sum), min(" + n + "_min), max(" + n + "_max)";
    }
    const std::string hour = bucketOf(Resolution::hour, openMinute);
    return "DELETE FROM metrics_by_hour WHERE bucket = " + hour + ";\n" +
           "INSERT INTO metrics_by_hour (bucket" + statColumns() + ")\nSELECT " + bucketOf(Resolution::hour, "bucket") +
           aggregates + " FROM metrics_by_minute\nWHERE bucket >= " + hour + " AND bucket < " + openMinute +
           "\nGROUP BY 1;\n";
}

std::array<std::string, 3> addRowsByRowid()
{
    const std::string rows = "FROM metrics WHERE rowid > ?1 AND rowid <= ?2 AND " + validTime("timestamp");
    std::string aggregates;
    for (std::size_t i = 0; i < metricCount; ++i) {
        const std::string v = "v" + std::to_string(i);
        aggregates += ", count(" + v + "), total(" + v + "), min(" + v + "), max(" + v + ")";
    }
    const auto add = [&](Resolution resolution) {
        return "INSERT INTO " + std::string(tableName(resolution)) + " (bucket" + statColumns() + ")\nSELECT b" +
               aggregates + " FROM (" + readings(resolution, "", rows) + ") WHERE " + countedNow(resolution) +
               " GROUP BY b\n" + mergeOnConflict();
    };
    // Only rows after the open minute can close it: the text comparison
    // (stored times sort as the times do) spares the others the check of
    // their form.
    const std::string later = "FROM metrics WHERE rowid > ?1 AND rowid <= ?2 AND timestamp >= strftime('" +
                              std::string(storedFormat) + "', " + openMinute + " + 60, 'unixepoch') AND " +
                              validTime("timestamp");
    // The hours after the minutes: which minute is open is known only
    // once every row has its minute.
    return {closeOpenMinute("SELECT max(b) FROM (" + readings(Resolution::minute, "", later) + ")"),
            add(Resolution::minute), add(Resolution::hour)};
}

std::string selectBuckets(Resolution resolution)
{
    const std::string stored = "SELECT bucket" + statColumns() + "\nFROM " + tableName(resolution) +
                               "\nWHERE bucket >= ?1 AND bucket <= ?2";
    if (resolution != Resolution::hour) {
        return stored + "\nORDER BY bucket ASC";
    }
    // One statement, so that both parts read the same commit: an insert
    // between them could move the open minute into its hour.
    return stored + "\nUNION ALL\nSELECT " + bucketOf(Resolution::hour, "bucket") + statColumns() +
           "\nFROM metrics_by_minute\nWHERE bucket = " + openMinute + " AND bucket >= ?1 AND bucket < ?2 + " +
           std::to_string(bucketWidth(Resolution::hour).count()) + "\nORDER BY 1 ASC";
}

}  // namespace orvane::store::summarysql
