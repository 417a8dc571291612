#pragma once

#include "drawing/ChartGeometry.h"

#include <QWidget>

#include <vector>

namespace orvane::app {

// Several series against time on a left and a right Y axis, solid or
// dashed. Static: no interaction and no state of its own. UI thread only.
class MultiLineChartView : public QWidget {
    Q_OBJECT
public:
    using Series = chart::ChartSeries;
    using AxisSide = chart::AxisSide;

    explicit MultiLineChartView(QWidget* parent = nullptr);

    void setSeries(std::vector<Series> series);
    // Ids of the series to draw (a set: order and repeats do not matter).
    void setVisibleIds(std::vector<QString> ids);
    // A range with max <= min falls back to the range of the values drawn on that axis.
    void setLeftAxisRange(ValueRange range);
    void setRightAxisRange(ValueRange range);

    const std::vector<Series>& series() const { return series_; }
    const std::vector<QString>& visibleIds() const { return visibleIds_; }
    const ValueRange& leftAxisRange() const { return leftAxisRange_; }

    QSize sizeHint() const override { return {600, 300}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<Series> series_;
    std::vector<QString> visibleIds_;
    ValueRange leftAxisRange_{0, 1};
    ValueRange rightAxisRange_{0, 1};
};

}  // namespace orvane::app
