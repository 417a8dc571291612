#pragma once

#include "drawing/ChartGeometry.h"

#include <QPoint>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace orvane::app {

class VisibleTimer;

// One series of values against time, with an automatic or fixed Y range, a
// time window the user can drag, zoom (pinch, or Ctrl + wheel) and reset
// (double click), a hover read-out, and a live mode that keeps the present
// in the middle of the window and pulses the newest point.
//
// The user's window survives new points until the reset token changes or
// the user double-clicks. UI thread only.
class LineChartView : public QWidget {
    Q_OBJECT
public:
    using DataPoint = orvane::app::DataPoint;

    // Wall time and a continuous time for the pulse, both in seconds.
    struct Clock {
        std::function<double()> now;
        std::function<double()> continuous;
    };

    explicit LineChartView(QWidget* parent = nullptr);

    void setPoints(std::vector<DataPoint> points);
    void setTitle(QString title);
    void setUnit(QString unit);
    void setFixedYRange(std::optional<ValueRange> range);
    // Any change clears the user's window and the hover.
    void setResetToken(int token);
    void setCenterLatest(bool live);
    void setClock(Clock clock);

    const std::vector<DataPoint>& points() const { return points_; }
    TimeWindow effectiveRange() const;
    ValueRange yRange() const;
    std::optional<std::size_t> hoverIndex() const { return hoverIndex_; }
    bool hasUserWindow() const { return viewMin_ || viewMax_; }
    bool isPulsing() const;
    int pulseTick() const { return pulseTick_; }

    // Narrows (s > 1) or widens the window around its centre, as one step
    // of a pinch with cumulative magnification s.
    void zoomBy(double magnification);

    QSize sizeHint() const override { return {600, 300}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct DragAnchor {
        QPointF startLocation;
        TimeWindow window;
    };

    double now() const;
    void updateHover(QPointF location);
    void dragTo(QPointF location);
    void clampAndApplyView(double newMin, double newMax);
    void drawHoverTooltip(QPainter& p, const DataPoint& point, double xPos, const QRectF& plot) const;

    std::vector<DataPoint> points_;
    QString title_;
    QString unit_;
    std::optional<ValueRange> fixedYRange_;
    int resetToken_ = 0;
    bool centerLatest_ = false;
    std::optional<double> viewMin_;
    std::optional<double> viewMax_;
    std::optional<std::size_t> hoverIndex_;
    std::optional<DragAnchor> dragAnchor_;
    std::optional<QPointF> pressLocation_;
    double pinchMagnification_ = 1;
    double appliedMagnification_ = 1;
    int pulseTick_ = 0;
    Clock clock_;
    VisibleTimer* pulseTimer_;
};

}  // namespace orvane::app
