#include "drawing/GaugeView.h"
#include "drawing/StatusPageModel.h"
#include "drawing/Theme.h"
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

namespace orvane::app {
namespace {

using testing::pixelIs;
using testing::render;
using testing::saveRender;

using testing::red;

GaugeView::Config frequencyGauge()
{
    return {QStringLiteral("輸入頻率"), QStringLiteral("Hz"), {}, 0, 70, 10, QStringLiteral("%.1f"),
            {{0, 45, red},
             {45, 48, Theme::zoneAmber},
             {48, 62, Theme::zoneGreen},
             {62, 65, Theme::zoneAmber},
             {65, 70, red}}};
}

// A point on the arc (radius 64 around (100, 112)) at a fraction of the scale.
QPointF onArc(double fraction)
{
    return gauge::pointAt({100, 112}, 64, gauge::startAngle + fraction * gauge::arcDegrees);
}

TEST(GaugeView, ArcColourAndNeedleEndInEachZone)
{
    struct Case {
        const char* name;
        std::optional<double> value;
        bool forceAlert;
        QColor accent;
    };
    const std::vector<Case> cases = {
        {"danger zone", 40.0, false, red},
        {"amber zone", 48.0, false, Theme::zoneAmber},
        {"green zone", 50.0, false, Theme::zoneGreen},
        {"outside every zone", 70.5, false, Theme::gaugeDefaultAccent},
        {"forced alert", 50.0, true, red},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GaugeView gauge(frequencyGauge());
        gauge.resize(200, 200);
        gauge.setValue(c.value);
        gauge.setForceAlert(c.forceAlert);
        gauge.show();  // the first display puts the needle on the value at once
        const double fraction = gauge::targetFraction(c.value, 0, 70);
        EXPECT_DOUBLE_EQ(gauge.animatedFraction(), fraction);
        const QImage image = render(gauge);
        saveRender(image, (std::string("gauge-") + c.name).c_str());
        // Near the start of the arc: the accent colour.
        EXPECT_TRUE(pixelIs(image, onArc(0.1), c.accent));
        // The end marker is white in its middle.
        EXPECT_TRUE(pixelIs(image, onArc(fraction), Qt::white));
        if (fraction < 0.9) {
            EXPECT_TRUE(pixelIs(image, onArc(0.97), Theme::gaugeTrack));
        }
    }
}

TEST(GaugeView, NoValueShowsTheEmptyTrackAndDashes)
{
    GaugeView gauge(frequencyGauge());
    gauge.resize(200, 200);
    gauge.show();
    EXPECT_EQ(gauge.valueText(), "--");
    const QImage image = render(gauge);
    for (double f : {0.02, 0.5, 0.98}) {
        EXPECT_TRUE(pixelIs(image, onArc(f), Theme::gaugeTrack));
    }
    gauge.setValue(49.96);
    EXPECT_EQ(gauge.valueText(), "50.0");
    EXPECT_EQ(gauge.accessibleDescription(), "50.0");
}

TEST(GaugeView, NewValueEasesTowardsItsPosition)
{
    GaugeView gauge(GaugeView::Config{QStringLiteral("負載"), QStringLiteral("%"), {}, 0, 100, 20,
                                      QStringLiteral("%.0f"), {}});
    gauge.resize(200, 200);
    gauge.setValue(0.0);
    gauge.show();
    gauge.setValue(100.0);
    EXPECT_EQ(gauge.animatedFraction(), 0);
    gauge.stepAnimation();
    EXPECT_DOUBLE_EQ(gauge.animatedFraction(), 0.18);
    const QImage early = render(gauge);
    EXPECT_TRUE(pixelIs(early, onArc(0.18), Qt::white));
    EXPECT_TRUE(pixelIs(early, onArc(0.6), Theme::gaugeTrack));
    for (int i = 0; i < 60; ++i) {
        gauge.stepAnimation();
    }
    EXPECT_EQ(gauge.animatedFraction(), 1.0);
    // Losing the value eases the needle back to 0.
    gauge.setValue(std::nullopt);
    gauge.stepAnimation();
    EXPECT_DOUBLE_EQ(gauge.animatedFraction(), 0.82);

    // A value that changed while the gauge was not seen is shown in place
    // when it comes back, not swept to.
    gauge.hide();
    gauge.setValue(40.0);
    gauge.show();
    EXPECT_DOUBLE_EQ(gauge.animatedFraction(), 0.4);
}

TEST(GaugeView, UnusableScaleDrawsOnlyTrackAndTexts)
{
    GaugeView gauge(GaugeView::Config{QStringLiteral("x"), QStringLiteral("V"), QStringLiteral("sub"), 10, 10, 5,
                                      QStringLiteral("%.1f"), {}});
    gauge.resize(200, 200);
    gauge.setValue(10.0);
    gauge.show();
    const QImage image = render(gauge);
    EXPECT_EQ(gauge.animatedFraction(), 0);
    EXPECT_TRUE(pixelIs(image, onArc(0.02), Theme::gaugeTrack));
    // No tick marks: the tick ring (radius 50 ... 56) shows the background.
    EXPECT_TRUE(pixelIs(image, gauge::pointAt({100, 112}, 53, 135), image.pixelColor(2, 2)));
}

TEST(GaugeView, VoltageGaugeTicksForA230VoltRating)
{
    const double vmax = statuspage::voltageGaugeMaximum(230.0);
    GaugeView gauge(GaugeView::Config{QStringLiteral("輸入電壓"), QStringLiteral("V"), {}, 0, vmax,
                                      statuspage::niceTickInterval(vmax), QStringLiteral("%.1f"),
                                      statuspage::voltageZones(230.0, red)});
    gauge.resize(200, 200);
    gauge.setValue(230.0);
    gauge.show();
    const QImage image = render(gauge);
    saveRender(image, "gauge-voltage");
    // The whole progress arc takes the colour of the value's zone.
    EXPECT_EQ(gauge.currentAccentColor(), Theme::zoneGreen);
    EXPECT_TRUE(pixelIs(image, onArc(0.1), Theme::zoneGreen));
    // Tick marks at 0, 100, 200 and 300 V between radius 50 and 56.
    for (double v : {0.0, 100.0, 200.0, 300.0}) {
        SCOPED_TRACE(v);
        EXPECT_TRUE(pixelIs(image, gauge::pointAt({100, 112}, 53, gauge::angleForValue(v, 0, vmax)),
                            Theme::gaugeTickText, 30));
    }
}

}  // namespace
}  // namespace orvane::app
