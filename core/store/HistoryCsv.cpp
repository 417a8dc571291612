/*
 * Writes history out as CSV files: metric rows, events and outage reports. Each export opens a
 * CsvFile, which collects lines ending in CRLF and hands them in large pieces to an
 * AtomicFileWriter; `commit` is called only after every row was read. Metrics and events are
 * streamed one record at a time from the DataLogger, while outages come from a list built
 * beforehand. A read error returns readFailed without committing.
 */
#include "store/HistoryCsv.h"

#include "store/AtomicFile.h"

#include <charconv>
#include <cstdio>
#include <ctime>

namespace orvane::store::csv {

namespace fs = std::filesystem;

namespace {

// Written out whenever this much has gathered.
constexpr size_t flushBytes = 1 << 16;

// Owner may read and write; group and others may only read.
constexpr fs::perms documentMode =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

std::string number(double value)
{
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

template <class T>
std::string optionalNumber(const std::optional<T>& value)
{
    // An absent reading gives an empty cell. Integers are widened to double, so a load of 42
    // prints as "42".
    return value ? number(static_cast<double>(*value)) : std::string();
}

std::string_view outcomeName(ShutdownOutcome outcome)
{
    switch (outcome) {
    case ShutdownOutcome::none: return "none";
    case ShutdownOutcome::warned: return "warned";
    case ShutdownOutcome::withdrawn: return "withdrawn";
    case ShutdownOutcome::cancelled: return "cancelled";
    case ShutdownOutcome::carriedOut: return "carried_out";
    }
    // Reached only for a value outside the listed enumerators.
    return "none";
}

// Gathers lines and hands them to the atomic writer in large pieces.
class CsvFile {
public:
    static std::expected<CsvFile, ExportError> open(const fs::path& path, std::string_view header)
    {
        auto writer = AtomicFileWriter::open(path, documentMode);
        if (!writer) {
            return std::unexpected(ExportError{ExportError::Kind::writeFailed, writer.error().message()});
        }
        CsvFile file(std::move(*writer));
        // The header goes through `line` so it also ends in CRLF and is buffered. The row count is
        // then reset, so ExportOutcome counts data lines only.
        file.line(header);
        file.rows_ = 0;
        return file;
    }

    void line(std::string_view text)
    {
        buffer_ += text;
        buffer_ += "\r\n";
        ++rows_;
        // Lines are sent to the writer once 64 KiB has gathered, so memory stays bounded however
        // long the export is.
        if (buffer_.size() >= flushBytes) {
            flush();
        }
    }

    std::expected<ExportOutcome, ExportError> commit()
    {
        // The last partial buffer must be written before the writer commits. `bytes_` includes the
        // header.
        flush();
        if (const auto committed = writer_->commit(); !committed) {
            return std::unexpected(ExportError{ExportError::Kind::writeFailed, committed.error().message()});
        }
        return ExportOutcome{rows_, bytes_};
    }

private:
    explicit CsvFile(std::unique_ptr<AtomicFileWriter> writer) : writer_(std::move(writer)) {}

    // A failure sticks in the writer and comes out of commit.
    void flush()
    {
        bytes_ += buffer_.size();
        (void)writer_->write(buffer_);
        buffer_.clear();
    }

    std::unique_ptr<AtomicFileWriter> writer_;
    std::string buffer_;
    int64_t rows_ = 0;
    uint64_t bytes_ = 0;
};

std::expected<ExportOutcome, ExportError> readFailed(const DataLoggerError& error)
{
    return std::unexpected(ExportError{ExportError::Kind::readFailed, error.message});
}

}  // namespace

std::string textCell(std::string_view text)
{
    std::string cell;
    cell.reserve(text.size() + 3);
    // A cell starting with =, +, -, @, tab or CR gets a leading apostrophe so a spreadsheet shows
    // it as text rather than a formula, for example "-5 V" becomes "'-5 V". The reserve leaves
    // room for that apostrophe and two quotes.
    if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' || text[0] == '\t' ||
                          text[0] == '\r')) {
        cell += '\'';
    }
    cell += text;
    // Only cells containing a comma, quote, CR or LF are quoted. Inside quotes each quote is
    // doubled, so say "hi" becomes "say ""hi""" with outer quotes added.
    if (cell.find_first_of(",\"\r\n") == std::string::npos) {
        return cell;
    }
    std::string quoted = "\"";
    for (const char c : cell) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    quoted += '"';
    return quoted;
}

std::string localTime(TimePoint t)
{
    using namespace std::chrono;
    // Sub-millisecond parts are floored away, and the milliseconds are what is left after the
    // whole seconds.
    const auto ms = floor<milliseconds>(t);
    const auto secs = floor<seconds>(ms);
    const std::time_t whole = system_clock::to_time_t(secs);
    std::tm local{};
    localtime_r(&whole, &local);
    // `tm_gmtoff` is the local offset in seconds east of UTC. For example, 19800 gives 330 minutes
    // and so "+05:30", and -12600 gives "-03:30".
    const long offset = local.tm_gmtoff;
    const long offsetMinutes = (offset < 0 ? -offset : offset) / 60;
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>((ms - secs).count()), offset < 0 ? '-' : '+', offsetMinutes / 60,
                  offsetMinutes % 60);
    return text;
}

std::expected<ExportOutcome, ExportError> exportMetrics(const DataLogger& history, TimePoint from, TimePoint to,
                                                        const fs::path& path)
{
    auto file = CsvFile::open(path, "time,input_voltage,output_voltage,load_percent,frequency,battery_voltage,temperature,battery_charge");
    if (!file) {
        return std::unexpected(file.error());
    }
    std::string line;
    // `line` is declared outside the callback so one string's capacity is reused for every row.
    const auto read = history.forEachMetric(from, to, [&](const MetricRecord& r) {
        line = localTime(r.timestamp);
        for (const std::string& value :
             {optionalNumber(r.inputVoltage), optionalNumber(r.outputVoltage), optionalNumber(r.loadPercent),
              optionalNumber(r.frequency), optionalNumber(r.batteryVoltage), optionalNumber(r.temperature),
              optionalNumber(r.batteryCharge)}) {
            line += ',';
            line += value;
        }
        // Cells are written in the same order as the header columns.
        file->line(line);
    });
    if (!read) {
        return readFailed(read.error());
    }
    return file->commit();
}

std::expected<ExportOutcome, ExportError> exportEvents(const DataLogger& history, TimePoint from, TimePoint to,
                                                       const fs::path& path)
{
    auto file = CsvFile::open(path, "time,category,message");
    if (!file) {
        return std::unexpected(file.error());
    }
    const auto read = history.forEachEvent(from, to, [&](const EventRecord& e) {
        // Category and message go through textCell, because free text may hold commas, quotes,
        // line breaks or formula starts.
        file->line(localTime(e.timestamp) + "," + textCell(e.category) + "," + textCell(e.message));
    });
    if (!read) {
        return readFailed(read.error());
    }
    return file->commit();
}

std::expected<ExportOutcome, ExportError> exportOutages(const std::vector<OutageReport>& outages,
                                                        const BatteryPercent& batteryPercent, TimePoint now,
                                                        const fs::path& path)
{
    auto file = CsvFile::open(path,
                              "start,end,state,duration_seconds,lowest_battery_percent,lowest_battery_voltage,"
                              "mean_load_percent,highest_load_percent,shutdown");
    if (!file) {
        return std::unexpected(file.error());
    }
    for (const OutageReport& o : outages) {
        // An outage still running is measured up to `now`.
        const TimePoint end = o.end.value_or(now);
        const std::optional<double> lowestVoltage = o.stats[Metric::batteryVoltage].lowest();
        const std::optional<double> lowestPercent = lowestCharge(o.stats, batteryPercent);
        // An outage with no end is "running". One with an end that was not recorded as an event is
        // "end_not_recorded", and its end cell is still filled.
        const std::string_view state = !o.end ? "running" : o.endRecorded ? "ended" : "end_not_recorded";
        file->line(localTime(o.start) + "," + (o.end ? localTime(*o.end) : std::string()) + "," + std::string(state) +
                   "," + number(std::chrono::duration<double>(end - o.start).count()) + "," +
                   optionalNumber(lowestPercent) + "," + optionalNumber(lowestVoltage) + "," +
                   optionalNumber(o.stats[Metric::loadPercent].mean()) + "," +
                   optionalNumber(o.stats[Metric::loadPercent].highest()) + "," + std::string(outcomeName(o.shutdown)));
    }
    return file->commit();
}

}  // namespace orvane::store::csv
