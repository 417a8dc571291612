/*
 * Checks the free gauge and status-page helpers without any widget. The scale tests pass
 * niceTickInterval's result to tickValues, the same way a voltage gauge builds its ticks from
 * voltageGaugeMaximum. The accent tests share one five-zone frequency layout. The animation tests
 * call stepAnimation repeatedly towards a target fraction. The geometry tests use a 200-point
 * square as their reference size.
 */
#include "drawing/GaugeModel.h"
#include "drawing/StatusPageModel.h"
#include "drawing/Theme.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orvane::app {
namespace {

// The danger colour is passed in explicitly so the expectations can tell it apart from the theme's
// zone and accent colours.
const QColor danger(221, 0, 14);

// The zones are contiguous over 0 … 70, and their shared edges (45, 48, 62, 65) let the accent
// tests probe which zone claims a boundary value.
std::vector<GaugeZone> frequencyZones()
{
    return {{0, 45, danger},
            {45, 48, Theme::zoneAmber},
            {48, 62, Theme::zoneGreen},
            {62, 65, Theme::zoneAmber},
            {65, 70, danger}};
}

TEST(GaugeScale, NiceTickInterval)
{
    struct Case {
        double range;
        double expected;
    };
    // Every expected interval splits its range into at most six steps: 250/50 is 5, 313.72/100 is
    // about 3.1, and 15/2.5 and 12000/2000 are both 6. The 6000/6001 pair straddles a switch:
    // 6000/1000 is exactly 6 steps, while 6001/1000 is just over.
    for (const Case& c : std::vector<Case>{{250, 50},
                                           {313.72, 100},  // a 230 V rating
                                           {150.04, 50},   // a 110 V rating
                                           {100, 20},
                                           {70, 20},
                                           {6, 1},
                                           {0, 1},
                                           {15, 2.5},
                                           {6000, 1000},
                                           {6001, 1500},  // past the list: multiples of 500
                                           {12000, 2000}}) {
        SCOPED_TRACE(c.range);
        EXPECT_DOUBLE_EQ(statuspage::niceTickInterval(c.range), c.expected);
    }
}

TEST(GaugeScale, VoltageGaugeFromTheRating)
{
    // 230 V: 0 ... 313.72, ticks 0, 100, 200, 300, green 198.72 ... 261.28.
    const double vmax = statuspage::voltageGaugeMaximum(230.0);
    EXPECT_NEAR(vmax, 313.72, 1e-9);
    EXPECT_EQ(gauge::tickValues(0, vmax, statuspage::niceTickInterval(vmax)), (std::vector<double>{0, 100, 200, 300}));
    const auto zones = statuspage::voltageZones(230.0, danger);
    // Zone 4 ending at vmax ties the top zone to the gauge maximum. The green band, 198.72 …
    // 261.28, is 230 ± 31.28, centred on the rating.
    ASSERT_EQ(zones.size(), 5u);
    EXPECT_EQ(zones[2].color, Theme::zoneGreen);
    EXPECT_NEAR(zones[2].from, 198.72, 1e-9);
    EXPECT_NEAR(zones[2].to, 261.28, 1e-9);
    EXPECT_EQ(zones[0].color, danger);
    EXPECT_EQ(zones[1].color, Theme::zoneAmber);
    EXPECT_NEAR(zones[4].to, 313.72, 1e-9);

    // No usable rating: 0 ... 250 every 50, no zones (the default accent).
    for (std::optional<double> rating : {std::optional<double>{}, std::optional<double>{0.0}, std::optional<double>{-5.0}}) {
        // A missing, zero or negative rating each falls back to the same 0 … 250 scale with no
        // zones.
        EXPECT_EQ(statuspage::voltageGaugeMaximum(rating), 250);
        EXPECT_TRUE(statuspage::voltageZones(rating, danger).empty());
    }
    EXPECT_EQ(gauge::tickValues(0, 250, statuspage::niceTickInterval(250)),
              (std::vector<double>{0, 50, 100, 150, 200, 250}));
    // With no zones to match, even an in-range 230 V takes the default accent.
    EXPECT_EQ(gauge::currentAccentColor(230.0, false, {}, danger), Theme::gaugeDefaultAccent);
}

TEST(GaugeScale, TicksNeedAUsableScale)
{
    // Equal ends, reversed ends and a zero interval each give no ticks. In the last case, three
    // steps of 0.1 reach 0.30000000000000004, which is just past the 0.3 end.
    EXPECT_TRUE(gauge::tickValues(10, 10, 5).empty());
    EXPECT_TRUE(gauge::tickValues(10, 0, 5).empty());
    EXPECT_TRUE(gauge::tickValues(0, 100, 0).empty());
    // The tolerance keeps the last tick despite rounding.
    EXPECT_EQ(gauge::tickValues(0, 0.3, 0.1).size(), 4u);
}

TEST(GaugeAccent, FirstMatchingRule)
{
    struct Case {
        const char* name;
        std::optional<double> value;
        bool forceAlert;
        QColor expected;
    };
    // Read in order, the cases show the precedence. With no value the colour is the track colour,
    // even when an alert is forced. Next comes a forced alert. After that, the first zone
    // containing the value wins, with both ends inclusive: 48.0 is the top of amber 45–48 and the
    // bottom of green 48–62, and amber wins. Last comes the default accent.
    const std::vector<Case> cases = {
        {"no value", std::nullopt, true, Theme::gaugeTrack},
        {"forced", 50, true, danger},
        {"48.0 Hz takes the earlier amber zone", 48.0, false, Theme::zoneAmber},
        {"50 Hz green", 50.0, false, Theme::zoneGreen},
        {"0 Hz danger", 0.0, false, danger},
        {"70.5 Hz outside every zone", 70.5, false, Theme::gaugeDefaultAccent},
        {"70.5 Hz with the frequency warning", 70.5, true, danger},
        {"negative outside every zone", -1.0, false, Theme::gaugeDefaultAccent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gauge::currentAccentColor(c.value, c.forceAlert, frequencyZones(), danger), c.expected);
    }
}

TEST(GaugeAnimation, TargetFraction)
{
    // 50 on 0 … 100 gives 0.5, and results are clamped to 0 … 1. A missing value, NaN, an empty
    // scale or a reversed scale each give 0.
    EXPECT_DOUBLE_EQ(gauge::targetFraction(50, 0, 100), 0.5);
    EXPECT_DOUBLE_EQ(gauge::targetFraction(70.5, 0, 70), 1.0);  // clamped: the full arc
    EXPECT_DOUBLE_EQ(gauge::targetFraction(-3, 0, 100), 0.0);
    EXPECT_DOUBLE_EQ(gauge::targetFraction(std::nullopt, 0, 100), 0.0);
    EXPECT_DOUBLE_EQ(gauge::targetFraction(5, 10, 10), 0.0);
    EXPECT_DOUBLE_EQ(gauge::targetFraction(5, 10, 0), 0.0);
    EXPECT_DOUBLE_EQ(gauge::targetFraction(std::nan(""), 0, 10), 0.0);
}

TEST(GaugeAnimation, EasingStep)
{
    // Each step covers 18 % of the remaining gap in either direction, so 1 → 0 lands on 0.82.
    EXPECT_DOUBLE_EQ(gauge::stepAnimation(0, 1), 0.18);
    EXPECT_DOUBLE_EQ(gauge::stepAnimation(1, 0), 0.82);
    EXPECT_DOUBLE_EQ(gauge::stepAnimation(0.5, 0.5009), 0.5009);  // closer than 0.001: snaps
    // A full-scale move is within 1 % of its end after 24 ticks, not after 23.
    double f = 0;
    // After n steps from 0 the gap is 0.82^n: 0.82^23 ≈ 0.0104, 0.82^24 ≈ 0.0086.
    for (int i = 0; i < 23; ++i) {
        f = gauge::stepAnimation(f, 1);
    }
    EXPECT_GT(1 - f, 0.01);
    f = gauge::stepAnimation(f, 1);
    EXPECT_LT(1 - f, 0.01);
    // And it settles exactly on the target.
    for (int i = 0; i < 100; ++i) {
        f = gauge::stepAnimation(f, 1);
    }
    // The gap falls under the 0.001 snap distance after about 35 steps (0.82^35 ≈ 0.00096), so the
    // exact comparison holds.
    EXPECT_EQ(f, 1.0);
}

TEST(GaugeText, ValueFormat)
{
    struct Case {
        const char* format;
        double value;
        const char* expected;
    };
    // "%.1f" rounds 229.96 up to "230.0". A width, sign, exponent and literal "%%" all format as
    // printf would, and "%%" does not count as the one conversion.
    for (const Case& c : std::vector<Case>{{"%.1f", 229.96, "230.0"},
                                           {"%.0f", 25.4, "25"},
                                           {"%5.2f V", 3.14159, " 3.14 V"},
                                           {"%+.1e", 1500, "+1.5e+03"},
                                           {"100%% %.0f", 7, "100% 7"},
                                           // Anything but one double conversion falls back to "%.1f".
                                           {"%s", 12.34, "12.3"},
                                           {"%d", 12.34, "12.3"},
                                           {"%.1f %.1f", 12.34, "12.3"},
                                           {"plain", 12.34, "12.3"},
                                           {"%", 12.34, "12.3"},
                                           {"%.1", 12.34, "12.3"}}) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(gauge::formatValue(c.format, c.value), c.expected);
    }
}

TEST(GaugeGeometry, TwoHundredPointGauge)
{
    const gauge::Geometry g = gauge::geometry({200, 200});
    EXPECT_DOUBLE_EQ(g.radius, 66);
    EXPECT_EQ(g.centre, QPointF(100, 112));
    // A 200 × 200 widget gives radius 66 and a centre 12 points below the middle. 0.38 R is 25.08
    // points, which places that line at 137.08.
    EXPECT_NEAR(g.centre.y() + 0.38 * g.radius, 137.08, 1e-9);
    // The value starts below the end ticks' labels (centred 27.6 below the
    // centre), not at 0.38 R where "230.0" would run over "0" and "300".
    EXPECT_NEAR(gauge::valueTop(g, 12), 112 + 39 / std::sqrt(2.0) + 6 + 2, 1e-9);
    EXPECT_FALSE(gauge::geometry({68, 200}).drawable());

    // The arc runs from 135° (bottom left) clockwise through the top to 405°.
    const auto full = gauge::progressPolyline(g.centre, 64, 1.0);
    // 46 points make 45 segments of 6° across the 270° sweep.
    ASSERT_EQ(full.size(), 46u);
    // 135° and 405° (that is, 45°) both sit 64/√2 ≈ 45.25 points below and beside the centre, on
    // the left and right.
    EXPECT_NEAR(full.front().x(), 100 - 64 / std::sqrt(2.0), 1e-9);
    EXPECT_NEAR(full.front().y(), 112 + 64 / std::sqrt(2.0), 1e-9);
    EXPECT_NEAR(full[45].x(), 100 + 64 / std::sqrt(2.0), 1e-9);
    EXPECT_NEAR(full[45].y(), 112 + 64 / std::sqrt(2.0), 1e-9);
    // Angles turn clockwise on screen because y grows downwards, so 270° is straight up at y = 112
    // − 64 = 48.
    const QPointF top = gauge::pointAt(g.centre, 64, 270);
    EXPECT_NEAR(top.x(), 100, 1e-9);
    EXPECT_NEAR(top.y(), 48, 1e-9);
    // A tiny sweep still has one segment.
    EXPECT_EQ(gauge::progressPolyline(g.centre, 64, 0.001).size(), 2u);
    EXPECT_EQ(gauge::progressPolyline(g.centre, 64, 0.5).size(), 24u);  // 135° in 6° steps: 23 segments
}

TEST(TrendRange, FixedRangePerMetric)
{
    // The largest value sits in the middle and 0 comes last, so the load and charge cases follow
    // the maximum, not the latest point.
    auto pts = [](double largest) {
        return std::vector<DataPoint>{{fromSeconds(1), 1}, {fromSeconds(2), largest}, {fromSeconds(3), 0}};
    };
    struct Case {
        const char* name;
        const char* key;
        std::vector<DataPoint> points;
        std::optional<double> rated;
        double multiplier;
        std::optional<ValueRange> expected;
    };
    // A present rating of 0 gives 0 … 0, whereas voltageGaugeMaximum falls back to 250 for it.
    // Frequency stays at 40 … 70 whatever the points or rating. Battery voltage is 9 … 15 per
    // battery, doubled here by the multiplier. Load starts at −5 and tops out between 10 and 150,
    // with 100 giving 115. Charge gives 92 for 80 and is held to 105 for 100. An unknown key gets
    // no range.
    const std::vector<Case> cases = {
        {"input at 230 V", "input", {}, 230.0, 1, ValueRange{177.79, 313.72}},
        {"output at 230 V", "output", {}, 230.0, 1, ValueRange{177.79, 313.72}},
        {"input without a rating", "input", {}, std::nullopt, 1, ValueRange{0, 250}},
        {"a present rating of 0", "input", {}, 0.0, 1, ValueRange{0, 0}},
        {"frequency", "freq", pts(99), 230.0, 1, ValueRange{40, 70}},
        {"battery voltage, two batteries", "battv", {}, std::nullopt, 2, ValueRange{18, 30}},
        {"temperature", "temp", {}, std::nullopt, 1, ValueRange{0, 50}},
        {"load, largest 5", "load", pts(5), std::nullopt, 1, ValueRange{-5, 10}},
        {"load, largest 200", "load", pts(200), std::nullopt, 1, ValueRange{-5, 150}},
        {"load, largest 100", "load", pts(100), std::nullopt, 1, ValueRange{-5, 115}},
        {"load, no points", "load", {}, std::nullopt, 1, ValueRange{-5, 10}},
        {"charge, largest 80", "battpct", pts(80), std::nullopt, 1, ValueRange{0, 92}},
        {"charge, largest 100", "battpct", pts(100), std::nullopt, 1, ValueRange{0, 105}},
        {"other key", "nope", pts(5), 230.0, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = statuspage::computeFixedYRange(c.key, c.points, c.rated, c.multiplier);
        ASSERT_EQ(r.has_value(), c.expected.has_value());
        if (r) {
            EXPECT_NEAR(r->min, c.expected->min, 1e-9);
            EXPECT_NEAR(r->max, c.expected->max, 1e-9);
        }
    }
}

}  // namespace
}  // namespace orvane::app
