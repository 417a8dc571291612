#pragma once

#include "store/DataLogger.h"
#include "store/OutageReport.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The history written out as CSV for spreadsheets and scripts: UTF-8, a
// header row of fixed column names, CRLF line ends, times in ISO 8601 in
// the local zone with its offset, numbers with a dot. Text cells are quoted
// when they hold a comma, a quote or a line break. Texts come from the UPS
// and from the user, so a text cell that a spreadsheet would take for a
// formula (one starting with = + - @, a tab or a carriage return) gets a
// leading apostrophe, which spreadsheets show as text.
namespace orvane::store::csv {

// One text cell, guarded and quoted as above.
std::string textCell(std::string_view text);
// "2024-05-01T10:15:30.250+02:00": milliseconds, the local zone's offset at that time.
std::string localTime(TimePoint t);

struct ExportError {
    enum class Kind { readFailed, writeFailed };
    Kind kind = Kind::writeFailed;
    std::string reason;  // the system's or SQLite's own text
    bool operator==(const ExportError&) const = default;
};

struct ExportOutcome {
    int64_t rows = 0;
    uint64_t bytes = 0;
};

// Each writes `path` whole or not at all (the old file, if any, stays on
// failure), streaming the rows so that a year of them is never held in
// memory. The file is readable by others, like any document the user saves.
std::expected<ExportOutcome, ExportError> exportMetrics(const DataLogger& history, TimePoint from, TimePoint to,
                                                        const std::filesystem::path& path);
std::expected<ExportOutcome, ExportError> exportEvents(const DataLogger& history, TimePoint from, TimePoint to,
                                                       const std::filesystem::path& path);
// Battery charge in percent from a battery voltage, or none.
using BatteryPercent = std::function<std::optional<double>(double batteryVoltage)>;
// `now` gives the duration of an outage still running.
std::expected<ExportOutcome, ExportError> exportOutages(const std::vector<OutageReport>& outages,
                                                        const BatteryPercent& batteryPercent, TimePoint now,
                                                        const std::filesystem::path& path);

}  // namespace orvane::store::csv
