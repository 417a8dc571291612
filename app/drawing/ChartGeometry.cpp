/*
 * Computes the layout and decisions of the single-series and multi-series time charts as plain
 * functions, so the painting code only calls them and draws the results. Times travel as seconds
 * since the epoch: effectiveRange picks the time window, plotSpan widens it to at least
 * minimumSpan, and xPosition and yPosition map times and values into the rectangle from
 * lineChartPlotRect, with resolveYRange choosing the vertical range. The tick, label, hover, pan
 * and zoom helpers reuse the same margin constants, so changing those constants moves the plot
 * rectangle, the hover hit test and the pan scale together. The multi-series part derives the
 * common time range, the visible series and each axis's range.
 */
#include "drawing/ChartGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

namespace orvane::app {

double toSeconds(ChartClock::time_point time)
{
    // duration<double> keeps the fraction of a second, so sub-second sample times are not rounded
    // away.
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

ChartClock::time_point fromSeconds(double seconds)
{
    // duration_cast truncates towards zero to the system clock's tick, so a round trip through
    // seconds can lose sub-tick precision.
    return ChartClock::time_point(
        std::chrono::duration_cast<ChartClock::duration>(std::chrono::duration<double>(seconds)));
}

namespace chart {

namespace {

// plotLeft and plotTop are the left and top margins; marginsX and marginsY are the summed
// horizontal (50 + 16) and vertical (34 + 30) margins.
constexpr double plotLeft = 50;
constexpr double plotTop = 34;
constexpr double marginsX = 66;
constexpr double marginsY = 64;

// Range of values with room around them: a flat series gets ±1, then 8 %
// of the height is added on each side.
ValueRange paddedRange(double lo, double hi)
{
    if (std::abs(hi - lo) < 0.001) {
        lo -= 1;
        hi += 1;
    }
    // For 0...10 the pad is 0.8, giving -0.8...10.8; a flat series at 5 first becomes 4...6, then
    // 3.84...6.16.
    const double pad = 0.08 * (hi - lo);
    return {lo - pad, hi + pad};
}

}  // namespace

// The user's ends are applied after the default is chosen, each one independently, so a single
// given end keeps the other default end.
TimeWindow effectiveRange(const std::vector<DataPoint>& points, bool live, double now,
                          std::optional<double> viewMin, std::optional<double> viewMax)
{
    TimeWindow w;
    if (!points.empty()) {
        const double first = toSeconds(points.front().time);
        if (live) {
            // Live windows are centred on now, and their half-width is at least 120 s or the age
            // of the first point; with a first point 300 s old the window is now - 300 ... now +
            // 300, so the data fills the left half.
            const double d = std::max(120.0, now - first);
            w = {now - d, now + d};
        } else {
            const double last = toSeconds(points.back().time);
            // A single point, or a last point not after the first, gets a 60 s window starting at
            // it.
            w = {first, last > first ? last : first + 60};
        }
    } else if (live) {
        // Without points, live mode shows two minutes on each side of now, and history mode shows
        // the last hour.
        w = {now - 120, now + 120};
    } else {
        w = {now - 3600, now};
    }
    if (viewMin) {
        w.min = *viewMin;
    }
    if (viewMax) {
        w.max = *viewMax;
    }
    return w;
}

double plotSpan(const TimeWindow& window)
{
    // The floor keeps a zero or negative width from dividing by zero; a 10 s window is placed as
    // if 30 s wide, so its max lands a third of the way across the plot.
    return std::max(window.max - window.min, minimumSpan);
}

QRectF lineChartPlotRect(QSizeF canvas)
{
    // Width and height never drop below 1, so a canvas smaller than the margins still yields a
    // positive rectangle.
    return {plotLeft, plotTop, std::max(canvas.width() - marginsX, 1.0), std::max(canvas.height() - marginsY, 1.0)};
}

double xPosition(const QRectF& plot, const TimeWindow& window, double time)
{
    // With plot left 50 and width 400, and window 0...200, time 50 maps to 50 + 400 × 0.25 = 150.
    return plot.left() + plot.width() * (time - window.min) / plotSpan(window);
}

double yPosition(const QRectF& plot, const ValueRange& range, double value)
{
    // The fraction is inverted because y grows downwards: range.max lands on plot.top() and
    // range.min on the bottom edge, and the caller must supply max > min.
    return plot.top() + plot.height() * (1 - (value - range.min) / (range.max - range.min));
}

ValueRange automaticYRange(const std::vector<DataPoint>& points, const TimeWindow& window)
{
    if (points.empty()) {
        // No points gives paddedRange(0, 0), which is -1.16...1.16.
        return paddedRange(0, 0);
    }
    // A tenth of the span is counted on each side, so points just outside the window, whose
    // segments still enter it, shape the range; a 0...300 window accepts times from -30 to 330.
    const double margin = plotSpan(window) / 10;
    // Starting from opposite infinities lets the first accepted point set both ends, and leaves lo
    // > hi when none was accepted.
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    for (const DataPoint& p : points) {
        const double t = toSeconds(p.time);
        if (t >= window.min - margin && t <= window.max + margin) {
            lo = std::min(lo, p.value);
            hi = std::max(hi, p.value);
        }
    }
    if (lo > hi) {  // nothing near the window: use every point
        for (const DataPoint& p : points) {
            lo = std::min(lo, p.value);
            hi = std::max(hi, p.value);
        }
    }
    return paddedRange(lo, hi);
}

ValueRange resolveYRange(const std::optional<ValueRange>& fixed, const std::vector<DataPoint>& points,
                         const TimeWindow& window)
{
    // A fixed range with max <= min (a rated voltage of 0 gives 0 ... 0)
    // would divide by zero when placing values.
    if (fixed && fixed->max > fixed->min) {
        return *fixed;
    }
    return automaticYRange(points, window);
}

std::vector<double> gridValues(const ValueRange& range)
{
    std::vector<double> values;
    // The five values are the quarters inclusive of both ends; for 0...8 they are 0, 2, 4, 6, 8.
    for (int i = 0; i <= 4; ++i) {
        values.push_back(range.min + (range.max - range.min) * i / 4.0);
    }
    return values;
}

QString axisLabel(double value)
{
    // 2.96 prints as "3.0" and becomes "3"; -0.04 prints as "-0.0", which the chop turns into "-0"
    // and the next step into "0".
    QString s = QString::asprintf("%.1f", value);
    if (s.endsWith(QLatin1String(".0"))) {
        s.chop(2);
    }
    if (s == QLatin1String("-0")) {
        s = QStringLiteral("0");
    }
    return s;
}

std::vector<double> timeTickTimes(const TimeWindow& window)
{
    const double span = plotSpan(window);
    std::vector<double> times;
    // Ticks use plotSpan rather than the raw width, so they land where xPosition places them and
    // always reach the plot's right edge.
    for (int i = 0; i <= 5; ++i) {
        times.push_back(window.min + span * i / 5.0);
    }
    return times;
}

QString timeLabelFormat(const TimeWindow& window)
{
    return plotSpan(window) < 120 ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm");
}

double timeLabelLeft(double centreX, double textWidth, double canvasWidth)
{
    // The upper bound is kept at 0 or above so that clamp's lower bound never exceeds its upper
    // one; a label wider than the canvas then starts at 0, and with centre 10 and width 60 the
    // left edge -20 becomes 0.
    return std::clamp(centreX - textWidth / 2, 0.0, std::max(0.0, canvasWidth - textWidth));
}

std::string trimTrailing(double value)
{
    char buffer[64];
    // For finite values "%.2f" always prints a point, so the loop below stops at it: 2.50 becomes
    // "2.5", 10.00 becomes "10." and then "10".
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    std::string s(buffer);
    if (s.find('.') == std::string::npos) {  // inf or nan
        return s;
    }
    while (!s.empty() && s.back() == '0') {
        s.pop_back();
    }
    if (!s.empty() && s.back() == '.') {
        s.pop_back();
    }
    return s;
}

QString tooltipValueText(double value, const QString& unit)
{
    // The trim removes the blank left behind when the unit is empty.
    return (QString::fromStdString(trimTrailing(value)) + QLatin1Char(' ') + unit).trimmed();
}

std::vector<QPointF> drawnSamples(const std::vector<DataPoint>& points, bool live, double now)
{
    std::vector<QPointF> samples;
    // The extra slot is for the flat point that live mode may append.
    samples.reserve(points.size() + 1);
    for (const DataPoint& p : points) {
        samples.emplace_back(toSeconds(p.time), p.value);
    }
    if (live && !samples.empty() && samples.back().x() < now) {
        samples.emplace_back(now, samples.back().y());
    }
    return samples;
}

double pulseFraction(double seconds)
{
    const double period = 2.4;
    // fmod keeps the sign of its dividend, so negative times are moved into 0...2.4; the result is
    // 0.5 at phase 0, 1 at 0.6 s and 0 at 1.8 s.
    double phase = std::fmod(seconds, period);
    if (phase < 0) {
        phase += period;
    }
    return (std::sin(2 * std::numbers::pi * phase / period) + 1) / 2;
}

std::optional<std::size_t> hoverIndex(const std::vector<DataPoint>& points, const TimeWindow& window,
                                      QPointF pointer, QSizeF canvas)
{
    if (points.empty()) {
        return std::nullopt;
    }
    // The plot width is derived from the canvas the same way lineChartPlotRect does, including the
    // floor of 1.
    double pw = canvas.width() - marginsX;
    const double x = pointer.x();
    const double y = pointer.y();
    bool inside = false;
    if (pw < 1) {
        inside = x >= plotLeft && x <= plotLeft + 1;
        pw = 1;
    } else {
        inside = x >= plotLeft && x <= plotLeft + pw;
    }
    // canvas.height() - 30 is the plot's bottom edge: top 34 plus height canvas - 64.
    inside = inside && y >= plotTop && y <= canvas.height() - 30;
    if (!inside) {
        return std::nullopt;
    }
    // This maps the pointer back to a time: the plot's left edge gives window.min and its right
    // edge window.max, so with pw 400, x = plotLeft + 200 falls halfway.
    const double t = window.min + (x - plotLeft) / pw * (window.max - window.min);
    std::size_t best = 0;
    double bestDistance = std::numeric_limits<double>::infinity();
    // A linear scan compares every point, so the nearest one is found whatever the order of the
    // points.
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double d = std::abs(toSeconds(points[i].time) - t);
        if (d < bestDistance) {  // strict: on a tie the earlier index stays
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

std::optional<TimeWindow> clampAndApplyView(const std::vector<DataPoint>& points, double newMin, double newMax)
{
    if (points.empty()) {
        return std::nullopt;
    }
    const double span = newMax - newMin;
    // The negated comparison also refuses a NaN span.
    if (!(span >= minimumSpan)) {
        return std::nullopt;
    }
    // The front and back points are taken as the data's first and last times.
    const double first = toSeconds(points.front().time);
    const double last = toSeconds(points.back().time);
    // The shift keeps the span and moves the window just within reach: with first 1000, span 100
    // and a request of 700...800, it shifts by 100 to 800...900.
    if (newMax < first - span) {
        const double shift = (first - span) - newMax;
        newMin += shift;
        newMax += shift;
    } else if (newMin > last + span) {
        const double shift = newMin - (last + span);
        newMin -= shift;
        newMax -= shift;
    }
    return TimeWindow{newMin, newMax};
}

TimeWindow panWindow(const TimeWindow& anchor, double dx, double canvasWidth)
{
    // One plot width of drag moves the window by its whole width; with a 600 s window, a plot 400
    // wide and dx 100, the shift is -150 s.
    const double shift = -(anchor.max - anchor.min) * dx / std::max(canvasWidth - marginsX, 1.0);
    return {anchor.min + shift, anchor.max + shift};
}

TimeWindow zoomWindow(const TimeWindow& window, double magnification)
{
    const double span = window.max - window.min;
    const double centre = window.min + span / 2;
    // Magnification 2 halves the span; the 0.01 floor avoids division by zero or a negative value,
    // and caps zooming out at 100×.
    const double newSpan = span / std::max(magnification, 0.01);
    return {centre - newSpan / 2, centre + newSpan / 2};
}

double tooltipBoxX(const QRectF& plot, double pointX, double boxWidth)
{
    // The box is centred on the point, then pushed right to the plot's left edge and, last, left
    // to its right edge, so a box wider than the plot keeps its right edge aligned.
    return std::min(plot.right() - boxWidth, std::max(plot.left(), pointX - boxWidth / 2));
}

// ---- multi-series chart ----------------------------------------------------

std::optional<TimeWindow> multiTimeRange(const std::vector<ChartSeries>& series)
{
    bool any = false;
    double earliest = 0;
    double latest = 0;
    for (const ChartSeries& s : series) {
        for (const DataPoint& p : s.points) {
            const double t = toSeconds(p.time);
            // The first point met sets both ends, whatever the sign of its time.
            earliest = any ? std::min(earliest, t) : t;
            latest = any ? std::max(latest, t) : t;
            any = true;
        }
    }
    // Points at a single instant give none, like no points at all.
    if (!any || !(latest > earliest)) {
        return std::nullopt;
    }
    return TimeWindow{earliest, latest};
}

std::vector<const ChartSeries*> visibleSeries(const std::vector<ChartSeries>& series,
                                              const std::vector<QString>& visibleIds)
{
    std::vector<const ChartSeries*> visible;
    for (const ChartSeries& s : series) {
        // The pointers refer into `series` and stay valid only while that vector is unchanged;
        // repeated ids in visibleIds do not repeat a series.
        if (std::find(visibleIds.begin(), visibleIds.end(), s.id) != visibleIds.end()) {
            visible.push_back(&s);
        }
    }
    return visible;
}

MultiChartMessage multiChartMessage(const std::vector<ChartSeries>& series, const std::vector<QString>& visibleIds)
{
    // No data is checked first, so a chart with no data and nothing visible reports noData.
    if (!multiTimeRange(series)) {
        return MultiChartMessage::noData;
    }
    if (visibleSeries(series, visibleIds).empty()) {
        return MultiChartMessage::noVisibleSeries;
    }
    return MultiChartMessage::none;
}

QRectF multiChartPlotRect(QSizeF canvas)
{
    // Both sides get 52, leaving room for a left and a right axis.
    return {52, 16, std::max(canvas.width() - 104, 1.0), std::max(canvas.height() - 42, 1.0)};
}

double multiXPosition(const QRectF& plot, const TimeWindow& range, double time)
{
    // This span has its own floor of 1 s rather than minimumSpan.
    const double span = std::max(range.max - range.min, 1.0);
    return plot.left() + plot.width() * (time - range.min) / span;
}

ValueRange multiAxisRange(const ValueRange& given, const std::vector<const ChartSeries*>& visible, AxisSide side)
{
    // A given range with max > min is used as it stands, without padding.
    if (given.max > given.min) {
        return given;
    }
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    for (const ChartSeries* s : visible) {
        if (s->axis != side) {
            continue;
        }
        for (const DataPoint& p : s->points) {
            lo = std::min(lo, p.value);
            hi = std::max(hi, p.value);
        }
    }
    if (lo > hi) {  // no values on this axis: centre on what was given
        // With given 0...0 and no values, this gives -1.16...1.16.
        lo = hi = given.min;
    }
    return paddedRange(lo, hi);
}

}  // namespace chart
}  // namespace orvane::app
