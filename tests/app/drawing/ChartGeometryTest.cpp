/*
 * Tests the chart's pure geometry functions, which the chart views build on. A series is first
 * given a time window (effectiveRange) and a value range (resolveYRange, falling back to
 * automaticYRange), and both are mapped onto a plot rectangle that sits inside fixed margins. The
 * remaining cases cover axis labels and tick times, hover hit-testing, panning and zooming with
 * the limits clampAndApplyView enforces, live-mode samples, the pulse, the tooltip box, and the
 * multi-series chart's time range, messages and per-axis ranges. Each case traces concrete numbers
 * through these functions.
 */
#include "drawing/ChartGeometry.h"

#include "ChartPoints.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvane::app {
namespace {

using namespace chart;

using testing::at;
using testing::t0;

// A point every 2 s from `from` to `to` with the given value.
std::vector<DataPoint> series(double from, double to, double value)
{
    // Both ends are included when the span is even, so t0 - 100 to t0 gives 51 points.
    std::vector<DataPoint> points;
    for (double t = from; t <= to; t += 2) {
        points.push_back(at(t, value));
    }
    return points;
}

TEST(ChartWindow, DefaultWindowForEachCase)
{
    const double now = t0;
    struct Case {
        const char* name;
        std::vector<DataPoint> points;
        bool live;
        TimeWindow expected;
    };
    // Live windows are centred on now, at ±3600 with an hour of data and ±120 at least. A window
    // that is not live spans the data, and a single point or equal times extend it 60 s later.
    // With no points, a window that is not live is the hour ending now.
    const std::vector<Case> cases = {
        // The last hour live: two hours with the present in the middle.
        {"live, an hour of points", series(now - 3600, now - 10, 230), true, {now - 3600, now + 3600}},
        {"live, recent points: at least two minutes", series(now - 30, now - 2, 1), true, {now - 120, now + 120}},
        {"not live, several points", series(now - 100, now - 10, 1), false, {now - 100, now - 10}},
        {"not live, a single point", {at(now - 500, 3)}, false, {now - 500, now - 440}},
        {"not live, equal times", {at(now - 5, 1), at(now - 5, 2)}, false, {now - 5, now + 55}},
        {"live, no points", {}, true, {now - 120, now + 120}},
        {"not live, no points", {}, false, {now - 3600, now}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With no user ends, the default window is used.
        const TimeWindow w = effectiveRange(c.points, c.live, now, std::nullopt, std::nullopt);
        EXPECT_NEAR(w.min, c.expected.min, 1e-6);
        EXPECT_NEAR(w.max, c.expected.max, 1e-6);
    }
}

TEST(ChartWindow, UserEndsReplaceTheDefaultOnesSeparately)
{
    const auto points = series(t0 - 100, t0, 1);
    // A user minimum replaces only the minimum. A user maximum replaces only the maximum, and may
    // lie past the data.
    EXPECT_EQ(effectiveRange(points, false, t0, t0 - 50, std::nullopt), (TimeWindow{t0 - 50, t0}));
    EXPECT_EQ(effectiveRange(points, false, t0, std::nullopt, t0 + 7), (TimeWindow{t0 - 100, t0 + 7}));
}

TEST(ChartWindow, TimeLabelsAndSpanFloor)
{
    // A single point not live spans 60 s: labels with seconds.
    EXPECT_EQ(timeLabelFormat({t0, t0 + 60}), "HH:mm:ss");
    // A 60 s span keeps seconds in the labels, while 120 s and two hours drop them.
    EXPECT_EQ(timeLabelFormat({t0 - 3600, t0 + 3600}), "HH:mm");
    EXPECT_EQ(timeLabelFormat({t0, t0 + 120}), "HH:mm");
    // Windows under 30 s are placed as 30 s wide.
    const QRectF plot = lineChartPlotRect({366, 264});  // 300 x 200 plot
    // The 10 s window is placed as 30 s wide, so t0 + 15 is half-way across: 50 + 150.
    EXPECT_DOUBLE_EQ(xPosition(plot, {t0, t0 + 10}, t0 + 15), 50 + 150);
    // The ticks also cover the floored 30 s window, ending at t0 + 30 rather than t0 + 10.
    const auto ticks = timeTickTimes({t0, t0 + 10});
    ASSERT_EQ(ticks.size(), 6u);
    EXPECT_DOUBLE_EQ(ticks.back(), t0 + 30);
    // Labels are centred on their instant, except where that would cut the
    // end ones at the canvas's edges (the last instant sits 16 points from
    // the right edge of a line chart).
    EXPECT_DOUBLE_EQ(timeLabelLeft(200, 50, 600), 175);
    EXPECT_DOUBLE_EQ(timeLabelLeft(584, 50, 600), 550);
    EXPECT_DOUBLE_EQ(timeLabelLeft(10, 50, 600), 0);
}

TEST(ChartGeometry, PlotRectangleAndPositions)
{
    // 600 - 50 - 16 = 534 and 300 - 34 - 30 = 236. A canvas smaller than the margins still gets a
    // 1 x 1 plot.
    EXPECT_EQ(lineChartPlotRect({600, 300}), QRectF(50, 34, 534, 236));
    EXPECT_EQ(lineChartPlotRect({10, 10}), QRectF(50, 34, 1, 1));
    const QRectF plot = lineChartPlotRect({600, 300});
    const TimeWindow w{t0, t0 + 7200};
    // An hour into a two-hour window lands half-way across the 534-point width: 267.
    EXPECT_DOUBLE_EQ(xPosition(plot, w, t0 + 3600), 50 + 267);
    const ValueRange r{40, 70};
    // The top of the range is at the plot's top edge (y 34), and the bottom at its bottom edge (34
    // + 236).
    EXPECT_DOUBLE_EQ(yPosition(plot, r, 70), 34);
    EXPECT_DOUBLE_EQ(yPosition(plot, r, 40), 34 + 236);
}

TEST(ChartYRange, AutomaticRange)
{
    // All values 50: ±1, then 8 % on each side.
    const auto flat = series(t0, t0 + 100, 50);
    // A flat 50 is widened to 49 ... 51. A span of 2 gives 8 % = 0.16 on each side: 48.84 ...
    // 51.16.
    const ValueRange r = automaticYRange(flat, {t0, t0 + 100});
    EXPECT_NEAR(r.min, 48.84, 1e-9);
    EXPECT_NEAR(r.max, 51.16, 1e-9);
    std::vector<QString> labels;
    // Five evenly spaced values, 0.58 apart (48.84, 49.42, 50, 50.58, 51.16), shown to one
    // decimal.
    for (double v : gridValues(r)) {
        labels.push_back(axisLabel(v));
    }
    EXPECT_EQ(labels, (std::vector<QString>{"48.8", "49.4", "50", "50.6", "51.2"}));

    // Only points near the window count (within a tenth of its span).
    std::vector<DataPoint> points = {at(t0 - 1000, 0), at(t0 + 5, 10), at(t0 + 95, 20), at(t0 + 2000, 1000)};
    const ValueRange near = automaticYRange(points, {t0, t0 + 100});
    EXPECT_NEAR(near.min, 10 - 0.8, 1e-9);
    EXPECT_NEAR(near.max, 20 + 0.8, 1e-9);
    // None near the window: every point is used.
    const ValueRange all = automaticYRange(points, {t0 + 10000, t0 + 10100});
    EXPECT_NEAR(all.min, -80, 1e-9);
    EXPECT_NEAR(all.max, 1080, 1e-9);
}

TEST(ChartYRange, FixedRangeAndItsFallback)
{
    const auto points = series(t0, t0 + 100, 50);
    const TimeWindow w{t0, t0 + 100};
    const ValueRange fixed{40, 70};
    EXPECT_EQ(resolveYRange(fixed, points, w), fixed);
    std::vector<QString> labels;
    // Four equal steps of 7.5 across 40 ... 70, with trailing zeros dropped.
    for (double v : gridValues(fixed)) {
        labels.push_back(axisLabel(v));
    }
    EXPECT_EQ(labels, (std::vector<QString>{"40", "47.5", "55", "62.5", "70"}));

    // A degenerate or inverted range (a rated voltage of 0 gives 0 ... 0)
    // falls back to the automatic range instead of dividing by zero.
    const ValueRange automatic = automaticYRange(points, w);
    EXPECT_EQ(resolveYRange(ValueRange{0, 0}, points, w), automatic);
    EXPECT_EQ(resolveYRange(ValueRange{10, 5}, points, w), automatic);
    EXPECT_EQ(resolveYRange(std::nullopt, points, w), automatic);
}

TEST(ChartText, TrimTrailingAndTooltipValue)
{
    struct Case {
        double value;
        const char* expected;
    };
    // Values are shown to at most two decimals with trailing zeros removed, so 0.004 gives "0" and
    // 1000.999 gives "1001".
    for (const Case& c : std::vector<Case>{{230.50, "230.5"},
                                           {230.00, "230"},
                                           {5.25, "5.25"},
                                           {12.0, "12"},
                                           {0.004, "0"},
                                           {-3.10, "-3.1"},
                                           {1000.999, "1001"}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(trimTrailing(c.value), c.expected);
    }
    // The unit follows a space, and an empty unit leaves the number alone.
    EXPECT_EQ(tooltipValueText(12.0, "V"), "12 V");
    EXPECT_EQ(tooltipValueText(12.0, ""), "12");
    EXPECT_EQ(tooltipValueText(49.95, "Hz"), "49.95 Hz");

    EXPECT_EQ(axisLabel(230.0), "230");
    EXPECT_EQ(axisLabel(232.5), "232.5");
    // A small negative that rounds to zero shows "0", not "-0".
    EXPECT_EQ(axisLabel(-0.01), "0");
}

TEST(ChartSeriesDrawing, LiveModeRunsFlatToThePresent)
{
    const auto points = series(t0 - 60, t0 - 10, 7);
    // Live mode appends one sample at now with the newest value. When not live, nothing is added.
    const auto live = drawnSamples(points, true, t0);
    ASSERT_EQ(live.size(), points.size() + 1);
    EXPECT_EQ(live.back(), QPointF(t0, 7));
    EXPECT_EQ(drawnSamples(points, false, t0).size(), points.size());
    // A newest point at (or after) the present is not extended.
    EXPECT_EQ(drawnSamples({at(t0, 1)}, true, t0).size(), 1u);
    EXPECT_TRUE(drawnSamples({}, true, t0).empty());
}

TEST(ChartSeriesDrawing, PulseCycleEvery2Point4Seconds)
{
    // 0.5 at the start of the cycle, 1 at 0.6 s, 0 at 1.8 s. A thousand cycles later, at 0.6 s
    // into the cycle, it is 1 again.
    EXPECT_NEAR(pulseFraction(0), 0.5, 1e-12);
    EXPECT_NEAR(pulseFraction(0.6), 1.0, 1e-12);
    EXPECT_NEAR(pulseFraction(1.8), 0.0, 1e-12);
    EXPECT_NEAR(pulseFraction(1000 * 2.4 + 0.6), 1.0, 1e-9);
}

TEST(ChartHover, NearestPointInsideThePlot)
{
    // Points every 100 s on a 600 x 300 canvas showing 0 ... 534 s, so
    // x = 50 + t points.
    std::vector<DataPoint> points = {at(t0, 1), at(t0 + 100, 2), at(t0 + 200, 3), at(t0 + 534, 4)};
    const TimeWindow w{t0, t0 + 534};
    const QSizeF canvas(600, 300);
    struct Case {
        const char* name;
        QPointF pointer;
        std::optional<std::size_t> expected;
    };
    const std::vector<Case> cases = {
        {"on a point", {150, 100}, 1},
        {"nearer the later", {50 + 160, 100}, 2},
        {"equal distance: the earlier wins", {50 + 150, 100}, 1},
        {"left edge", {50, 34}, 0},
        {"right edge and bottom edge", {584, 270}, 3},
        {"left of the plot", {49.5, 100}, std::nullopt},
        {"right of the plot", {584.5, 100}, std::nullopt},
        {"above the plot", {100, 33}, std::nullopt},
        {"below the plot", {100, 271}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hoverIndex(points, w, c.pointer, canvas), c.expected);
    }
    EXPECT_EQ(hoverIndex({}, w, {150, 100}, canvas), std::nullopt);
    // A canvas narrower than the margins: only x 50 ... 51 counts.
    EXPECT_EQ(hoverIndex(points, w, {51, 100}, {60, 300}), 3u);
    EXPECT_EQ(hoverIndex(points, w, {52, 100}, {60, 300}), std::nullopt);
}

TEST(ChartHover, UsesTheWindowWithoutTheSpanFloor)
{
    // A 10 s window: the middle of the plot is 5 s in (30 s would put it at 15 s).
    std::vector<DataPoint> points = {at(t0, 1), at(t0 + 5, 2), at(t0 + 15, 3)};
    // x 317 is half-way across the plot. With the unfloored 10 s window that means t0 + 5, which
    // is point 1.
    EXPECT_EQ(hoverIndex(points, {t0, t0 + 10}, {50 + 267, 100}, {600, 300}), 1u);
}

TEST(ChartPanZoom, DraggingShowsEarlierTimes)
{
    // 100 points to the right on a 600-point chart showing two hours.
    const TimeWindow anchor{t0 - 7200, t0};
    // 100 points out of the 534-point plot width move a 7200 s window 1348.3 s earlier, and the
    // span is unchanged.
    const TimeWindow w = panWindow(anchor, 100, 600);
    EXPECT_NEAR(w.min - anchor.min, -100.0 / 534 * 7200, 1e-6);
    EXPECT_NEAR(w.min - anchor.min, -1348.3, 0.1);
    EXPECT_NEAR(w.max - w.min, 7200, 1e-6);
    // Dragging left shows later times; a canvas narrower than the margins counts as 1 point.
    EXPECT_GT(panWindow(anchor, -10, 600).min, anchor.min);
    // On a 30-wide canvas the plot is 1 point wide, so a drag of 1 point shifts the window by its
    // whole span.
    EXPECT_NEAR(panWindow(anchor, 1, 30).min, anchor.min - 7200, 1e-6);
}

TEST(ChartPanZoom, ZoomAroundTheCentre)
{
    const TimeWindow w{t0, t0 + 1000};
    // A factor of 2 halves the 1000 s span around the centre t0 + 500. A factor of 0.5 doubles it.
    EXPECT_EQ(zoomWindow(w, 2), (TimeWindow{t0 + 250, t0 + 750}));
    EXPECT_EQ(zoomWindow(w, 0.5), (TimeWindow{t0 - 500, t0 + 1500}));
    // The magnification is at least 0.01.
    EXPECT_EQ(zoomWindow(w, 0), zoomWindow(w, 0.01));
}

TEST(ChartPanZoom, WindowLimits)
{
    const auto points = series(t0, t0 + 1000, 1);
    struct Case {
        const char* name;
        TimeWindow requested;
        std::optional<TimeWindow> expected;
    };
    // Data runs t0 ... t0 + 1000. The 1000 s window far before it is moved to end 1000 s before
    // the data starts. The 500 s window far after it is moved to start 500 s after the data ends.
    const std::vector<Case> cases = {
        {"inside the data", {t0 + 100, t0 + 400}, TimeWindow{t0 + 100, t0 + 400}},
        {"exactly 30 s", {t0 + 100, t0 + 130}, TimeWindow{t0 + 100, t0 + 130}},
        {"under 30 s is refused", {t0 + 100, t0 + 129.9}, std::nullopt},
        {"inverted is refused", {t0 + 400, t0 + 100}, std::nullopt},
        {"far before the data moves later", {t0 - 5000, t0 - 4000}, TimeWindow{t0 - 2000, t0 - 1000}},
        {"just within before the data", {t0 - 1999, t0 - 999}, TimeWindow{t0 - 1999, t0 - 999}},
        {"far after the data moves earlier", {t0 + 9000, t0 + 9500}, TimeWindow{t0 + 1500, t0 + 2000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clampAndApplyView(points, c.requested.min, c.requested.max), c.expected);
    }
    // With no data, every window is refused.
    EXPECT_EQ(clampAndApplyView({}, t0, t0 + 100), std::nullopt);
}

TEST(ChartPanZoom, RepeatedPinchStopsAtTheLastWindowOfThirtySecondsOrMore)
{
    const auto points = series(t0, t0 + 1000, 1);
    TimeWindow w{t0, t0 + 1000};
    // Each step narrows by 1.5. Once a step would go under 30 s it is refused and w stays put, so
    // the final span is at least 30 and under 45.
    for (int i = 0; i < 20; ++i) {
        const TimeWindow z = zoomWindow(w, 1.5);
        if (auto applied = clampAndApplyView(points, z.min, z.max)) {
            w = *applied;
        }
    }
    EXPECT_GE(w.max - w.min, minimumSpan);
    EXPECT_LT(w.max - w.min, minimumSpan * 1.5);
}

TEST(ChartTooltip, BoxStaysInsideThePlot)
{
    const QRectF plot(50, 34, 534, 236);
    // A box 100 wide centred on 300 starts at 250. Near the left edge it is held at the plot's
    // left (50), and near the right at 584 - 100 = 484.
    EXPECT_DOUBLE_EQ(tooltipBoxX(plot, 300, 100), 250);
    EXPECT_DOUBLE_EQ(tooltipBoxX(plot, 60, 100), 50);
    EXPECT_DOUBLE_EQ(tooltipBoxX(plot, 580, 100), 484);
}

TEST(MultiChart, TimeRangeAndMessages)
{
    ChartSeries a{"a", "A", Qt::red, AxisSide::left, std::nullopt, {at(t0, 1), at(t0 + 60, 2)}, {}};
    ChartSeries b{"b", "B", Qt::blue, AxisSide::right, std::nullopt, {at(t0 - 30, 5)}, {}};
    const std::vector<ChartSeries> both = {a, b};
    // Over all series, visible or not.
    EXPECT_EQ(multiTimeRange(both), (TimeWindow{t0 - 30, t0 + 60}));
    EXPECT_EQ(multiChartMessage(both, {"a"}), MultiChartMessage::none);
    EXPECT_EQ(multiChartMessage(both, {}), MultiChartMessage::noVisibleSeries);
    // An id that matches no series counts the same as no visible series.
    EXPECT_EQ(multiChartMessage(both, {"nope"}), MultiChartMessage::noVisibleSeries);
    // A single sample in total is no data.
    EXPECT_EQ(multiChartMessage({b}, {"b"}), MultiChartMessage::noData);
    EXPECT_EQ(multiChartMessage({}, {}), MultiChartMessage::noData);

    const auto visible = visibleSeries(both, {"b", "a"});
    ASSERT_EQ(visible.size(), 2u);
    EXPECT_EQ(visible[0]->id, "a");  // series order, not the order of the ids

    // The margins are 52 left and right, 16 top and 26 bottom: 600 - 104 = 496 and 300 - 42 = 258.
    EXPECT_EQ(multiChartPlotRect({600, 300}), QRectF(52, 16, 496, 258));
    // A zero-width window places a later time at the plot's right edge rather than dividing by
    // zero.
    EXPECT_DOUBLE_EQ(multiXPosition(QRectF(52, 16, 496, 258), {t0, t0}, t0 + 1), 52 + 496);
}

TEST(MultiChart, DegenerateAxisRangeFallsBackToTheValues)
{
    ChartSeries a{"a", "A", Qt::red, AxisSide::left, std::nullopt, {at(t0, 10), at(t0 + 60, 20)}, {}};
    ChartSeries b{"b", "B", Qt::blue, AxisSide::right, std::nullopt, {at(t0, 500), at(t0 + 60, 500)}, {}};
    const std::vector<ChartSeries> both = {a, b};
    const auto visible = visibleSeries(both, {"a", "b"});
    EXPECT_EQ(multiAxisRange({0, 100}, visible, AxisSide::left), (ValueRange{0, 100}));
    // 0 ... 0 is unusable, so the left values 10 ... 20 are used. A span of 10 gives 8 % = 0.8 on
    // each side: 9.2 ... 20.8.
    const ValueRange left = multiAxisRange({0, 0}, visible, AxisSide::left);
    EXPECT_NEAR(left.min, 9.2, 1e-9);
    EXPECT_NEAR(left.max, 20.8, 1e-9);
    const ValueRange right = multiAxisRange({5, 5}, visible, AxisSide::right);
    EXPECT_LT(right.min, 500);
    EXPECT_GT(right.max, 500);
    // Nothing on the axis: still a usable range.
    const ValueRange empty = multiAxisRange({3, 3}, visibleSeries(both, {"a"}), AxisSide::right);
    EXPECT_GT(empty.max, empty.min);
}

}  // namespace
}  // namespace orvane::app
