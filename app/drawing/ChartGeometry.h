#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// Geometry and decisions of the time charts, free of painting so that they
// can be checked as tables. Times are seconds since the Unix epoch (double);
// canvas coordinates are points with y growing downwards.
namespace orvane::app {

using ChartClock = std::chrono::system_clock;

// One sample of a series.
struct DataPoint {
    ChartClock::time_point time;
    double value = 0;

    bool operator==(const DataPoint&) const = default;
};

double toSeconds(ChartClock::time_point time);
ChartClock::time_point fromSeconds(double seconds);

struct TimeWindow {
    double min = 0;
    double max = 0;
    bool operator==(const TimeWindow&) const = default;
};

struct ValueRange {
    double min = 0;
    double max = 0;
    bool operator==(const ValueRange&) const = default;
};

namespace chart {

// The narrowest time window a chart shows, in seconds.
inline constexpr double minimumSpan = 30;

// ---- single-series chart -------------------------------------------------

// The time window: the default one for the points and mode, with each of
// the user's ends replacing the default end when present.
TimeWindow effectiveRange(const std::vector<DataPoint>& points, bool live, double now,
                          std::optional<double> viewMin, std::optional<double> viewMax);

// The span used to place times: the window's width, at least 30 s.
double plotSpan(const TimeWindow& window);

// The plot rectangle for a canvas (margins 50 left, 16 right, 34 top, 30 bottom).
QRectF lineChartPlotRect(QSizeF canvas);

double xPosition(const QRectF& plot, const TimeWindow& window, double time);
double yPosition(const QRectF& plot, const ValueRange& range, double value);

// The Y range from the points in (or near) the window, with room around them.
ValueRange automaticYRange(const std::vector<DataPoint>& points, const TimeWindow& window);
// The fixed range when given and usable (max > min), else the automatic one.
ValueRange resolveYRange(const std::optional<ValueRange>& fixed, const std::vector<DataPoint>& points,
                         const TimeWindow& window);

// Five grid values from lo to hi.
std::vector<double> gridValues(const ValueRange& range);
// An axis label: "%.1f" without a trailing ".0".
QString axisLabel(double value);
// Six time-label instants across the window.
std::vector<double> timeTickTimes(const TimeWindow& window);
// "HH:mm:ss" for windows under two minutes, "HH:mm" otherwise.
QString timeLabelFormat(const TimeWindow& window);

// The left edge of a time label `textWidth` wide, centred on `centreX` but
// kept inside a canvas `canvasWidth` wide (the labels at the ends of the
// axis would otherwise be cut by the canvas's edges).
double timeLabelLeft(double centreX, double textWidth, double canvasWidth);

// "%.2f" without trailing zeros and then without a trailing point.
std::string trimTrailing(double value);
// The tooltip's value line: the trimmed value, a blank and the unit, trimmed.
QString tooltipValueText(double value, const QString& unit);

// The points to draw: in live mode a point (now, last value) is added when
// the last point is older than now, so the line runs flat to the present.
std::vector<QPointF> drawnSamples(const std::vector<DataPoint>& points, bool live, double now);

// The pulse's phase 0...1 at continuous time `seconds` (one pulse every 2.4 s).
double pulseFraction(double seconds);

// The index of the point nearest in time to the pointer, or none when the
// pointer is outside the plot or there are no points.
std::optional<std::size_t> hoverIndex(const std::vector<DataPoint>& points, const TimeWindow& window,
                                      QPointF pointer, QSizeF canvas);

// The window the user asked for, kept within one window width of the data.
// None when there are no points or the span is under 30 s (the request is
// refused and the current window stays).
std::optional<TimeWindow> clampAndApplyView(const std::vector<DataPoint>& points, double newMin, double newMax);

// The window after dragging `dx` points from the drag's start; dragging to
// the right shows earlier times.
TimeWindow panWindow(const TimeWindow& anchor, double dx, double canvasWidth);

// The window narrowed around its centre by `magnification` (at least 0.01).
TimeWindow zoomWindow(const TimeWindow& window, double magnification);

// Left edge of the tooltip box of width `boxWidth` for a point at `pointX`.
double tooltipBoxX(const QRectF& plot, double pointX, double boxWidth);

// ---- multi-series chart --------------------------------------------------

enum class AxisSide { left, right };

// The lowest and highest reading of a span a summarized point stands for.
struct EnvelopePoint {
    ChartClock::time_point time;
    double low = 0;
    double high = 0;

    bool operator==(const EnvelopePoint&) const = default;
};

struct ChartSeries {
    QString id;
    QString label;
    QColor color;
    AxisSide axis = AxisSide::left;
    std::optional<std::vector<double>> dash;  // absent: solid
    std::vector<DataPoint> points;
    // Drawn as a pale band behind the line when the points are summaries;
    // empty for raw readings.
    std::vector<EnvelopePoint> envelope;
};

// Earliest to latest time over all series, visible or not; none without a
// later latest than earliest.
std::optional<TimeWindow> multiTimeRange(const std::vector<ChartSeries>& series);

enum class MultiChartMessage { none, noData, noVisibleSeries };
MultiChartMessage multiChartMessage(const std::vector<ChartSeries>& series, const std::vector<QString>& visibleIds);

// The series whose id is visible, in series order.
std::vector<const ChartSeries*> visibleSeries(const std::vector<ChartSeries>& series,
                                              const std::vector<QString>& visibleIds);

// The plot rectangle for a canvas (margins 52 left and right, 16 top, 26 bottom).
QRectF multiChartPlotRect(QSizeF canvas);
double multiXPosition(const QRectF& plot, const TimeWindow& range, double time);
// An axis range as drawn: the given one when max > min, otherwise the
// automatic range of the points of the visible series on that axis.
ValueRange multiAxisRange(const ValueRange& given, const std::vector<const ChartSeries*>& visible, AxisSide side);

}  // namespace chart
}  // namespace orvane::app
