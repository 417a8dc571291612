#pragma once

#include "drawing/ChartGeometry.h"
#include "drawing/GaugeView.h"
#include "drawing/StatusPageModel.h"
#include "pages/QueryRunner.h"
#include "shell/MonitorPort.h"
#include "store/DataLogger.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QButtonGroup;
class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace orvane::app {

class AppViewModel;
class ElidedLabel;
class LineChartView;
class PowerFlowView;

// The first page: the live state of the UPS in three tabs (the power-flow
// diagram with value blocks and status badges, six gauges, and the last hour
// of one metric from the history). Reads everything from the view model and
// sends no commands. Its state (tab, metric, trend window) lives as long as
// the page.
//
// UI thread only. The trend is read from the history by a job handed to
// `runInBackground` (default: historyQueryRunner) and applied back on the UI
// thread; a load overtaken by a newer one is dropped. A battery-charge load
// also awaits the controller's battery multiplier.
class CurrentStatusPageView : public QWidget {
    Q_OBJECT
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    enum Tab { diagramTab = 0, gaugesTab = 1, trendTab = 2 };

    CurrentStatusPageView(AppViewModel& viewModel, QWidget* parent = nullptr, Clock now = {},
                          BackgroundRunner runInBackground = {});
    ~CurrentStatusPageView() override;

    int selectedTab() const { return selectedTab_; }
    void selectTab(int tab);
    const std::string& selectedTrendKey() const { return selectedTrendKey_; }
    void selectTrendKey(const std::string& key);
    int trendResetToken() const { return trendResetToken_; }
    const std::vector<DataPoint>& trendPoints() const { return trendPoints_; }
    // Number of finished trend loads that assigned points (for tests).
    int trendLoads() const { return trendLoads_; }

    QPushButton* tabButton(int tab) const;
    QWidget* tabContent(int tab) const;
    PowerFlowView* powerFlow() const { return powerFlow_; }
    GaugeView* gauge(int index) const { return gauges_.at(static_cast<std::size_t>(index)); }
    LineChartView* trendChart() const { return trendChart_; }
    QListWidget* trendList() const { return trendList_; }
    ElidedLabel* deviceLine() const { return deviceLine_; }
    QString valueText(int index) const;
    QWidget* badge(int index) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildDiagramTab();
    QWidget* buildGaugesTab();
    QWidget* buildTrendTab();
    void retranslate();
    void refreshDiagram();
    void refreshGauges(bool withConfig);
    void refreshBadges();
    void onStatusChanged();
    void refreshLiveValues();
    void refreshTrendChart(bool resetView);
    void applyTrendPoints(int ticket, std::vector<DataPoint> points);

    AppViewModel& viewModel_;
    Clock now_;
    BackgroundRunner runInBackground_;
    int selectedTab_ = diagramTab;
    std::string selectedTrendKey_ = "input";
    std::vector<DataPoint> trendPoints_;
    int trendResetToken_ = 0;
    int trendLoads_ = 0;
    int trendTicket_ = 0;  // the newest trend load asked for
    bool shownOnce_ = false;
    bool trendStale_ = false;
    bool liveStale_ = false;  // a status arrived while the page was hidden
    int languageToken_ = 0;

    QButtonGroup* tabGroup_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    ElidedLabel* deviceLine_ = nullptr;
    PowerFlowView* powerFlow_ = nullptr;
    std::array<QLabel*, 6> valueLabels_{};
    std::array<QLabel*, 6> valueCaptions_{};
    QLabel* flagsCaption_ = nullptr;
    QWidget* badgeGrid_ = nullptr;
    std::array<GaugeView*, 6> gauges_{};
    QListWidget* trendList_ = nullptr;
    LineChartView* trendChart_ = nullptr;
};

}  // namespace orvane::app
