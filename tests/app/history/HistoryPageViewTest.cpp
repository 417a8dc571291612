/*
 * Drives the history page against a real data logger in a temporary directory. The page's clock is
 * pinned to `fixedNow`, and its background queries are caught in a deque, so each test decides
 * when they run and in what order. A test fills the store, builds and shows the page, calls
 * `runJobs`, and then reads the charts, calendar, self-test list and labels through the page's
 * accessors and named child widgets. Running jobs newest-first makes a superseded query answer
 * last, which checks that stale results are dropped. The last test uses the real background pool
 * instead and prints how long the UI thread stalled.
 */
#include "pages/HistoryPageView.h"

#include "app/history/HistoryTestSupport.h"
#include "app/shell/FakeMonitorPort.h"
#include "drawing/ChartLegendChip.h"
#include "drawing/LineChartView.h"
#include "drawing/MultiLineChartView.h"
#include "pages/CalendarView.h"
#include "protocol/BatteryEstimate.h"
#include "shell/AppViewModel.h"
#include "support/HistoryRows.h"
#include "support/TempDir.h"
#include "support/UiStallProbe.h"

#include <QComboBox>
#include <QLabel>
#include <QTabBar>
#include <QTextBrowser>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>

using namespace orvane;
using namespace orvane::app;
using namespace std::chrono;
using test::localTime;

namespace {

const store::TimePoint fixedNow = localTime(2024, 5, 15, 12);

// Only the four fields the trend chart reads are set; every other status field keeps its default.
protocol::UpsStatus sample(double input, double output, int64_t load, double battery)
{
    protocol::UpsStatus s;
    s.inputVoltage = input;
    s.outputVoltage = output;
    s.outputCurrentPercent = load;
    s.batteryVoltage = battery;
    return s;
}

// Keeps just the values, so comparisons do not depend on the stored times.
std::vector<double> values(const std::vector<DataPoint>& points)
{
    std::vector<double> v;
    for (const auto& p : points) {
        v.push_back(p.value);
    }
    return v;
}

class HistoryPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test starts in Chinese, so expected texts are Chinese unless a `LanguageScope`
        // switches language for the rest of that test.
        l10n::Loc::shared().setLanguage(l10n::AppLanguage::zh);
        // Each test gets a fresh database in its own temporary directory, and the port hands this
        // logger to the view model.
        auto opened = store::DataLogger::open(dir / "upsdata.db");
        ASSERT_TRUE(opened.has_value());
        logger = std::move(*opened);
        port.logger = logger.get();
    }

    // Built on first use, so a test can change `port` first (its identity, or a null logger) and
    // the view model sees that. Later calls return the same instance.
    AppViewModel& viewModel()
    {
        if (!vm) {
            vm = std::make_unique<AppViewModel>(port);
        }
        return *vm;
    }

    // The page with the test's clock and the jobs held until the test runs them.
    std::unique_ptr<HistoryPageView> makePage()
    {
        HistoryPageView::Options options;
        options.now = [] { return fixedNow; };
        // Jobs are only queued here; nothing the page asks for loads until the test calls
        // `runJobs`.
        options.runInBackground = [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
        auto page = std::make_unique<HistoryPageView>(viewModel(), nullptr, options);
        page->resize(760, 560);
        return page;
    }

    // Loops until the deque is empty, so a job that queues another job gets it run in the same
    // call. With `newestFirst` the most recent request answers first and older ones answer after
    // it. `settle` runs once at the end, before the test inspects the page.
    void runJobs(bool newestFirst = false)
    {
        while (!jobs.empty()) {
            // The job is copied out before the pop, because popping destroys the stored element.
            auto job = newestFirst ? jobs.back() : jobs.front();
            newestFirst ? jobs.pop_back() : jobs.pop_front();
            job();
        }
        test::FakeMonitorPort::settle();
    }


    // Members are destroyed in reverse order: jobs, then the view model before the port it was
    // built on, then the logger before the directory holding its file.
    test::TempDir dir;
    std::unique_ptr<store::DataLogger> logger;
    test::FakeMonitorPort port;
    std::unique_ptr<AppViewModel> vm;
    std::deque<std::function<void()>> jobs;
};

TEST_F(HistoryPageTest, TrendChartLoadsTheRangeAndDropsOvertakenResults)
{
    // Rows at 72 h, 5 h and 30 min before now. The default range keeps the last two, so `input`
    // reads {225, 231}.
    ASSERT_TRUE(logger->logMetric(sample(210, 220, 10, 24.0), fixedNow - hours(72)).has_value());
    ASSERT_TRUE(logger->logMetric(sample(225, 230, 30, 25.0), fixedNow - hours(5)).has_value());
    ASSERT_TRUE(logger->logMetric(sample(231, 229, 40, 26.0), fixedNow - minutes(30)).has_value());
    // A 24 V battery: the charge comes from the voltage per 12 V block.
    port.identity.ratedVoltage = 230;
    // With the multiplier 2, the last row's 26.0 V is taken as 13.0 V per block, which is why the
    // battery series ends at `estimateBatteryPercent(13.0, 1)`.
    port.identity.ratedBatteryVoltageMultiplier = 2;
    // The view model must exist before `upsInfoUpdated` fires, or it would miss the rating.
    viewModel();
    test::FakeMonitorPort::fromController([&] { port.upsInfoUpdated(); });

    auto page = makePage();
    page->show();
    // Showing the page starts three queries, and none can finish while the jobs are held.
    EXPECT_EQ(page->pendingQueries(), 3);
    runJobs();
    EXPECT_EQ(page->pendingQueries(), 0);

    const auto& series = page->chartSeries();
    ASSERT_EQ(series.size(), 4u);
    EXPECT_EQ(series[0].id, "input");
    EXPECT_EQ(values(series[0].points), (std::vector<double>{225, 231}));
    EXPECT_EQ(series[0].points[0].time, fixedNow - hours(5));
    // Series 2 is the load, taken from `outputCurrentPercent` of the two rows in range.
    EXPECT_EQ(values(series[2].points), (std::vector<double>{30, 40}));
    ASSERT_EQ(series[3].points.size(), 2u);
    EXPECT_EQ(series[3].points[1].value, *protocol::estimateBatteryPercent(13.0, 1));
    EXPECT_EQ(page->trendChart()->series().size(), 4u);
    // With a 230 V rating the voltage axis does not start at 0, unlike the 0 ... 250 span used
    // when no rating is known.
    EXPECT_NEAR(page->trendChart()->leftAxisRange().min, 177.79, 1e-9);

    // Two quick range changes; the first answer arrives last and is dropped.
    page->findChild<QComboBox*>("chartRangePicker")->setCurrentIndex(3);
    page->findChild<QComboBox*>("chartRangePicker")->setCurrentIndex(0);
    EXPECT_EQ(page->chartRangeIndex(), 0);
    ASSERT_EQ(jobs.size(), 2u);
    runJobs(/*newestFirst=*/true);
    EXPECT_EQ(values(page->chartSeries()[0].points), (std::vector<double>{231}));
    // The dropped answer still counts as finished, so nothing stays pending.
    EXPECT_EQ(page->pendingQueries(), 0);

    // The refresh button queries again.
    ASSERT_TRUE(logger->logMetric(sample(232, 229, 40, 26.0), fixedNow - minutes(1)).has_value());
    QTest::mouseClick(page->findChild<QPushButton*>("chartRefresh"), Qt::LeftButton);
    runJobs();
    EXPECT_EQ(values(page->chartSeries()[0].points), (std::vector<double>{231, 232}));
}

TEST_F(HistoryPageTest, HidingAllFourSeriesLeavesTheChartWithNone)
{
    ASSERT_TRUE(logger->logMetric(sample(225, 230, 30, 25.0), fixedNow - hours(2)).has_value());
    ASSERT_TRUE(logger->logMetric(sample(231, 229, 40, 26.0), fixedNow - hours(1)).has_value());
    auto page = makePage();
    page->show();
    runJobs();

    // Every chip starts visible, and one click hides its series.
    for (ChartLegendChip* chip : page->legendChips()) {
        EXPECT_TRUE(chip->seriesVisible());
        QTest::mouseClick(chip, Qt::LeftButton);
        EXPECT_FALSE(chip->seriesVisible());
    }
    EXPECT_TRUE(page->visibleOverlaySeriesIds().empty());
    const MultiLineChartView* chart = page->trendChart();
    EXPECT_TRUE(chart->visibleIds().empty());
    EXPECT_EQ(chart::multiChartMessage(chart->series(), chart->visibleIds()),
              chart::MultiChartMessage::noVisibleSeries);

    // Turning one chip back on brings back exactly that series, and the chart's message clears.
    QTest::mouseClick(page->findChild<ChartLegendChip*>("chip_load"), Qt::LeftButton);
    EXPECT_EQ(chart->visibleIds(), (std::vector<QString>{"load"}));
    EXPECT_EQ(chart::multiChartMessage(chart->series(), chart->visibleIds()), chart::MultiChartMessage::none);
}

// The day's events read whole in the current language, the stored text
// quoted as it is (never taken for markup), and the list follows a change of
// language.
TEST_F(HistoryPageTest, DayListReadsTheStoredEventsInTheLanguageShown)
{
    // Two events one minute apart on the fixed day. The list shows the later one first.
    const auto day = localTime(2024, 5, 15, 8);
    ASSERT_TRUE(logger->logEvent("自動關機", "觸發關機警告: 市電已中斷超過 5 分鐘,即將自動關機以保護資料", day).has_value());
    ASSERT_TRUE(logger->logEvent("錯誤", "<b>not markup</b> & more", day + std::chrono::minutes(1)).has_value());
    auto page = makePage();
    // Tab 1 holds the calendar and the day's events.
    page->setSelectedTab(1);
    page->show();
    runJobs();
    // The language changes after loading. `settle` then lets the page redraw, and the stored
    // Chinese category and message come back translated.
    test::LanguageScope english(l10n::AppLanguage::en);
    test::FakeMonitorPort::settle();
    EXPECT_EQ(page->findChild<QLabel*>("dayTitle")->text(), "Events on 2024/05/15");
    EXPECT_EQ(page->dayEventRows(),
              (std::vector<QStringList>{{"08:01:00", "Error", "<b>not markup</b> & more"},
                                        {"08:00:00", "Auto Shutdown",
                                         "Triggered shutdown warning: Utility power has been out for more than 5 "
                                         "minute(s). This computer will shut down automatically to protect your "
                                         "data."}}));
    // The browser's plain text keeps the tags as written, so the stored markup was quoted rather
    // than rendered.
    const QString shown = page->findChild<QTextBrowser*>("dayEvents")->toPlainText();
    EXPECT_TRUE(shown.contains("<b>not markup</b> & more"));
    EXPECT_TRUE(shown.contains("to protect your data."));
    // The tab's "&" is shown, not taken for a shortcut letter.
    EXPECT_EQ(page->findChild<QTabBar*>("historyTabs")->tabText(3), "Outages && Export");
}

TEST_F(HistoryPageTest, EventCalendarListsTheChosenDayNewestFirst)
{
    // Rows on both sides of the month boundaries: the last evening of the previous month and the
    // first day of the next one stay out of the shown month. The 15th's events are inserted out of
    // time order.
    const std::vector<std::tuple<store::TimePoint, const char*, const char*>> rows{
        {localTime(2024, 4, 30, 23), "狀態變化", "april"},
        {localTime(2024, 5, 2, 10), "手動操作", "second of may"},
        {localTime(2024, 5, 15, 8), "狀態變化", "morning"},
        {localTime(2024, 5, 15, 23, 59, 59), "錯誤", "last second"},
        {localTime(2024, 5, 15, 9, 30), "自我測試", "half past nine"},
        {localTime(2024, 6, 1), "狀態變化", "june"},
    };
    for (const auto& [time, category, message] : rows) {
        ASSERT_TRUE(logger->logEvent(category, message, time).has_value());
    }
    auto page = makePage();
    page->setSelectedTab(1);
    page->show();
    runJobs();

    // The cache holds only the shown month's events: one on the 2nd and three on the 15th, which
    // makes 4.
    EXPECT_EQ(page->eventMonthCache().size(), 4u);
    CalendarView* calendar = page->calendar();
    // Day cells are found by their object name `day_<n>`.
    auto cell = [calendar](int day) { return calendar->findChild<CalendarDayCell*>(QString("day_%1").arg(day)); };
    EXPECT_TRUE(cell(2)->hasEvents());
    EXPECT_TRUE(cell(15)->hasEvents());
    EXPECT_FALSE(cell(1)->hasEvents());
    EXPECT_TRUE(cell(15)->isSelectedDay());  // today is chosen at first

    EXPECT_EQ(page->findChild<QLabel*>("dayTitle")->text(), QString::fromUtf8("2024/05/15 的事件記錄"));
    // The rows are ordered by time, not by insertion: 23:59:59 was stored before 09:30 but is
    // listed first. The category stays in the stored language.
    EXPECT_EQ(page->dayEventRows(), (std::vector<QStringList>{{"23:59:59", QString::fromUtf8("錯誤"), "last second"},
                                                          {"09:30:00", QString::fromUtf8("自我測試"), "half past nine"},
                                                          {"08:00:00", QString::fromUtf8("狀態變化"), "morning"}}));
    EXPECT_FALSE(page->isDayEmptyTextShown());

    // The 3rd has no events, so the empty text shows; the 2nd then lists its single event.
    QTest::mouseClick(cell(3), Qt::LeftButton);
    EXPECT_TRUE(page->isDayEmptyTextShown());
    QTest::mouseClick(cell(2), Qt::LeftButton);
    EXPECT_EQ(page->dayEventRows().size(), 1u);

    // Next month: the 2nd of May stays chosen and nothing is listed, before
    // and after June's events arrive.
    QTest::mouseClick(calendar->findChild<QToolButton*>("calendarNext"), Qt::LeftButton);
    // Changing month keeps the chosen date, and the empty text shows before the new month's query
    // has run.
    EXPECT_EQ(calendar->selectedDate(), QDate(2024, 5, 2));
    EXPECT_TRUE(page->isDayEmptyTextShown());
    EXPECT_EQ(page->eventDayLabel(), QString::fromUtf8("2024/05/02 的事件記錄"));
    // The next month's query replaces the cache with its one event. The day list stays empty
    // because the chosen day lies in the earlier month, and the no-events note stays hidden
    // because this month has an event.
    runJobs();
    ASSERT_EQ(page->eventMonthCache().size(), 1u);
    EXPECT_EQ(page->eventMonthCache()[0].message, "june");
    EXPECT_TRUE(page->dayEvents().empty());
    EXPECT_FALSE(calendar->isNoEventsNoteShown());

    // One month further on, nothing is stored, so the cache empties and the calendar shows its
    // no-events note.
    calendar->changeMonth(1);
    runJobs();
    EXPECT_TRUE(page->eventMonthCache().empty());
    EXPECT_TRUE(calendar->isNoEventsNoteShown());

    // Going back to today selects the 15th, and after its query the three events of that day are
    // listed again.
    calendar->goToToday();
    runJobs();
    EXPECT_EQ(page->dayEvents().size(), 3u);
}

TEST_F(HistoryPageTest, SelfTestRunsWithTheirTypesDurationsAndCurves)
{
    // Runs at 24, 48, 72 and 96 h ago, lasting 30, 300, 1200 and 45 s. `old` lies 240 h back and
    // falls outside the default range, so only r1 to r4 are listed.
    const store::SelfTestRun r1{fixedNow - hours(24), fixedNow - hours(24) + seconds(30)};
    const store::SelfTestRun r2{fixedNow - hours(48), fixedNow - hours(48) + seconds(300)};
    const store::SelfTestRun r3{fixedNow - hours(72), fixedNow - hours(72) + seconds(1200)};
    const store::SelfTestRun r4{fixedNow - hours(96), fixedNow - hours(96) + seconds(45)};
    const store::SelfTestRun old{fixedNow - hours(240), fixedNow - hours(240) + seconds(30)};
    // Stored out of order: the page lists them newest first.
    for (const auto& run : {r3, r1, old, r4, r2}) {
        ASSERT_TRUE(logger->logSelfTestRun(run.startTime, run.endTime).has_value());
    }
    // A run takes its type from a self-test event near its start. r1 skips the nearer manual event
    // and uses the 10-second one 1 s later. r2 uses the event 1 s before it, not the one at +100
    // s. r3 matches exactly. r4's only event is 121 s out, so it gets the plain self-test label.
    const std::vector<std::tuple<store::TimePoint, const char*, const char*>> events{
        {r1.startTime, "手動操作", "已觸發自我測試 5 分鐘"},  // nearest, but not a self-test event
        {r1.startTime + seconds(1), "自我測試", "已觸發 10 秒自我測試"},
        {r2.startTime - seconds(1), "自我測試", "已觸發自我測試 5 分鐘"},
        {r2.startTime + seconds(100), "自我測試", "已觸發測試到電池低電壓"},
        {r3.startTime, "自我測試", "已觸發測試到電池低電壓"},
        {r4.startTime + seconds(121), "自我測試", "已觸發 10 秒自我測試"},  // outside the two minutes
    };
    for (const auto& [time, category, message] : events) {
        ASSERT_TRUE(logger->logEvent(category, message, time).has_value());
    }
    // Three rows inside r2 at 0, 100 and 200 s, at 13.0, 12.6 and 12.2 V. These give the start,
    // end and lowest charge in r2's detail.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(
            logger->logMetric(sample(0, 230, 40, 13.0 - 0.4 * i), r2.startTime + seconds(100 * i)).has_value());
    }

    auto page = makePage();
    page->setSelectedTab(2);
    page->show();
    runJobs();

    EXPECT_EQ(page->selfTestRuns(), (std::vector<store::SelfTestRun>{r1, r2, r3, r4}));
    const auto label = [](const char* s) { return QString::fromUtf8(s); };
    EXPECT_EQ(page->selfTestTypeLabels(),
              (std::vector<QString>{label("10 秒測試"), label("5 分鐘測試"), label("測試電池到低電壓"),
                                    label("自我測試")}));
    const auto rowTexts = page->selfTestRowTexts();
    ASSERT_EQ(rowTexts.size(), 4u);
    // The durations read in seconds below a minute and in minutes with one decimal above it: 30 s
    // and 45 s stay in seconds, while 300 s and 1200 s show as 5.0 and 20.0 minutes.
    EXPECT_EQ(rowTexts[0], (QStringList{label("10 秒測試"), "2024-05-14 12:00:00", label("持續 30 秒")}));
    EXPECT_EQ(rowTexts[1][2], label("持續 5.0 分鐘"));
    EXPECT_EQ(rowTexts[2][2], label("持續 20.0 分鐘"));
    EXPECT_EQ(rowTexts[3][2], label("持續 45 秒"));
    EXPECT_FALSE(page->isSelfTestEmptyTextShown());

    // The token must grow once a chosen run's curve has loaded.
    const int tokenBefore = page->selfTestResetToken();
    // Row 1 is r2. Its curve query is queued by the click and only fills the detail after
    // `runJobs`.
    QTest::mouseClick(page->findChild<QWidget*>("selfTestRow_1"), Qt::LeftButton);
    EXPECT_EQ(page->selectedSelfTestRunIndex(), 1);
    runJobs();
    // `pct` passes 1 as the multiplier, as no rating multiplier is set in this test.
    const auto pct = [](double volts) {
        return static_cast<int>(*protocol::estimateBatteryPercent(volts, 1));
    };
    EXPECT_EQ(page->selfTestDetailLabel(),
              label("測試時間: 2024-05-13 12:00:00 · 持續 5.0 分鐘\n") +
                  QString::fromUtf8("電池容量:開始 %1% → 結束 %2%(期間最低 %2%)").arg(pct(13.0)).arg(pct(12.2)));
    EXPECT_EQ(page->selfTestChartPoints().size(), 3u);
    EXPECT_EQ(page->selfTestChart()->points().size(), 3u);
    EXPECT_GT(page->selfTestResetToken(), tokenBefore);

    // Two quick choices: only the last one's curve is shown.
    QTest::mouseClick(page->findChild<QWidget*>("selfTestRow_3"), Qt::LeftButton);
    QTest::mouseClick(page->findChild<QWidget*>("selfTestRow_0"), Qt::LeftButton);
    runJobs(/*newestFirst=*/true);
    EXPECT_EQ(page->selfTestDetailLabel(),
              label("測試時間: 2024-05-14 12:00:00 · 持續 30 秒\n這段測試期間沒有電池容量數據記錄。"));
    EXPECT_TRUE(page->selfTestChartPoints().empty());

    // Refreshing clears the choice at once.
    QTest::mouseClick(page->findChild<QPushButton*>("selfTestRefresh"), Qt::LeftButton);
    EXPECT_EQ(page->selectedSelfTestRunIndex(), std::nullopt);
    EXPECT_EQ(page->selfTestDetailLabel(), label("點選左邊一筆自我測試紀錄,顯示該次測試的電池容量變化曲線"));
    EXPECT_TRUE(page->selfTestChart()->points().empty());
    runJobs();

    // The last hour has no runs.
    page->findChild<QComboBox*>("selfTestRangePicker")->setCurrentIndex(0);
    runJobs();
    EXPECT_TRUE(page->selfTestRuns().empty());
    EXPECT_TRUE(page->isSelfTestEmptyTextShown());

    // Back to a range with runs, then English: the type labels, durations and the prompt are all
    // redrawn from the stored data.
    page->setSelfTestRangeIndex(2);
    runJobs();
    test::LanguageScope english(l10n::AppLanguage::en);
    test::FakeMonitorPort::settle();
    EXPECT_EQ(page->selfTestTypeLabels(),
              (std::vector<QString>{"10-Second Test", "5 minute test", "Test Until Battery Is Low", "Self-Test"}));
    EXPECT_EQ(page->selfTestRowTexts()[0][2], "Duration 30 s");
    EXPECT_EQ(page->selfTestDetailLabel(), "Select a self-test entry on the left to show its battery charge curve");
}

TEST_F(HistoryPageTest, WithoutAHistoryDatabaseTheEmptyTextsShow)
{
    // The logger is cleared before the view model is built, so the page has no store to query.
    port.logger = nullptr;
    auto page = makePage();
    page->show();
    // With no store no job is queued, so every view shows its empty state straight away.
    EXPECT_TRUE(jobs.empty());
    EXPECT_EQ(page->pendingQueries(), 0);
    EXPECT_TRUE(page->isDayEmptyTextShown());
    EXPECT_TRUE(page->isSelfTestEmptyTextShown());
    EXPECT_TRUE(page->calendar()->isNoEventsNoteShown());
    EXPECT_EQ(chart::multiChartMessage(page->trendChart()->series(), page->trendChart()->visibleIds()),
              chart::MultiChartMessage::noData);
    // No rating known: the voltage axis spans 0 ... 250.
    EXPECT_EQ(page->trendChart()->leftAxisRange(), (ValueRange{0, 250}));
}

// A day of rows on the real background pool: the page loads every range,
// and the longest time the UI thread went without turning is printed.
// (The 30-day figure comes from bench/history_page_bench.)
TEST_F(HistoryPageTest, LoadsRangesInTheBackgroundOverADayOfRows)
{
    // Uses the real clock and background pool. The per-range estimate below divides the span in
    // seconds by 2 and caps it at `rows`; a 3600 s span gives 1800.
    const auto end = system_clock::now();
    constexpr int64_t rows = 43200;
    ASSERT_TRUE(test::fillMetricRows(dir / "upsdata.db", rows, end));
    viewModel();

    test::UiStallProbe probe;
    std::unique_ptr<HistoryPageView> page;
    probe.start();
    // The stall probe runs while setup executes and the page loads. The assert fails the test if
    // the loads do not finish within 30000 ms.
    const bool opened = test::UiStallProbe::runInLoop(
        [&] {
            // Built with the default options, so the real clock and background runner apply.
            page = std::make_unique<HistoryPageView>(viewModel());
            page->resize(760, 560);
            page->show();
        },
        [&] { return page && page->pendingQueries() == 0; }, 30000);
    ASSERT_TRUE(opened);
    std::printf("[ history page ] open: longest UI-thread stall %.1f ms\n", probe.longestMs());
    // Thinned by runs of about 144 rows: the last point lies in the last run.
    ASSERT_FALSE(page->chartSeries()[0].points.empty());
    EXPECT_GE(page->chartSeries()[0].points.back().time, end - seconds(300));

    // Every range is loaded in turn, ending on index 1.
    for (int index : {0, 2, 3, 4, 5, 1}) {
        probe.start();
        ASSERT_TRUE(test::UiStallProbe::runInLoop([&] { page->setChartRangeIndex(index); },
                                                  [&] { return page->pendingQueries() == 0; }, 30000));
        const auto& input = page->chartSeries()[0].points;
        const auto expected = std::min<int64_t>(rows, duration_cast<seconds>(history::rangeSpan(index)).count() / 2);
        std::printf("[ history page ] range %d (%zu input points from about %lld rows): longest stall %.1f ms\n",
                    index, input.size(), static_cast<long long>(expected), probe.longestMs());
        ASSERT_FALSE(input.empty());
        // However many rows a range covers, the chart gets at most 600 input points.
        EXPECT_LE(input.size(), 600u);
        // The first point may sit up to 5 s before the range start.
        EXPECT_GE(input.front().time, end - history::rangeSpan(index) - seconds(5));
        // Summaries beyond a day, drawn with their envelope.
        const bool summarized = store::resolutionFor(history::rangeSpan(index)) != store::Resolution::raw;
        EXPECT_EQ(page->chartSeries()[0].envelope.empty(), !summarized);
    }
    probe.stop();
}

}  // namespace
