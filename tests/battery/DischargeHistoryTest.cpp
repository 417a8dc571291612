/*
 * Checks that readDischarges rebuilds battery discharges from a data logger's status-change
 * events, self-test runs and metric rows. The History fixture opens a logger in a temporary folder
 * and writes events and 3-second metric rows at fixed instants. It then reads discharges from ten
 * hours before the test morning up to a chosen now. The first test follows one outage and one
 * self-test end to end. The second runs table cases on when a discharge is still under way, when
 * it has ended, and when none is found.
 */
#include "battery/DischargeHistory.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::battery;
namespace {

// Gives exact instants as minutes and fractional seconds past 09:00 on one fixed day, so
// expectations can compare times with ==. A negative minute reaches back, as at(-600) does for the
// start of the read window.
TimePoint at(int minute, double second = 0)
{
    using namespace std::chrono;
    return TimePoint{sys_days{2025y / June / 2} + hours{9} + minutes{minute}} +
           duration_cast<system_clock::duration>(duration<double>(second));
}

class History {
public:
    // dir is declared before logger, so the folder exists when this initializer runs. On
    // destruction, the logger goes before its folder.
    History() : logger(std::move(*store::DataLogger::open(dir / "upsdata.db"))) {}

    void event(TimePoint t, std::string_view message, std::string_view category = store::EventCategory::statusChange)
    {
        ASSERT_TRUE(logger->logEvent(category, message, t));
    }
    // A metric row every 3 s over [from, to), the battery voltage falling
    // from `volts` by 0.1 V a minute.
    void rows(TimePoint from, TimePoint to, int load, double volts)
    {
        // The range is half-open. From minute 10 to minute 20 this writes 200 rows at offsets 0,
        // 3, …, 597 s, which is where the first test's 200 samples and last offset of 597 come
        // from.
        for (TimePoint t = from; t < to; t += std::chrono::seconds{3}) {
            protocol::UpsStatus s;
            s.outputCurrentPercent = load;
            // Voltage falls linearly with elapsed time. At 597 s it is volts − 0.1 × 9.95, so 25.2
            // V drops to about 24.2 V.
            s.batteryVoltage = volts - 0.1 * std::chrono::duration<double>(t - from).count() / 60;
            ASSERT_TRUE(logger->logMetric(s, t));
        }
    }
    std::vector<Discharge> read(TimePoint now)
    {
        auto d = readDischarges(*logger, at(-600), now);
        EXPECT_TRUE(d) << d.error().description();
        // On a read error the expectation fails but an empty vector is still returned, so callers
        // can go on checking sizes.
        return d.value_or(std::vector<Discharge>{});
    }

    test::TempDir dir;
    std::unique_ptr<store::DataLogger> logger;
};

}  // namespace

TEST(DischargeHistoryTest, OutagesAndSelfTestsWithTheRowsWrittenAlongThem)
{
    History h;
    h.rows(at(0), at(10), 20, 27.0);  // on utility power: not a discharge
    h.event(at(10), "市電中斷");
    h.rows(at(10), at(20), 30, 25.2);
    h.event(at(14), "負載超過 80%");  // other status changes do not matter
    h.event(at(20), "市電恢復");
    // This batch starts exactly at the restoration minute. The 200-sample expectation below shows
    // that its row is not counted in the outage.
    h.rows(at(20), at(30), 30, 27.0);  // the restoring poll's row shows the charger
    EXPECT_TRUE(h.logger->logSelfTestRun(at(40), at(41)));
    h.rows(at(40), at(41), 45, 24.9);
    h.rows(at(41), at(50), 45, 27.0);

    const auto d = h.read(at(60));
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].kind, DischargeKind::outage);
    EXPECT_EQ(d[0].start, at(10));
    EXPECT_TRUE(d[0].ended);
    // The outage is the first discharge in the window, so there is no earlier one to measure a
    // rest from.
    EXPECT_FALSE(d[0].restedSeconds);
    ASSERT_EQ(d[0].samples.size(), 200u);
    EXPECT_EQ(d[0].samples[0], (DischargeSample{0.0, 30, 25.2}));
    EXPECT_EQ(d[0].samples.back().seconds, 597.0);
    EXPECT_NEAR(*d[0].samples.back().batteryVoltage, 24.2, 0.01);

    EXPECT_EQ(d[1].kind, DischargeKind::selfTest);
    EXPECT_EQ(d[1].start, at(40));
    EXPECT_EQ(d[1].samples.size(), 20u);
    // The rest is 1200 s, from the outage's end at minute 20 to the test's start at minute 40. The
    // 20 samples are the rows from minute 40 to 41 at 3 s each.
    EXPECT_EQ(d[1].restedSeconds, 20 * 60.0);
}

TEST(DischargeHistoryTest, UnderWayInterruptedAndUnmatched)
{
    struct Case {
        const char* name;
        std::function<void(History&)> write;
        TimePoint now;
        std::vector<std::pair<size_t, bool>> samplesAndEnded;
    };
    const Case cases[] = {
        {"an outage with its rows up to now is under way",
         [](History& h) {
             h.event(at(0), "市電中斷");
             // There are 100 rows, the last at 4 min 57 s. With now at 5 min 2 s that row is 5 s
             // old, so the outage is under way and not ended.
             h.rows(at(0), at(5), 30, 25.0);
         },
         at(5, 2), {{100, false}}},
        {"rows that stopped long ago end it (the monitor was closed)",
         [](History& h) {
             h.event(at(0), "市電中斷");
             h.rows(at(0), at(5), 30, 25.0);
         },
         at(15), {{100, true}}},
        {"a gap of more than five minutes ends the rows",
         [](History& h) {
             h.event(at(0), "市電中斷");
             h.rows(at(0), at(2), 30, 25.0);
             // The earlier rows stop at 1 min 57 s and these begin at minute 8. Only the first 40
             // rows stay in the outage; these 40 are not joined to it.
             h.rows(at(8), at(10), 30, 24.0);
             h.event(at(10), "市電恢復");
         },
         at(20), {{40, true}}},
        {"a second failure closes the first outage",
         [](History& h) {
             h.event(at(0), "市電中斷");
             h.rows(at(0), at(2), 30, 25.0);
             // The second failure at minute 4 closes the first outage with its 40 rows. Its own 20
             // rows, up to the restoration at minute 5, form a second one.
             h.event(at(4), "市電中斷");
             h.rows(at(4), at(5), 30, 25.0);
             h.event(at(5), "市電恢復");
         },
         at(20), {{40, true}, {20, true}}},
        {"a restoration without a failure, an outage without rows, marks of another category",
         [](History& h) {
             h.event(at(0), "市電恢復");
             h.event(at(2), "市電中斷");
             h.event(at(3), "市電恢復");
             // This failure is logged under the error category, so it opens nothing, and the rows
             // after it belong to no discharge.
             h.event(at(5), "市電中斷", store::EventCategory::error);
             h.rows(at(5), at(6), 30, 25.0);
         },
         at(20), {}},
        {"a self-test during an outage is part of the outage",
         [](History& h) {
             h.event(at(0), "市電中斷");
             h.rows(at(0), at(3), 30, 25.0);
             // The self-test falls inside the outage, so all 60 rows stay in one outage instead of
             // being split.
             EXPECT_TRUE(h.logger->logSelfTestRun(at(1), at(2)));
             h.event(at(3), "市電恢復");
         },
         at(20), {{60, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh fixture, so no case sees another case's database.
        History h;
        c.write(h);
        const auto d = h.read(c.now);
        std::vector<std::pair<size_t, bool>> got;
        for (const auto& discharge : d) {
            got.emplace_back(discharge.samples.size(), discharge.ended);
        }
        EXPECT_EQ(got, c.samplesAndEnded);
    }
}
