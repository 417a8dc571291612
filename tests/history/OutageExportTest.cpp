// Outage reports read back from the history, and the CSV export.

#include "store/AtomicFile.h"
#include "store/DataLogger.h"
#include "store/HistoryCsv.h"
#include "store/HistoryUpkeep.h"
#include "store/OutageReport.h"
#include "support/TempDir.h"
#include "HistoryFiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace orvane::store;
using namespace std::chrono;
namespace fs = std::filesystem;
using orvane::test::openLogger;
using orvane::test::TempDir;
using orvane::test::utc;

namespace {

// Binary mode keeps the CRLF line ends, so they can be compared byte for byte.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Rows every 2 s over [from, to) on battery: the battery voltage falls
// from `volts` by 0.01 V a row, the load stays at `load`.
void onBattery(DataLogger& logger, TimePoint from, TimePoint to, double volts, int load)
{
    // Rows are written every 2 s. A 10-minute span gives 300 rows, and the lowest voltage is volts
    // minus 2.99. The input is 0 V even on rows labelled utility power, so only the times and
    // events can set an outage's bounds.
    int i = 0;
    for (TimePoint t = from; t < to; t += seconds(2), ++i) {
        orvane::protocol::UpsStatus s;
        s.inputVoltage = 0;
        s.outputVoltage = 230;
        s.outputCurrentPercent = load;
        s.batteryVoltage = volts - 0.01 * i;
        ASSERT_TRUE(logger.logMetric(s, t));
    }
}

// Both text categories and the EventCategory constants pass through here.
void event(DataLogger& logger, std::string_view category, std::string_view message, TimePoint t)
{
    ASSERT_TRUE(logger.logEvent(category, message, t));
}

// Four outages, oldest first: one whose shutdown warning was cancelled; one
// spanning a restart of the application (twenty minutes without rows, and
// its lowest battery after the restart); one during which the computer was
// shut down, so its restoration was never seen; and one still running.
struct OutageHistory {
    // now is 20:03, so the last outage has three minutes of rows and no end.
    TimePoint day = utc(2024y / May / 1, 0, 0);
    TimePoint now = day + hours(20) + minutes(3);

    void write(DataLogger& logger) const
    {
        const auto at = [this](int h, int m) { return day + hours(h) + minutes(m); };
        // Utility power before and between them.
        onBattery(logger, at(0, 50), at(1, 0), 27.0, 20);

        // This outage runs 1:00 to 1:10: 300 rows at load 40, lowest 26.0 minus 2.99.
        event(logger, EventCategory::statusChange, "市電中斷", at(1, 0));
        onBattery(logger, at(1, 0), at(1, 10), 26.0, 40);
        event(logger, EventCategory::autoShutdown, "觸發關機警告: 市電已中斷超過 5 分鐘,即將自動關機以保護資料", at(1, 5));
        event(logger, EventCategory::autoShutdown, "使用者取消本次自動關機", at(1, 6));
        event(logger, EventCategory::statusChange, "市電恢復", at(1, 10));

        event(logger, EventCategory::statusChange, "市電中斷", at(5, 0));
        // 90 rows before the gap and 150 after it. The lowest voltage, 25.0 minus 1.49, comes from
        // after the restart.
        onBattery(logger, at(5, 0), at(5, 3), 26.0, 30);
        onBattery(logger, at(5, 23), at(5, 28), 25.0, 55);  // after the restart: no new failure event
        event(logger, EventCategory::statusChange, "市電恢復", at(5, 28));
        event(logger, EventCategory::autoShutdown, "市電已恢復,已撤銷自動關機警告", at(5, 29));

        event(logger, EventCategory::statusChange, "市電中斷", at(9, 0));
        // 120 rows, lowest 26.0 minus 1.19. No restoration event follows before the utility rows
        // at 12:00.
        onBattery(logger, at(9, 0), at(9, 4), 26.0, 35);
        event(logger, EventCategory::autoShutdown, "已執行真實關機。觸發原因: 電池電量過低", at(9, 3));
        onBattery(logger, at(12, 0), at(12, 5), 27.0, 20);  // back later on utility power

        event(logger, EventCategory::statusChange, "市電中斷", at(20, 0));
        // 90 rows up to 20:03, lowest 26.5 minus 0.89.
        onBattery(logger, at(20, 0), at(20, 3), 26.5, 45);
    }
};

// A failure gives an empty vector after a failed expectation, so the size checks report it.
std::vector<OutageReport> outagesOf(const DataLogger& logger, const OutageHistory& h)
{
    auto outages = readOutages(logger, h.day, h.now);
    EXPECT_TRUE(outages) << (outages ? "" : outages.error().description());
    return outages ? *outages : std::vector<OutageReport>{};
}

TEST(OutageReportTest, EachOutageIsReportedOnceNewestFirst)
{
    TempDir dir;
    auto logger = openLogger(dir.path() / "upsdata.db");
    ASSERT_TRUE(logger);
    const OutageHistory h;
    h.write(*logger);
    const auto at = [&](int hh, int mm) { return h.day + hours(hh) + minutes(mm); };

    const auto outages = outagesOf(*logger, h);
    // The reports come back newest first, the opposite of the order written.
    ASSERT_EQ(outages.size(), 4u);
    struct Expected {
        const char* name;
        TimePoint start;
        std::optional<TimePoint> end;
        bool endRecorded;
        double lowestVolts;
        double highestLoad;
        ShutdownOutcome shutdown;
    };
    const Expected expected[] = {
        {"still running", at(20, 0), std::nullopt, true, 26.5 - 0.01 * 89, 45, ShutdownOutcome::none},
        {"restoration missed while the computer was off", at(9, 0), at(9, 4), false, 26.0 - 0.01 * 119, 35,
         ShutdownOutcome::carriedOut},
        {"across a restart", at(5, 0), at(5, 28), true, 25.0 - 0.01 * 149, 55, ShutdownOutcome::withdrawn},
        {"warned and cancelled", at(1, 0), at(1, 10), true, 26.0 - 0.01 * 299, 40, ShutdownOutcome::cancelled},
    };
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].name);
        const OutageReport& o = outages[i];
        EXPECT_EQ(o.start, expected[i].start);
        EXPECT_EQ(o.end, expected[i].end);
        EXPECT_EQ(o.endRecorded, expected[i].endRecorded);
        // value_or(0) turns a missing lowest voltage into a clear mismatch.
        EXPECT_NEAR(o.stats[Metric::batteryVoltage].lowest().value_or(0), expected[i].lowestVolts, 1e-9);
        EXPECT_EQ(o.stats[Metric::loadPercent].highest(), expected[i].highestLoad);
        EXPECT_EQ(o.shutdown, expected[i].shutdown);
    }
    // The restart's outage counts the rows on both sides of the gap, and
    // none of the utility rows around it.
    EXPECT_EQ(outages[2].stats[Metric::batteryVoltage].count, 90 + 150);
    // The load stays at 40 through that outage, so its mean is exactly 40.
    EXPECT_EQ(outages[3].stats[Metric::loadPercent].mean(), 40.0);
}

// Pruning every raw row leaves the events and summaries the reports come
// from, and so the reports themselves.
TEST(OutageReportTest, RetentionLeavesTheReportsWhole)
{
    TempDir dir;
    const fs::path db = dir.path() / "upsdata.db";
    auto logger = openLogger(db);
    ASSERT_TRUE(logger);
    const OutageHistory h;
    h.write(*logger);
    const auto before = outagesOf(*logger, h);
    ASSERT_EQ(before.size(), 4u);

    auto upkeep = HistoryUpkeep::open(db);
    ASSERT_TRUE(upkeep);
    // Thirty days later, keeping zero days, pruning runs until a step prunes nothing.
    while ((*upkeep)->pruneStep(h.now + days(30), days(0), 5000).value_or(0) > 0) {
    }
    auto rows = logger->queryMetrics(h.day, h.now);
    ASSERT_TRUE(rows);
    ASSERT_LE(rows->size(), 1u) << "the newest row is all that is kept";
    // The whole reports must match, so their events and summaries must carry everything the raw
    // rows gave.
    EXPECT_EQ(outagesOf(*logger, h), before);
}

// Cells with a comma, quote or line break are quoted, with inner quotes doubled. A leading =, +,
// -, @ or tab gets an apostrophe in front, and a cell needing both gets both. An = elsewhere in
// the text is left alone.
TEST(HistoryCsvTest, TextCellsAreQuotedAndNeverFormulas)
{
    struct Case {
        const char* text;
        const char* cell;
    };
    const Case cases[] = {
        {"市電中斷", "市電中斷"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"+1", "'+1"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tx", "'\tx"},
        {"a=b", "a=b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(csv::textCell(c.text), c.cell) << c.text;
    }
}

// The tests run in Europe/Berlin.
TEST(HistoryCsvTest, TimesCarryTheLocalOffset)
{
    // The January offset is +01:00, so 08:30:05.007 UTC becomes 09:30:05.007. In July it is
    // +02:00, so 23:00 UTC rolls over into the next day.
    EXPECT_EQ(csv::localTime(utc(2024y / January / 15, 8, 30, 5) + milliseconds(7)), "2024-01-15T09:30:05.007+01:00");
    EXPECT_EQ(csv::localTime(utc(2024y / July / 1, 23, 0)), "2024-07-02T01:00:00.000+02:00");
}

TEST(HistoryCsvTest, ExportsWriteWholeFiles)
{
    TempDir dir;
    auto logger = openLogger(dir.path() / "upsdata.db");
    ASSERT_TRUE(logger);
    const TimePoint t = utc(2024y / May / 1, 10, 0);
    orvane::protocol::UpsStatus s;
    s.inputVoltage = 229.5;
    s.outputCurrentPercent = 31;
    ASSERT_TRUE(logger->logMetric(s, t));
    // Every reading is empty except the charge of 87.
    ASSERT_TRUE(logger->logMetric(orvane::protocol::UpsStatus{}, t + seconds(2), 87));  // a NUT server's charge
    ASSERT_TRUE(logger->logMetric(s, t + hours(2)));  // outside the range
    event(*logger, "手動操作", "=cmd|' /C calc'!A0", t + seconds(1));
    event(*logger, EventCategory::statusChange, "line one\nline \"two\", three", t + seconds(3));

    const fs::path metrics = dir.path() / "out" / "metrics.csv";
    fs::create_directories(metrics.parent_path());
    auto written = csv::exportMetrics(*logger, t, t + hours(1), metrics);
    ASSERT_TRUE(written);
    // Two rows fall inside [t, t + 1 h]; bytes must equal the exact length of what was written.
    EXPECT_EQ(written->rows, 2);
    const std::string expectedMetrics =
        "time,input_voltage,output_voltage,load_percent,frequency,battery_voltage,temperature,battery_charge\r\n"
        "2024-05-01T12:00:00.000+02:00,229.5,,31,,,,\r\n"
        "2024-05-01T12:00:02.000+02:00,,,,,,,87\r\n";
    EXPECT_EQ(readFile(metrics), expectedMetrics);
    EXPECT_EQ(written->bytes, expectedMetrics.size());

    const fs::path events = dir.path() / "out" / "events.csv";
    ASSERT_TRUE(csv::exportEvents(*logger, t, t + hours(1), events));
    EXPECT_EQ(readFile(events),
              "time,category,message\r\n"
              "2024-05-01T12:00:01.000+02:00,手動操作,'=cmd|' /C calc'!A0\r\n"
              "2024-05-01T12:00:03.000+02:00,狀態變化,\"line one\nline \"\"two\"\", three\"\r\n");

    // Fields in order: start, end, whether the end was recorded, stats and shutdown outcome.
    OutageReport running{t, std::nullopt, true, {}, ShutdownOutcome::warned};
    running.stats[Metric::batteryVoltage].add(24.5);
    running.stats[Metric::loadPercent].add(30);
    running.stats[Metric::loadPercent].add(50);
    const OutageReport missed{t - hours(5), t - hours(4), false, {}, ShutdownOutcome::carriedOut};
    // A server's own charge stands before the estimate from the voltage.
    OutageReport reported{t - hours(8), t - hours(7), true, {}, ShutdownOutcome::none};
    reported.stats[Metric::batteryVoltage].add(27.0);
    reported.stats[Metric::batteryCharge].add(15);
    reported.stats[Metric::batteryCharge].add(40);
    const fs::path outages = dir.path() / "out" / "outages.csv";
    // The estimate doubles the voltage, so 24.5 V gives 49. In the last report, the lowest stored
    // charge, 15, wins over the 54 the estimate would give. The running outage lasts to t + 3 min,
    // which is 180 s.
    ASSERT_TRUE(csv::exportOutages({running, missed, reported}, [](double v) { return std::optional(v * 2); },
                                   t + minutes(3), outages));
    EXPECT_EQ(readFile(outages),
              "start,end,state,duration_seconds,lowest_battery_percent,lowest_battery_voltage,mean_load_percent,"
              "highest_load_percent,shutdown\r\n"
              "2024-05-01T12:00:00.000+02:00,,running,180,49,24.5,40,50,warned\r\n"
              "2024-05-01T07:00:00.000+02:00,2024-05-01T08:00:00.000+02:00,end_not_recorded,3600,,,,,carried_out\r\n"
              "2024-05-01T04:00:00.000+02:00,2024-05-01T05:00:00.000+02:00,ended,3600,15,27,,,none\r\n");
    // Nothing is left beside them.
    int files = 0;
    // Exactly the three exports, and no temporary files.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(metrics.parent_path())) {
        ++files;
    }
    EXPECT_EQ(files, 3);
}

// A file that cannot be written says why and leaves what was there.
TEST(HistoryCsvTest, AFailedWriteIsReportedAndKeepsTheOldFile)
{
    TempDir dir;
    auto logger = openLogger(dir.path() / "upsdata.db");
    ASSERT_TRUE(logger);
    std::ofstream(dir.path() / "plain-file") << "x";
    // The parent of this path is a regular file, so the export cannot create its file there.
    auto blocked = csv::exportEvents(*logger, TimePoint{}, TimePoint::max(), dir.path() / "plain-file" / "events.csv");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().kind, csv::ExportError::Kind::writeFailed);
    EXPECT_FALSE(blocked.error().reason.empty());

    // A write abandoned half-way (the export's read failing) leaves the
    // old file and no temporary one.
    const fs::path old = dir.path() / "old.csv";
    std::ofstream(old) << "old";
    {
        // The writer goes out of scope after a partial write with no further call. The old content
        // must stay, and no temporary file may be left behind.
        auto writer = AtomicFileWriter::open(old);
        ASSERT_TRUE(writer);
        ASSERT_TRUE((*writer)->write("half of it"));
    }
    EXPECT_EQ(readFile(old), "old");
    EXPECT_EQ(removeLeftoverTemporaryFiles(old), 0);
}

}  // namespace
