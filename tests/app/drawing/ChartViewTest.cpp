#include "drawing/ChartLegendChip.h"
#include "drawing/LineChartView.h"
#include "drawing/MultiLineChartView.h"
#include "drawing/Theme.h"
#include "ChartPoints.h"
#include "RenderTestSupport.h"

#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QSignalSpy>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace orvane::app {
namespace {

using testing::pixelIs;
using testing::render;
using testing::saveRender;

using testing::at;
using testing::t0;

void mouse(QWidget& w, QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent event(type, pos, w.mapToGlobal(pos), button, buttons, modifiers);
    QCoreApplication::sendEvent(&w, &event);
}

void moveTo(QWidget& w, QPointF pos)
{
    mouse(w, QEvent::MouseMove, pos, Qt::NoButton, Qt::NoButton);
}

void drag(QWidget& w, QPointF from, QPointF to)
{
    mouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    mouse(w, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
    mouse(w, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    mouse(w, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

// A 600 x 300 chart, not live, points every 89 s from t0 to t0 + 534 s
// rising 0, 10, 20, ... on a fixed 0 ... 100 range: one second per point
// across the plot, so x = 50 + (t - t0) and y = 270 - 2.36 v.
struct StaticChart {
    LineChartView view;
    StaticChart()
    {
        std::vector<DataPoint> points;
        for (int i = 0; i <= 6; ++i) {
            points.push_back(at(t0 + 89 * i, 10 * i));
        }
        view.resize(600, 300);
        view.setPoints(points);
        view.setTitle(QStringLiteral("輸入電壓"));
        view.setUnit(QStringLiteral("V"));
        view.setFixedYRange(ValueRange{0, 100});
        view.setClock({[] { return t0 + 10000; }, [] { return 0.0; }});
    }
    static QPointF pointAt(int i) { return {50 + 89.0 * i, 270 - 2.36 * 10 * i}; }
};

TEST(LineChartView, DrawsTheSeriesAxesAndMarker)
{
    StaticChart chart;
    const QImage image = render(chart.view);
    saveRender(image, "chart-static");
    const QColor accent = Theme::accentColor();
    // Half-way between points 2 and 3 the line is in the accent colour.
    EXPECT_TRUE(pixelIs(image, (StaticChart::pointAt(2) + StaticChart::pointAt(3)) / 2, accent, 40));
    // The newest point's marker.
    EXPECT_TRUE(pixelIs(image, StaticChart::pointAt(6) + QPointF(-1, 1), accent));
    // The left axis and a grid line.
    // (1-point lines on whole coordinates are shared by two pixel rows.)
    EXPECT_TRUE(pixelIs(image, {50, 150}, Theme::chartAxis, 60));
    EXPECT_TRUE(pixelIs(image, {400, 152}, Theme::chartGrid, 14));
}

TEST(LineChartView, HoverShowsTheGuideMarkerAndTooltip)
{
    StaticChart chart;
    chart.view.show();
    moveTo(chart.view, StaticChart::pointAt(3) + QPointF(20, -40));  // nearer point 3 than 2 or 4
    ASSERT_EQ(chart.view.hoverIndex(), 3u);
    const QImage image = render(chart.view);
    saveRender(image, "chart-hover");
    // The hovered point is drawn as a white dot ringed in the accent colour.
    EXPECT_TRUE(pixelIs(image, StaticChart::pointAt(3), Qt::white));
    // The tooltip box hangs from y = 38 around the point's x: its border
    // and its value text, where the chart is otherwise empty.
    auto darkPixels = [](const QImage& img, QRect area, int below) {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                n += img.pixelColor(x, y).red() < below;
            }
        }
        return n;
    };
    const QRect borderRow(230, 38, 170, 1);
    const QRect textArea(220, 46, 180, 12);
    EXPECT_GT(darkPixels(image, borderRow, 230), 100);
    EXPECT_GT(darkPixels(image, textArea, 120), 10);
    StaticChart plain;
    const QImage unhovered = render(plain.view);
    EXPECT_EQ(darkPixels(unhovered, borderRow, 230), 0);
    EXPECT_EQ(darkPixels(unhovered, textArea, 120), 0);

    // Outside the plot and on leaving the chart the hover goes.
    moveTo(chart.view, {20, 150});
    EXPECT_FALSE(chart.view.hoverIndex());
    moveTo(chart.view, StaticChart::pointAt(1));
    EXPECT_EQ(chart.view.hoverIndex(), 1u);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&chart.view, &leave);
    EXPECT_FALSE(chart.view.hoverIndex());

    // A reloaded, shorter list leaves a stale index that draws nothing.
    moveTo(chart.view, StaticChart::pointAt(6));
    chart.view.setPoints({at(t0, 50), at(t0 + 534, 50)});
    EXPECT_FALSE(render(chart.view).isNull());
}

TEST(LineChartView, DragPansDoubleClickAndResetTokenRestore)
{
    StaticChart chart;
    chart.view.show();
    const TimeWindow before = chart.view.effectiveRange();
    drag(chart.view, {300, 150}, {400, 150});
    const TimeWindow after = chart.view.effectiveRange();
    EXPECT_NEAR(after.min - before.min, -100.0 / 534 * (before.max - before.min), 1e-3);
    EXPECT_FALSE(chart.view.hoverIndex());

    // A move of less than 2 points is not a drag.
    mouse(chart.view, QEvent::MouseButtonPress, {300, 150}, Qt::LeftButton, Qt::LeftButton);
    mouse(chart.view, QEvent::MouseMove, {301, 150}, Qt::NoButton, Qt::LeftButton);
    mouse(chart.view, QEvent::MouseButtonRelease, {301, 150}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(chart.view.effectiveRange(), after);

    // New points keep the user's window.
    chart.view.setPoints({at(t0, 1), at(t0 + 600, 2)});
    EXPECT_EQ(chart.view.effectiveRange(), after);

    mouse(chart.view, QEvent::MouseButtonDblClick, {300, 150}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_FALSE(chart.view.hasUserWindow());

    drag(chart.view, {300, 150}, {350, 150});
    EXPECT_TRUE(chart.view.hasUserWindow());
    chart.view.setResetToken(1);
    EXPECT_FALSE(chart.view.hasUserWindow());
}

TEST(LineChartView, CtrlWheelZoomsAndStopsAtThirtySeconds)
{
    StaticChart chart;
    chart.view.show();
    auto wheel = [&](int delta, Qt::KeyboardModifiers modifiers) {
        QWheelEvent event({300, 150}, chart.view.mapToGlobal(QPointF(300, 150)), {}, {0, delta}, Qt::NoButton,
                          modifiers, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&chart.view, &event);
        return event.isAccepted();
    };
    const double span = chart.view.effectiveRange().max - chart.view.effectiveRange().min;
    EXPECT_FALSE(wheel(120, Qt::NoModifier));  // a plain wheel is left to the scroll area
    EXPECT_FALSE(chart.view.hasUserWindow());
    EXPECT_TRUE(wheel(120, Qt::ControlModifier));
    EXPECT_NEAR(chart.view.effectiveRange().max - chart.view.effectiveRange().min, span / 1.25, 1e-6);
    for (int i = 0; i < 40; ++i) {
        wheel(120, Qt::ControlModifier);
    }
    const double narrowest = chart.view.effectiveRange().max - chart.view.effectiveRange().min;
    EXPECT_GE(narrowest, chart::minimumSpan);
    EXPECT_LT(narrowest, chart::minimumSpan * 1.25);
}

TEST(LineChartView, PinchZoomsByTheFactorSinceThePinchBegan)
{
    StaticChart chart;
    chart.view.show();
    auto gesture = [&](Qt::NativeGestureType type, double value) {
        const QPointF pos(300, 150);
        QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, pos, pos,
                                  chart.view.mapToGlobal(pos), value, QPointF());
        QCoreApplication::sendEvent(&chart.view, &event);
    };
    auto span = [&] { return chart.view.effectiveRange().max - chart.view.effectiveRange().min; };
    const double start = span();
    gesture(Qt::BeginNativeGesture, 0);
    gesture(Qt::ZoomNativeGesture, 0.005);  // under the minimum step: nothing yet
    EXPECT_FALSE(chart.view.hasUserWindow());
    gesture(Qt::ZoomNativeGesture, 0.1);
    const double first = 1.005 * 1.1;
    EXPECT_NEAR(span(), start / first, 1e-6);
    // The next step applies the whole factor so far to the window left by the last one.
    gesture(Qt::ZoomNativeGesture, 0.1);
    EXPECT_NEAR(span(), start / first / (first * 1.1), 1e-6);
    gesture(Qt::EndNativeGesture, 0);

    // A new pinch starts again from 1; pinching in (a factor under 1) widens.
    const double before = span();
    gesture(Qt::BeginNativeGesture, 0);
    gesture(Qt::ZoomNativeGesture, -0.5);
    EXPECT_NEAR(span(), before * 2, 1e-6);
}

TEST(LineChartView, EmptyChartShowsOnlyTheMessage)
{
    LineChartView view;
    view.resize(600, 300);
    view.setTitle(QStringLiteral("x"));
    const QImage image = render(view);
    saveRender(image, "chart-empty");
    EXPECT_TRUE(pixelIs(image, {50, 100}, Qt::white, 0));   // no axis
    EXPECT_TRUE(pixelIs(image, {300, 270}, Qt::white, 0));  // no bottom axis
    // Interaction does nothing without points.
    drag(view, {300, 150}, {400, 150});
    view.zoomBy(2);
    EXPECT_FALSE(view.hasUserWindow());
    moveTo(view, {300, 150});
    EXPECT_FALSE(view.hoverIndex());
}

TEST(LineChartView, LiveModeExtendsTheLineToThePresent)
{
    const double now = t0;
    LineChartView view;
    view.resize(600, 300);
    std::vector<DataPoint> points;
    for (double t = now - 3600; t <= now - 600; t += 60) {
        points.push_back(at(t, 30));
    }
    view.setPoints(points);
    view.setFixedYRange(ValueRange{0, 100});
    view.setCenterLatest(true);
    view.setClock({[now] { return now; }, [] { return 0.6; }});  // the pulse at its largest
    EXPECT_EQ(view.effectiveRange(), (TimeWindow{now - 3600, now + 3600}));
    const QImage image = render(view);
    saveRender(image, "chart-live");
    const double y = 34 + 236 * 0.7;
    const QColor accent = Theme::accentColor();
    auto x = [&](double t) { return 50 + 534 * (t - (now - 3600)) / 7200; };
    EXPECT_TRUE(pixelIs(image, {x(now - 300), y}, accent, 40));  // the flat extension
    EXPECT_TRUE(pixelIs(image, {x(now), y}, accent, 40));        // the newest drawn point
    EXPECT_TRUE(pixelIs(image, {x(now) + 30, y}, Qt::white, 0));  // nothing in the future
}

TEST(LineChartView, SinglePointIsADot)
{
    LineChartView view;
    view.resize(600, 300);
    view.setPoints({at(t0, 60)});
    view.setFixedYRange(ValueRange{0, 100});
    view.setClock({[] { return t0 + 5000; }, [] { return 0.0; }});
    EXPECT_EQ(view.effectiveRange(), (TimeWindow{t0, t0 + 60}));
    const QImage image = render(view);
    saveRender(image, "chart-single");
    // The point sits on the left axis: a dot, and no line beyond it.
    const QPointF point(50, 34 + 236 * 0.4);
    EXPECT_TRUE(pixelIs(image, point + QPointF(1, -1), Theme::accentColor(), 30));
    EXPECT_TRUE(pixelIs(image, point + QPointF(8, 0), Qt::white, 0));
}

TEST(LineChartView, DegenerateFixedRangeFallsBackToAutomatic)
{
    LineChartView view;
    view.resize(600, 300);
    view.setPoints({at(t0, 220), at(t0 + 100, 240)});
    view.setFixedYRange(ValueRange{0, 0});
    view.setClock({[] { return t0 + 200; }, [] { return 0.0; }});
    const ValueRange r = view.yRange();
    EXPECT_LT(r.min, 220);
    EXPECT_GT(r.max, 240);
    // The line is drawn across the plot.
    const QImage image = render(view);
    EXPECT_TRUE(pixelIs(image, {50 + 267, 34 + 118}, Theme::accentColor(), 60));
}

TEST(MultiLineChartView, DrawsVisibleSeriesOnTheirAxes)
{
    MultiLineChartView view;
    view.resize(600, 300);  // plot 52, 16, 496 x 258
    const QColor lineRed(220, 0, 0);
    const QColor blue(0, 0, 220);
    view.setSeries({
        {"in", "Input", lineRed, chart::AxisSide::left, std::nullopt, {at(t0, 100.5), at(t0 + 100, 100.5)}, {}},
        {"batt", "Battery", blue, chart::AxisSide::right, std::vector<double>{6, 3},
         {at(t0, 7.55), at(t0 + 100, 7.55)}, {}},
    });
    // One point per value unit on the left, a tenth on the right, so the
    // lines fall on pixel centres away from the grid lines.
    view.setLeftAxisRange({0, 258});
    view.setRightAxisRange({0, 25.8});
    view.setVisibleIds({"in", "batt"});
    QImage image = render(view);
    saveRender(image, "multichart");
    const double yLeft = 16 + 258 - 100.5;
    const double yRight = 16 + 258 - 75.5;
    EXPECT_TRUE(pixelIs(image, {100, yLeft}, lineRed, 50));
    // The dashed series has gaps: both colour and background along its line.
    int onDash = 0;
    int inGap = 0;
    for (int x = 60; x < 140; ++x) {
        const QColor c = image.pixelColor(x, static_cast<int>(yRight));
        onDash += c.blue() > 150 && c.red() < 100;
        inGap += c.red() > 200 && c.blue() > 200;
    }
    EXPECT_GT(onDash, 10);
    EXPECT_GT(inGap, 10);
    // The right axis.
    EXPECT_TRUE(pixelIs(image, {52 + 496, 100}, Theme::chartAxis, 60));

    view.setVisibleIds({"batt"});
    image = render(view);
    EXPECT_TRUE(pixelIs(image, {100, yLeft}, Qt::white, 0));

    view.setVisibleIds({});
    image = render(view);
    EXPECT_TRUE(pixelIs(image, {52, 100}, Qt::white, 0));  // only the message

    view.setLeftAxisRange({5, 5});  // unusable range: drawn on the values' own range
    view.setVisibleIds({"in"});
    EXPECT_FALSE(render(view).isNull());
}

TEST(ChartLegendChip, TogglesAndShowsItsState)
{
    const QColor color(0, 100, 200);
    ChartLegendChip chip(QStringLiteral("輸入電壓"), color, true);
    chip.resize(chip.sizeHint());
    QSignalSpy spy(&chip, &ChartLegendChip::toggleRequested);
    chip.click();
    EXPECT_EQ(spy.count(), 1);

    const QPointF inside(chip.width() / 2.0, 3.5);
    QImage image = render(chip);
    saveRender(image, "chip-on");
    // 11 % of the colour over what is behind the chip.
    const QColor behind = image.pixelColor(0, 0);
    auto mix = [&](int c, int b) { return static_cast<int>(std::lround(0.11 * c + 0.89 * b)); };
    EXPECT_TRUE(pixelIs(image, inside,
                        QColor(mix(color.red(), behind.red()), mix(color.green(), behind.green()),
                               mix(color.blue(), behind.blue())),
                        4));
    EXPECT_TRUE(pixelIs(image, {14.5, chip.height() / 2.0}, color, 20));  // the dot

    chip.setSeriesVisible(false);
    image = render(chip);
    EXPECT_TRUE(pixelIs(image, inside, QColor(237, 237, 237), 4));
    EXPECT_TRUE(pixelIs(image, {14.5, chip.height() / 2.0}, color, 20));  // the dot keeps its colour
}

}  // namespace
}  // namespace orvane::app
