/*
 * Checks PowerFlowView by rendering it offscreen with the RenderTestSupport helpers and comparing
 * single pixels at fixed design-unit points with Theme colours. One table covers the path, node
 * and outline colours for each UPS state, including the idle view with no status. Further tests
 * cover the bypass box symbol, the movement of the flow dots, fitting into a wider canvas, and a
 * tiny canvas.
 */
#include "drawing/PowerFlowView.h"
#include "drawing/Theme.h"
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

namespace orvane::app {
namespace {

using protocol::UpsStatus;
using testing::pixelIs;
using testing::render;
using testing::saveRender;

// The expectations read the Theme colours, so the tests follow a palette change instead of holding
// their own rgb values.
const QColor green = Theme::flowGreen;
const QColor amber = Theme::flowAmber;
const QColor grey = Theme::flowInactive;
using testing::red;
const QColor ink = Theme::flowTextPrimary;

// Mains-normal readings with no flags set; each test copies this and changes only the fields its
// case needs.
UpsStatus normalStatus()
{
    UpsStatus s;
    s.inputVoltage = 230;
    s.outputVoltage = 230;
    s.inputFrequency = 50;
    s.outputCurrentPercent = 25;
    s.batteryVoltage = 27.1;
    return s;
}

// Points in design units on a 520 x 360 canvas (scale 1), chosen between the
// dots of phase 0 so that they show the path's own colour.
const QPointF feed{166, 190};
const QPointF inverter{350, 190};
const QPointF bypassTop{182, 90};
const QPointF batteryLink{260, 262};
const QPointF inputRing{84, 190};
const QPointF outputRing{436, 190};
const QPointF rectifierOutline{188, 175};
const QPointF inverterOutline{332, 175};
const QPointF bypassOutline{250, 68};
const QPointF batteryRing{284, 330};
const QPointF bypassSymbolCentre{253, 90};   // on the straight line; inside a transformer coil
const QPointF transformerCore{258.5, 80};    // on the transformer's core line
// The legend stacks up from the bottom-left corner: normal power, self-test
// or regulating bypass, on battery.
const QPointF firstLegendDot{24, 312};
const QPointF secondLegendDot{24, 328};
const QPointF thirdLegendDot{24, 344};

// One row per state. `boxes` is checked at both the rectifier and inverter outlines, and
// `batteryLink` is checked at the battery ring as well as the link.
struct Expected {
    const char* name;
    std::optional<UpsStatus> status;
    QColor feed, inverter, bypassTop, batteryLink, inputRing, outputRing, boxes, bypassOutline;
};

// Each case builds a fresh view, so no colour or animation state carries over from the case
// before.
TEST(PowerFlowView, PathAndNodeColoursPerState)
{
    UpsStatus boost = normalStatus();
    boost.bypassActive = true;
    boost.inputVoltage = 205;
    UpsStatus battery = normalStatus();
    battery.utilityFailImmediate = true;
    UpsStatus selfTest = normalStatus();
    selfTest.testInProgress = true;
    UpsStatus fault = normalStatus();
    fault.upsFailed = true;

    // Read across in the member order: for "battery", the feed is grey, the inverter and battery
    // link are red, and the output ring stays green.
    const std::vector<Expected> cases = {
        {"idle", std::nullopt, grey, grey, grey, grey, grey, grey, grey, grey},
        {"line", normalStatus(), green, green, grey, green, green, green, green, grey},
        {"bypass boost", boost, green, grey, amber, green, green, green, grey, amber},
        {"battery", battery, grey, red, grey, red, grey, green, red, grey},
        {"self-test", selfTest, grey, amber, grey, amber, grey, green, amber, grey},
        {"fault", fault, red, red, grey, green, red, red, red, grey},
    };
    for (const Expected& c : cases) {
        // Names the failing row in the gtest output, since every case runs through the same
        // assertions.
        SCOPED_TRACE(c.name);
        PowerFlowView view;
        view.resize(520, 360);
        view.setStatus(c.status);
        view.setDeviceInfo(QStringLiteral("Test UPS"));
        const QImage image = render(view);
        saveRender(image, (std::string("flow-") + c.name).c_str());
        EXPECT_TRUE(pixelIs(image, feed, c.feed));
        EXPECT_TRUE(pixelIs(image, inverter, c.inverter));
        EXPECT_TRUE(pixelIs(image, bypassTop, c.bypassTop));
        EXPECT_TRUE(pixelIs(image, batteryLink, c.batteryLink));
        EXPECT_TRUE(pixelIs(image, inputRing, c.inputRing));
        EXPECT_TRUE(pixelIs(image, outputRing, c.outputRing));
        EXPECT_TRUE(pixelIs(image, rectifierOutline, c.boxes));
        EXPECT_TRUE(pixelIs(image, inverterOutline, c.boxes));
        EXPECT_TRUE(pixelIs(image, bypassOutline, c.bypassOutline));
        EXPECT_TRUE(pixelIs(image, batteryRing, c.batteryLink));
        // The legend colours are checked in every state, idle included.
        EXPECT_TRUE(pixelIs(image, firstLegendDot, green));
        EXPECT_TRUE(pixelIs(image, secondLegendDot, amber));
        EXPECT_TRUE(pixelIs(image, thirdLegendDot, red));
    }
}

// Pass-through (226 V) expects a green bypass with the straight-line symbol and no transformer
// core. Buck (250 V) expects amber with the core drawn and the line centre white.
TEST(PowerFlowView, BypassBoxSymbol)
{
    UpsStatus passThrough = normalStatus();
    passThrough.bypassActive = true;
    passThrough.inputVoltage = 226;
    UpsStatus buck = passThrough;
    buck.inputVoltage = 250;

    // A single view is reused, so the second render also checks that setStatus replaces the
    // previous drawing.
    PowerFlowView view;
    view.resize(520, 360);
    view.setStatus(passThrough);
    QImage image = render(view);
    EXPECT_TRUE(pixelIs(image, bypassTop, green));
    // The wider tolerance of 60 allows for antialiasing on thin symbol strokes.
    EXPECT_TRUE(pixelIs(image, bypassSymbolCentre, ink, 60));
    EXPECT_TRUE(pixelIs(image, transformerCore, Qt::white));

    view.setStatus(buck);
    image = render(view);
    EXPECT_TRUE(pixelIs(image, bypassTop, amber));
    EXPECT_TRUE(pixelIs(image, bypassSymbolCentre, Qt::white));
    EXPECT_TRUE(pixelIs(image, transformerCore, ink, 60));
}

// Three calls to advanceAnimation move the dots 3 × 2.4 = 7.2 points. The dot centre goes from x
// 158 to 165.2, so x 158 then shows the green path underneath.
TEST(PowerFlowView, DotsMoveAlongPoweredPathsOnly)
{
    PowerFlowView view;
    view.resize(520, 360);
    view.setStatus(normalStatus());
    // At phase 0 a dot sits 48 points along the utility feed.
    const QPointF dot(110 + 48, 190);
    EXPECT_TRUE(pixelIs(render(view), dot, Qt::white));
    view.advanceAnimation();  // 2.4 points on: the dot's centre has moved past
    view.advanceAnimation();
    view.advanceAnimation();
    const QImage moved = render(view);
    EXPECT_TRUE(pixelIs(moved, dot, green));
    EXPECT_TRUE(pixelIs(moved, dot + QPointF(7.2, 0), Qt::white));

    // Unpowered paths have no dots: the bypass is grey where a dot would be.
    EXPECT_TRUE(pixelIs(render(view), QPointF(110 + 7.2 + 32, 90), grey));
}

TEST(PowerFlowView, ScalesIntoAWideCanvas)
{
    // With a 729 × 280 canvas the design box cannot fill the width, which leaves a margin on each
    // side.
    PowerFlowView view;
    view.resize(729, 280);
    view.setStatus(normalStatus());
    const QImage image = render(view);
    saveRender(image, "flow-wide");
    // The expected points come from flow::designTransform, so they follow wherever that transform
    // places the design.
    const flow::DesignTransform t = flow::designTransform({729, 280});
    EXPECT_TRUE(pixelIs(image, t.map(feed), green));
    EXPECT_TRUE(pixelIs(image, t.map(inverter), green));
    EXPECT_TRUE(pixelIs(image, t.map(bypassTop), grey));
    // The margins left and right of the design box show the card background.
    EXPECT_TRUE(pixelIs(image, QPointF(5, 140), Qt::white));
    EXPECT_TRUE(pixelIs(image, QPointF(724, 140), Qt::white));
}

// Only checks that a 4 × 3 render yields an image, so painting at a near-zero scale must not fail.
TEST(PowerFlowView, TinyCanvasDrawsWithoutFailing)
{
    PowerFlowView view;
    view.resize(4, 3);
    view.setStatus(normalStatus());
    EXPECT_FALSE(render(view).isNull());
}

}  // namespace
}  // namespace orvane::app
