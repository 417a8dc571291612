/*
 * Tests the pure helpers in the history namespace behind the history page: time ranges and month
 * bounds, self-test labels and the lookup of a run's event, duration text, self-test detail and
 * the selection state kept across list reloads, per-record series points and hourly summaries,
 * thinning of points and envelopes, the voltage axis range, and grouping events by day. The
 * fixture resets the shared language to zh before each test, and all times come from
 * test::localTime. Battery figures pass through a BatteryEstimator that the caller supplies, so
 * the tests use simple ones (identity, doubling, 100 − v) whose results can be read off directly.
 */
#include "pages/HistoryPageModel.h"

#include "app/history/HistoryTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace orvane;
using namespace orvane::app;
using namespace std::chrono;
using test::localTime;

namespace {

class HistoryModelTest : public ::testing::Test {
protected:
    void SetUp() override { l10n::Loc::shared().setLanguage(l10n::AppLanguage::zh); }
};

TEST_F(HistoryModelTest, RangeSpansWithOutOfRangeIndexesFallingBackToADay)
{
    // Indexes 0 to 5 map to an hour, a day, a week, 30 days, 90 days and 365 days; -1 and 6 fall
    // back to a day.
    const std::vector<std::pair<int, int>> cases{{-1, 86400},     {0, 3600},       {1, 86400}, {2, 604800},
                                                 {3, 2592000},    {4, 7776000},    {5, 31536000},
                                                 {6, 86400}};
    for (const auto& [index, secondsExpected] : cases) {
        SCOPED_TRACE(index);
        EXPECT_EQ(history::rangeSpan(index), seconds(secondsExpected));
    }
    const auto now = localTime(2024, 5, 15, 12);
    // The range ends at now and starts one span earlier.
    EXPECT_EQ(history::rangeBounds(0, now), (history::TimeBounds{now - hours(1), now}));
}

TEST_F(HistoryModelTest, MonthBoundsRunFromTheFirstInstantToOneSecondBeforeTheNextMonth)
{
    // The end is the last second of the month, 31 May 23:59:59; the December case needs January of
    // the next year to find its end.
    EXPECT_EQ(history::monthBounds(QDate(2024, 5, 17)),
              (history::TimeBounds{localTime(2024, 5, 1), localTime(2024, 5, 31, 23, 59, 59)}));
    EXPECT_EQ(history::monthBounds(QDate(2023, 12, 1)),
              (history::TimeBounds{localTime(2023, 12, 1), localTime(2023, 12, 31, 23, 59, 59)}));
}

TEST_F(HistoryModelTest, SelfTestLabelRulesInOrder)
{
    struct Case {
        const char* message;
        const char* zh;
        const char* en;
    };
    // The cases follow the order in which the rules are tried; each gives a message with its zh
    // and en labels.
    const std::vector<Case> cases{
        {"已觸發 10 秒自我測試", "10 秒測試", "10-Second Test"},
        // "10 秒" anywhere wins over a number of minutes.
        {"已觸發自我測試 5 分鐘,另含 10 秒", "10 秒測試", "10-Second Test"},
        {"已觸發自我測試 5 分鐘", "5 分鐘測試", "5 minute test"},
        {"排程自我測試觸發:週一 12分鐘", "12 分鐘測試", "12 minute test"},
        // Minutes come before the low-voltage rule.
        {"測試 15 分鐘或到低電壓", "15 分鐘測試", "15 minute test"},
        {"已觸發測試到電池低電壓", "測試電池到低電壓", "Test Until Battery Is Low"},
        // "10秒" without the blank is not the 10-second rule.
        {"10秒", "自我測試", "Self-Test"},
        {"已取消自我測試", "自我測試", "Self-Test"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(history::simplifySelfTestContent(QString::fromUtf8(c.message)), QString::fromUtf8(c.zh));
    }
    // The same messages under English: the rules match the message text, and only the resulting
    // label changes with the language.
    test::LanguageScope english(l10n::AppLanguage::en);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(history::simplifySelfTestContent(QString::fromUtf8(c.message)), QString::fromUtf8(c.en));
    }
    // With no type at all, the generic label is returned.
    EXPECT_EQ(history::selfTestTypeLabel(std::nullopt), "Self-Test");
}

TEST_F(HistoryModelTest, NearestSelfTestEventChoosesByCategoryDistanceAndListOrder)
{
    const auto start = localTime(2024, 5, 15, 10);
    using E = store::EventRecord;
    // Newest first, as the logger returns them.
    const std::vector<E> events{
        {start + seconds(90), "自我測試", "far after"},
        {start + seconds(30), "自我測試", "after"},
        {start + seconds(2), "手動操作", "nearest but another category"},
        {start - seconds(30), "自我測試", "before"},
    };
    // 30 s either side: the one earlier in the list wins.
    EXPECT_EQ(history::nearestSelfTestMessage(events, start), "after");
    // At 20 s before start, "before" is 10 s away and "after" is 50 s away, so the nearest wins
    // without needing list order.
    EXPECT_EQ(history::nearestSelfTestMessage(events, start - seconds(20)), "before");
    // An event of another category never qualifies, even at 2 s away.
    EXPECT_EQ(history::nearestSelfTestMessage({events[2]}, start), std::nullopt);
    // Here the window is 120 s either side of the run's start; the end, 30 s later, does not widen
    // it.
    EXPECT_EQ(history::selfTestEventWindow({start, start + seconds(30)}),
              (history::TimeBounds{start - seconds(120), start + seconds(120)}));
}

TEST_F(HistoryModelTest, DurationsUnderAndOverAMinute)
{
    // Under a minute the text is whole seconds (59.4 gives 59); from 60 s on it is minutes with
    // one decimal (90 gives 1.5).
    const std::vector<std::pair<double, const char*>> cases{
        {0, "0 秒"}, {30, "30 秒"}, {59.4, "59 秒"}, {60, "1.0 分鐘"}, {90, "1.5 分鐘"}, {1200, "20.0 分鐘"}};
    for (const auto& [secondsIn, text] : cases) {
        SCOPED_TRACE(secondsIn);
        EXPECT_EQ(history::durationText(secondsIn), QString::fromUtf8(text));
    }
}

TEST_F(HistoryModelTest, SelfTestDetailWithAndWithoutBatteryValues)
{
    const auto start = localTime(2024, 5, 15, 10, 0, 0);
    const store::SelfTestRun run{start, start + seconds(300)};
    // Percent = volts here, so the values are easy to read.
    const history::BatteryEstimator identity = [](std::optional<double> v) { return v; };
    // One record a minute from start; the third has no voltage.
    std::vector<store::MetricRecord> records(5);
    const std::vector<std::optional<double>> volts{100.0, 87.9, std::nullopt, 85.2, 90.6};
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i].timestamp = start + seconds(60 * static_cast<int>(i));
        records[i].batteryVoltage = volts[i];
    }
    const auto detail = history::selfTestDetail(run, records, identity);
    // The duration of 300 s shows as 5.0 minutes; 90.6 at the end shows as 90 and the lowest
    // value, 85.2, as 85, so the fraction is dropped rather than rounded up.
    EXPECT_EQ(detail.label, QString::fromUtf8("測試時間: 2024-05-15 10:00:00 · 持續 5.0 分鐘\n"
                                              "電池容量:開始 100% → 結束 90%(期間最低 85%)"));
    // The record without a value gives no point, so index 2 is the fourth record, at 180 s.
    ASSERT_EQ(detail.points.size(), 4u);
    EXPECT_EQ(detail.points[2].time, start + seconds(180));
    EXPECT_DOUBLE_EQ(detail.points[2].value, 85.2);

    const store::SelfTestRun shortRun{start, start + seconds(45)};
    // With no records, and with records the estimator turns into nothing, the label ends in the
    // same no-data line; 45 s stays in seconds.
    for (const auto& none : {std::vector<store::MetricRecord>{}, records}) {
        const auto empty =
            history::selfTestDetail(shortRun, none, [](std::optional<double>) { return std::optional<double>(); });
        EXPECT_EQ(empty.label, QString::fromUtf8("測試時間: 2024-05-15 10:00:00 · 持續 45 秒\n"
                                                 "這段測試期間沒有電池容量數據記錄。"));
        EXPECT_TRUE(empty.points.empty());
    }
}

TEST_F(HistoryModelTest, SelfTestSelectionAcrossAReloadOfTheList)
{
    const auto t = localTime(2024, 5, 15, 10, 0, 0);
    const store::SelfTestRun a{t, t + seconds(10)};
    const store::SelfTestRun b{t + hours(1), t + hours(1) + seconds(10)};
    const store::SelfTestRun third{t + hours(2), t + hours(2) + seconds(10)};
    const QString hint = QString::fromUtf8("點選左邊一筆自我測試紀錄,顯示該次測試的電池容量變化曲線");
    struct Case {
        const char* name;
        std::optional<int> chosen;
        std::vector<store::SelfTestRun> before, after;
        std::optional<int> index;  // after the reload
        bool cleared;
    };
    // The lists are newest first; relist returns whether the selection was cleared. Run b at index
    // 1 moves to index 2 once third is put in front.
    const std::vector<Case> cases{
        {"nothing chosen stays so", std::nullopt, {b, a}, {third, b, a}, std::nullopt, false},
        {"a chosen run moves with the list", 1, {b, a}, {third, b, a}, 2, false},
        {"a chosen run no longer listed clears", 0, {b, a}, {a}, std::nullopt, true},
        {"a chosen index beyond the old list clears", 5, {b, a}, {b, a}, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        history::SelfTestSelection selection;
        EXPECT_TRUE(selection.isHint());
        EXPECT_EQ(selection.label(), hint);
        if (c.chosen) {
            selection.choose(*c.chosen);
            selection.showDetail({QStringLiteral("detail"), {{t, 50.0}}});
        }
        // The token grows when a cleared selection asks the chart to reset its zoom.
        const int token = selection.resetToken();
        EXPECT_EQ(selection.relist(c.before, c.after), c.cleared);
        EXPECT_EQ(selection.index(), c.index);
        if (c.chosen) {
            // Cleared: the hint again, no curve, and the chart's zoom reset.
            EXPECT_EQ(selection.label(), c.cleared ? hint : QStringLiteral("detail"));
            EXPECT_EQ(selection.points().empty(), c.cleared);
            EXPECT_EQ(selection.resetToken() > token, c.cleared);
        }
    }
}

TEST_F(HistoryModelTest, SelfTestHintFollowsTheLanguageButADetailKeepsItsText)
{
    history::SelfTestSelection selection;
    l10n::Loc::shared().setLanguage(l10n::AppLanguage::en);
    // retranslate replaces the label only while it is the hint.
    selection.retranslate();
    EXPECT_NE(selection.label(), QString::fromUtf8("點選左邊一筆自我測試紀錄,顯示該次測試的電池容量變化曲線"));
    const QString hintInEnglish = selection.label();

    selection.choose(0);
    selection.showDetail({QStringLiteral("detail"), {}});
    l10n::Loc::shared().setLanguage(l10n::AppLanguage::zh);
    selection.retranslate();
    EXPECT_FALSE(selection.isHint());
    EXPECT_EQ(selection.label(), QStringLiteral("detail"));

    selection.clear();
    EXPECT_TRUE(selection.isHint());
    EXPECT_FALSE(selection.index());
    // After clear, the hint comes back in the current language (zh), not as the English text shown
    // earlier.
    EXPECT_NE(selection.label(), hintInEnglish);
}

TEST_F(HistoryModelTest, SeriesPointsSkipAbsentValuesAndEstimateTheBattery)
{
    const auto t0 = localTime(2024, 5, 15, 10);
    // The fifth value, 26.0, is the battery voltage the estimator doubles, and the trailing empty
    // field is the reported charge set at 712.
    store::MetricRecord full{t0, 229.5, 230.0, 42, 50.0, 26.0, 30.0, {}};
    store::MetricRecord empty{t0 + seconds(2), {}, {}, {}, {}, {}, {}, {}};
    // A battery voltage of -1 makes the estimator return nothing.
    store::MetricRecord noEstimate{t0 + seconds(4), 231.0, {}, 7, {}, -1.0, {}, {}};
    const auto estimate = [](std::optional<double> v) {
        return v && *v > 0 ? std::optional<double>(*v * 2) : std::nullopt;
    };
    // The four series are input, output, load and battery, in that order.
    const auto fromFull = history::seriesPointsOf(full, estimate);
    for (std::size_t i = 0; i < fromFull.size(); ++i) {
        ASSERT_TRUE(fromFull[i]) << i;
        EXPECT_EQ(fromFull[i]->time, t0);
    }
    EXPECT_DOUBLE_EQ(fromFull[0]->value, 229.5);  // input
    EXPECT_DOUBLE_EQ(fromFull[1]->value, 230.0);  // output
    EXPECT_DOUBLE_EQ(fromFull[2]->value, 42.0);   // load, as a real
    EXPECT_DOUBLE_EQ(fromFull[3]->value, 52.0);   // battery charge
    for (const auto& point : history::seriesPointsOf(empty, estimate)) {
        EXPECT_FALSE(point);
    }
    const auto partial = history::seriesPointsOf(noEstimate, estimate);
    EXPECT_TRUE(partial[0] && partial[2]);
    EXPECT_FALSE(partial[1] || partial[3]);  // no output; no estimate for the battery
    // A NUT server's own charge stands before the estimate, with or without a voltage.
    full.batteryCharge = 15.0;
    noEstimate.batteryCharge = 95.0;
    // A reported charge takes precedence over the estimate, even when a voltage is present.
    EXPECT_DOUBLE_EQ(history::seriesPointsOf(full, estimate)[3]->value, 15.0);
    EXPECT_DOUBLE_EQ(history::seriesPointsOf(noEstimate, estimate)[3]->value, 95.0);
}

TEST_F(HistoryModelTest, ThinningKeepsShortStreamsAndTheExtremesOfLongOnes)
{
    const auto t0 = localTime(2024, 5, 1);
    // The range runs from t0 to the last point's time, or just t0 when there are no points.
    auto thin = [&](const std::vector<DataPoint>& points, std::size_t slices) {
        history::DrawingThinner thinner(t0, points.empty() ? t0 : points.back().time, slices);
        for (const DataPoint& p : points) {
            thinner.add(p);
        }
        return thinner.take();
    };
    std::vector<DataPoint> few;
    for (int i = 0; i < 10; ++i) {
        few.push_back({t0 + seconds(2 * i), static_cast<double>(i)});
    }
    // Ten points over five slices come back unchanged.
    EXPECT_EQ(thin(few, 5), few);
    EXPECT_TRUE(thin({}, 5).empty());

    std::vector<DataPoint> many;
    // 100000 points 2 s apart, with values cycling in small steps so only the planted spikes stand
    // out.
    for (int i = 0; i < 100000; ++i) {
        many.push_back({t0 + seconds(2 * i), 230.0 + (i % 7) * 0.1});
    }
    many[43210].value = 999;
    many[77777].value = -5;
    many.back().value = 1000;  // the range's last instant still counts
    const auto thinned = thin(many, 1000);
    // With 1000 slices, the result keeps between one and two points per slice.
    EXPECT_LE(thinned.size(), 2000u);
    EXPECT_GE(thinned.size(), 1000u);
    EXPECT_TRUE(std::is_sorted(thinned.begin(), thinned.end(),
                               [](const DataPoint& a, const DataPoint& b) { return a.time < b.time; }));
    const auto [lo, hi] = std::minmax_element(thinned.begin(), thinned.end(),
                                              [](const DataPoint& a, const DataPoint& b) { return a.value < b.value; });
    // The spike at the very last instant survives, so the range end falls inside the last slice.
    EXPECT_EQ(hi->time, many.back().time);
    EXPECT_EQ(lo->time, many[77777].time);
    EXPECT_NE(std::find(thinned.begin(), thinned.end(), many[43210]), thinned.end());
}

// An hour's summary stands at the middle of its hour with its mean; its
// lowest and highest reading make the envelope, the battery's through the
// estimate (either order), and a reading the hour lacks gives no point.
TEST_F(HistoryModelTest, SummariesGiveMeansAtTheirMiddleAndTheirEnvelope)
{
    using store::Metric;
    // An hourly bucket starting at 10:00; only the metrics given values have statistics.
    store::MetricBucket bucket{localTime(2024, 5, 1, 10), store::Resolution::hour, {}};
    for (double v : {220.0, 230.0, 240.0}) {
        bucket.stats[Metric::inputVoltage].add(v);
    }
    bucket.stats[Metric::loadPercent].add(40);
    for (double v : {24.0, 26.0}) {
        bucket.stats[Metric::batteryVoltage].add(v);
    }
    const auto middle = bucket.start + minutes(30);
    const history::BatteryEstimator falling = [](std::optional<double> v) -> std::optional<double> {
        return v ? std::optional<double>(100 - *v) : std::nullopt;
    };
    const auto points = history::seriesSummaryOf(bucket, falling);
    ASSERT_TRUE(points[0] && points[2] && points[3]);
    EXPECT_FALSE(points[1]);
    EXPECT_EQ(points[0]->mean, (DataPoint{middle, 230}));
    EXPECT_EQ(points[0]->envelope, (chart::EnvelopePoint{middle, 220, 240}));
    EXPECT_EQ(points[2]->envelope, (chart::EnvelopePoint{middle, 40, 40}));
    // The mean voltage of 25 gives 100 − 25 = 75; the envelope comes from 100 − 26 and 100 − 24,
    // put back in low-to-high order.
    EXPECT_EQ(points[3]->mean, (DataPoint{middle, 75}));
    EXPECT_EQ(points[3]->envelope, (chart::EnvelopePoint{middle, 74, 76}));

    const history::BatteryEstimator none = [](std::optional<double>) { return std::optional<double>(); };
    // An estimator that yields nothing removes the battery point.
    EXPECT_FALSE(history::seriesSummaryOf(bucket, none)[3]);

    // An hour with a NUT server's charge: its own mean and extremes.
    for (double v : {15.0, 45.0}) {
        bucket.stats[Metric::batteryCharge].add(v);
    }
    // Once the bucket has charge statistics, its own mean (30) and extremes are used rather than
    // the estimator's.
    const auto reported = history::seriesSummaryOf(bucket, falling)[3];
    ASSERT_TRUE(reported);
    EXPECT_EQ(reported->mean, (DataPoint{middle, 30}));
    EXPECT_EQ(reported->envelope, (chart::EnvelopePoint{middle, 15, 45}));
}

TEST_F(HistoryModelTest, EnvelopeThinningKeepsTheWidestBandOfEachSlice)
{
    const auto t0 = localTime(2024, 5, 1);
    // Four hours in two slices of two hours each.
    history::EnvelopeThinner thinner(t0, t0 + hours(4), 2);
    const std::vector<chart::EnvelopePoint> hours4 = {
        {t0 + minutes(30), 220, 230}, {t0 + minutes(90), 200, 225}, {t0 + minutes(150), 228, 229},
        {t0 + minutes(240), 210, 250}};  // the range's last instant falls in the last slice
    for (const auto& e : hours4) {
        thinner.add(e);
    }
    // Each slice gives one band at its first point's time, from the lowest low to the highest
    // high: 200..230 for the first, and 210..250 for the second, where the last point sits at the
    // range end.
    EXPECT_EQ(thinner.take(), (std::vector<chart::EnvelopePoint>{{t0 + minutes(30), 200, 230},
                                                                 {t0 + minutes(150), 210, 250}}));
}

TEST_F(HistoryModelTest, LeftAxisFollowsTheRating)
{
    // Without a rating the axis runs from 0 to 250.
    EXPECT_EQ(history::leftVoltageAxisRange(std::nullopt, 1), (ValueRange{0, 250}));
    const auto rated = history::leftVoltageAxisRange(230.0, 2);
    EXPECT_NEAR(rated.min, 177.79, 1e-9);
    EXPECT_NEAR(rated.max, 313.72, 1e-9);
}

TEST_F(HistoryModelTest, DayEventsUseLocalDaysNewestFirst)
{
    using E = store::EventRecord;
    // The month's events are given out of order, one of them just past midnight into 2 May.
    const std::vector<E> month{
        {localTime(2024, 5, 1, 8), "狀態變化", "morning"},
        {localTime(2024, 5, 2, 0, 30), "狀態變化", "after midnight"},
        {localTime(2024, 5, 1, 23, 59, 59), "錯誤", "last second"},
        {localTime(2024, 5, 1, 12), "自我測試", "noon"},
    };
    // Only events on the local day 1 May are kept, including 23:59:59 and excluding 00:30 on the
    // 2nd, and they come back newest first.
    const auto day = history::dayEvents(month, QDate(2024, 5, 1));
    ASSERT_EQ(day.size(), 3u);
    EXPECT_EQ(day[0].message, "last second");
    EXPECT_EQ(day[1].message, "noon");
    EXPECT_EQ(day[2].message, "morning");
    // With no date there are no events, and the label is empty (833).
    EXPECT_TRUE(history::dayEvents(month, std::nullopt).empty());
    EXPECT_EQ(history::daysWithEvents(month), (std::set<QDate>{QDate(2024, 5, 1), QDate(2024, 5, 2)}));
    EXPECT_EQ(history::eventDayLabel(QDate(2024, 5, 1)), QString::fromUtf8("2024/05/01 的事件記錄"));
    EXPECT_EQ(history::eventDayLabel(std::nullopt), "");
}

}  // namespace
