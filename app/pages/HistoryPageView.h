#pragma once

#include "drawing/ChartGeometry.h"
#include "pages/HistoryPageModel.h"
#include "pages/QueryRunner.h"
#include "store/DataLogger.h"

#include <QDate>
#include <QWidget>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QTextBrowser;
class QVBoxLayout;

namespace orvane::app {

class AppViewModel;
class CalendarView;
class ChartLegendChip;
class LineChartView;
class MultiLineChartView;
class OutageListView;

// The history page: a trend chart over a chosen range, the event calendar
// with the events of the chosen day, and the self-test runs with the battery
// curve of the chosen run.
//
// Threads: the page lives on the UI thread. Every database query runs as a
// background job (the logger is safe on any thread) and its result is
// applied back on the UI thread; a result that a newer request of the same
// kind has overtaken is dropped, and a queued job that is already overtaken
// does not query at all. The view model's controller (and its logger) must
// outlive the jobs: by default they run on a pool owned by the view model,
// whose destruction waits for them.
class HistoryPageView : public QWidget {
    Q_OBJECT
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    using BackgroundRunner = app::BackgroundRunner;

    struct Options {
        Clock now;                        // default: the system clock
        BackgroundRunner runInBackground;  // default: historyQueryRunner
    };

    HistoryPageView(AppViewModel& viewModel, QWidget* parent = nullptr, Options options = {});
    ~HistoryPageView() override;

    int selectedTab() const { return selectedTab_; }
    void setSelectedTab(int tab);

    // Changing a range runs its refresh.
    int chartRangeIndex() const { return chartRangeIndex_; }
    void setChartRangeIndex(int index);
    int selfTestRangeIndex() const { return selfTestRangeIndex_; }
    void setSelfTestRangeIndex(int index);

    void refreshChart();
    void refreshEventMonth();
    void refreshSelfTestRuns();

    // The legend chips: hides a shown series, shows a hidden one.
    void toggleSeries(const QString& id);
    // A row of the self-test list was pressed.
    void selectSelfTestRun(int index);

    // Points per series id as loaded (thinned for drawing on long ranges).
    const std::vector<chart::ChartSeries>& chartSeries() const;
    const std::set<QString>& visibleOverlaySeriesIds() const { return visibleOverlaySeriesIds_; }
    const std::vector<store::EventRecord>& eventMonthCache() const { return eventMonthCache_; }
    std::vector<store::EventRecord> dayEvents() const;
    // The selected day's events as shown: time, category and message.
    const std::vector<QStringList>& dayEventRows() const { return dayEventRows_; }
    QString eventDayLabel() const;
    const std::vector<store::SelfTestRun>& selfTestRuns() const { return selfTestRuns_; }
    const std::vector<QString>& selfTestTypeLabels() const { return selfTestTypeLabels_; }
    std::optional<int> selectedSelfTestRunIndex() const { return selfTest_.index(); }
    const std::vector<DataPoint>& selfTestChartPoints() const { return selfTest_.points(); }
    const QString& selfTestDetailLabel() const { return selfTest_.label(); }
    int selfTestResetToken() const { return selfTest_.resetToken(); }

    MultiLineChartView* trendChart() const { return trendChart_; }
    CalendarView* calendar() const { return calendar_; }
    LineChartView* selfTestChart() const { return selfTestChart_; }
    OutageListView* outageList() const { return outageList_; }
    std::vector<ChartLegendChip*> legendChips() const;
    // The texts of the self-test rows as shown (type, start, duration).
    std::vector<QStringList> selfTestRowTexts() const;
    bool isDayEmptyTextShown() const;
    bool isSelfTestEmptyTextShown() const;

    // Jobs handed out whose results have not come back yet.
    int pendingQueries() const { return pendingQueries_; }

signals:
    // All handed-out jobs have come back (applied or dropped).
    void queriesSettled();

protected:
    void showEvent(QShowEvent* event) override;

private:
    enum QueryKind { chartQuery, monthQuery, runsQuery, detailQuery, queryKindCount };
    struct Tickets;

    QWidget* buildChartTab();
    QWidget* buildEventsTab();
    QWidget* buildSelfTestTab();
    void retranslate();

    template <typename Result, typename Query, typename Apply>
    void runQuery(QueryKind kind, Query query, Apply apply);
    void cancelQuery(QueryKind kind);
    // Shows how far the summaries of older rows have come, and looks again
    // every two seconds until they are done.
    void showSummaryProgress();
    history::BatteryEstimator batteryEstimator() const;
    std::chrono::system_clock::time_point now() const { return now_(); }

    void showChartSeries();
    void showDayEvents();
    void showSelfTestRuns();
    void showSelfTestDetail(const store::SelfTestRun& run);
    void showSelfTestCurve();

    AppViewModel& viewModel_;
    Clock now_;
    BackgroundRunner runInBackground_;
    std::shared_ptr<Tickets> tickets_;
    int pendingQueries_ = 0;
    int languageToken_ = 0;

    // Page state.
    int selectedTab_ = 0;
    int chartRangeIndex_ = 1;
    std::vector<chart::ChartSeries> chartSeries_;
    std::set<QString> visibleOverlaySeriesIds_;
    QDate displayedMonth_;
    std::optional<QDate> selectedDate_;
    QDate eventMonthCacheMonth_;
    std::vector<store::EventRecord> eventMonthCache_;
    int selfTestRangeIndex_ = 2;
    std::vector<store::SelfTestRun> selfTestRuns_;
    std::vector<std::optional<std::string>> selfTestMessages_;
    std::vector<QString> selfTestTypeLabels_;
    history::SelfTestSelection selfTest_;

    // Widgets.
    QTabBar* tabs_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QLabel* chartRangeCaption_ = nullptr;
    QLabel* summaryProgress_ = nullptr;  // while older rows are being summarized
    QComboBox* chartRangePicker_ = nullptr;
    QPushButton* chartRefresh_ = nullptr;
    std::vector<ChartLegendChip*> chips_;
    MultiLineChartView* trendChart_ = nullptr;
    CalendarView* calendar_ = nullptr;
    QLabel* dayTitle_ = nullptr;
    QTextBrowser* dayList_ = nullptr;
    std::vector<QStringList> dayEventRows_;
    QLabel* dayEmpty_ = nullptr;
    QLabel* selfTestRangeCaption_ = nullptr;
    QComboBox* selfTestRangePicker_ = nullptr;
    QPushButton* selfTestRefresh_ = nullptr;
    QVBoxLayout* runsColumn_ = nullptr;
    QLabel* runsEmpty_ = nullptr;
    std::vector<QWidget*> runRows_;
    QLabel* detailLabel_ = nullptr;
    LineChartView* selfTestChart_ = nullptr;
    OutageListView* outageList_ = nullptr;
};

}  // namespace orvane::app
