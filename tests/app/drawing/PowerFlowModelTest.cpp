/*
 * Tests the power-flow diagram's model in stages. decide turns a UpsStatus into a State made of a
 * mode, a bypass regulation and two flags. style turns a State into path colours, dot flags, ring
 * and box colours, a symbol and a caption. The geometry helpers fit the diagram into the widget
 * and place its moving dots. Each stage is tested on its own, except that the bypass cases also
 * run through decide.
 */
#include "drawing/PowerFlowModel.h"
#include "drawing/Theme.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orvane::app::flow {
namespace {

using protocol::UpsStatus;

const QColor danger(221, 0, 14);
const QColor grey = Theme::flowInactive;
const QColor green = Theme::flowGreen;
const QColor amber = Theme::flowAmber;

// Only the two voltages and the bypass flag are set; every other field keeps its default.
UpsStatus lineStatus(std::optional<double> in, std::optional<double> out, bool bypass)
{
    UpsStatus s;
    s.inputVoltage = in;
    s.outputVoltage = out;
    s.bypassActive = bypass;
    return s;
}

TEST(PowerFlowMode, BypassRegulationBand)
{
    struct Case {
        const char* name;
        std::optional<double> in;
        std::optional<double> out;
        Bypass expected;
    };
    // The band is inclusive: 226 is 4 V under 230, inside 4.6, and 97 and 103 sit exactly 3 V from
    // 100. A wider gap gives boost when the input is below the output and buck when it is above. A
    // missing voltage leaves pass-through.
    const std::vector<Case> cases = {
        {"226 V in, 230 V out: within 4.6 V", 226, 230, Bypass::passThrough},
        {"205 V in, 230 V out: boost", 205, 230, Bypass::boost},
        {"250 V in, 230 V out: buck", 250, 230, Bypass::buck},
        {"103 V in, 100 V out: the 3 V band is inclusive", 103, 100, Bypass::passThrough},
        {"97 V in, 100 V out: inclusive upwards too", 97, 100, Bypass::passThrough},
        {"96.9 V in, 100 V out: boost", 96.9, 100, Bypass::boost},
        {"103.1 V in, 100 V out: buck", 103.1, 100, Bypass::buck},
        {"missing input", std::nullopt, 230, Bypass::passThrough},
        {"missing output", 180, std::nullopt, Bypass::passThrough},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bypassRegulation(c.in, c.out), c.expected);
        // decide reports the same regulation once bypassActive is set.
        EXPECT_EQ(decide(lineStatus(c.in, c.out, true)).bypass, c.expected);
    }
}

TEST(PowerFlowMode, DecisionFromFlags)
{
    UpsStatus test;
    test.testInProgress = true;
    UpsStatus failDuringTest = test;
    failDuringTest.utilityFailImmediate = true;
    UpsStatus fail;
    fail.utilityFailImmediate = true;
    fail.bypassActive = true;  // battery mode wins over the bypass
    UpsStatus faulted = lineStatus(230, 230, false);
    faulted.upsFailed = true;

    struct Case {
        const char* name;
        std::optional<UpsStatus> status;
        State expected;
    };
    // A self-test alone puts the flow on battery without the third flag, which a utility failure
    // sets. On battery the bypass flag is ignored. upsFailed sets the fourth flag but keeps line
    // mode.
    const std::vector<Case> cases = {
        {"no status", std::nullopt, {Mode::idle, Bypass::off, false, false}},
        {"line", lineStatus(230, 230, false), {Mode::line, Bypass::off, false, false}},
        {"self-test alone", test, {Mode::battery, Bypass::off, false, false}},
        {"utility failure during a self-test", failDuringTest, {Mode::battery, Bypass::off, true, false}},
        {"utility failure with bypass flag", fail, {Mode::battery, Bypass::off, true, false}},
        {"fault in line mode", faulted, {Mode::line, Bypass::off, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decide(c.status), c.expected);
    }
}

TEST(PowerFlowStyle, ColoursAndDotsPerMode)
{
    struct Case {
        const char* name;
        State state;
        PathStyle bypassPath, feed, rectifier, inverter, battery;
        bool discharging;
        QColor inputRing, outputRing, boxes, bypassOutline;
        BypassSymbol symbol;
        const char* caption;
    };
    // In line mode without bypass, dots run on the feed, rectifier, inverter and battery. Bypass
    // moves the dots to the bypass path, stops them on the feed and greys the inverter and boxes.
    // Pass-through alone draws the straight line. On battery, the inverter and battery links carry
    // amber dots for a self-test and danger-coloured dots for a utility failure, and the output
    // ring stays green.
    const std::vector<Case> cases = {
        {"idle", {Mode::idle}, {grey}, {grey}, {grey}, {grey}, {grey}, false, grey, grey, grey, grey,
         BypassSymbol::transformer, "穩壓"},
        {"line, bypass off", {Mode::line}, {grey}, {green, true}, {green, true}, {green, true}, {green, true},
         false, green, green, green, grey, BypassSymbol::transformer, "穩壓"},
        {"bypass pass-through", {Mode::line, Bypass::passThrough}, {green, true}, {green}, {green, true}, {grey},
         {green, true}, false, green, green, grey, green, BypassSymbol::straightLine, "Bypass"},
        {"bypass boost", {Mode::line, Bypass::boost}, {amber, true}, {green}, {green, true}, {grey},
         {green, true}, false, green, green, grey, amber, BypassSymbol::transformer, "升壓"},
        {"bypass buck", {Mode::line, Bypass::buck}, {amber, true}, {green}, {green, true}, {grey}, {green, true},
         false, green, green, grey, amber, BypassSymbol::transformer, "降壓"},
        {"self-test on battery", {Mode::battery}, {grey}, {grey}, {grey}, {amber, true}, {amber, true}, true, grey,
         green, amber, grey, BypassSymbol::transformer, "穩壓"},
        {"utility failure", {Mode::battery, Bypass::off, true}, {grey}, {grey}, {grey}, {danger, true},
         {danger, true}, true, grey, green, danger, grey, BypassSymbol::transformer, "穩壓"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Style st = style(c.state, danger);
        EXPECT_EQ(st.bypassPath, c.bypassPath);
        EXPECT_EQ(st.utilityFeed, c.feed);
        EXPECT_EQ(st.rectifierOutput, c.rectifier);
        EXPECT_EQ(st.inverterPath, c.inverter);
        EXPECT_EQ(st.batteryLink, c.battery);
        EXPECT_EQ(st.batteryDischarging, c.discharging);
        EXPECT_EQ(st.inputRing, c.inputRing);
        EXPECT_EQ(st.outputRing, c.outputRing);
        EXPECT_EQ(st.converterBoxes, c.boxes);
        EXPECT_EQ(st.bypassBoxOutline, c.bypassOutline);
        EXPECT_EQ(st.batteryRing, c.battery.color);
        EXPECT_EQ(st.bypassSymbol, c.symbol);
        EXPECT_EQ(st.bypassCaptionKey, c.caption);
        // The caption is translated for every caption key except the literal "Bypass".
        EXPECT_EQ(st.translateBypassCaption, std::string(c.caption) != "Bypass");
    }
}

TEST(PowerFlowStyle, FaultOverlayKeepsDotsBypassAndBattery)
{
    for (State state : {State{Mode::line, Bypass::off, false, true}, State{Mode::line, Bypass::boost, false, true},
                        State{Mode::battery, Bypass::off, true, true}}) {
        // Labels each case with bypass × 10 + mode so both enum values appear in the trace.
        SCOPED_TRACE(static_cast<int>(state.bypass) * 10 + static_cast<int>(state.mode));
        State healthy = state;
        healthy.fault = false;
        const Style f = style(state, danger);
        const Style h = style(healthy, danger);
        // A fault repaints the feed, rectifier and inverter in the danger colour but leaves their
        // dot flags as they were in the healthy state.
        for (const auto& [faulted, normal] : {std::pair{f.utilityFeed, h.utilityFeed},
                                              std::pair{f.rectifierOutput, h.rectifierOutput},
                                              std::pair{f.inverterPath, h.inverterPath}}) {
            EXPECT_EQ(faulted.color, danger);
            EXPECT_EQ(faulted.dots, normal.dots);
        }
        EXPECT_EQ(f.converterBoxes, danger);
        EXPECT_EQ(f.inputRing, danger);
        EXPECT_EQ(f.outputRing, danger);
        // The bypass path, its outline and the battery link and ring are untouched by the fault.
        EXPECT_EQ(f.bypassPath, h.bypassPath);
        EXPECT_EQ(f.bypassBoxOutline, h.bypassBoxOutline);
        EXPECT_EQ(f.batteryLink, h.batteryLink);
        EXPECT_EQ(f.batteryRing, h.batteryRing);
    }
}

TEST(PowerFlowGeometry, DesignBoxScaledAndCentred)
{
    // The design box is 520 × 360. A 729 × 280 area is limited by its height, giving a scale of
    // 280/360 ≈ 0.778, and the resulting width of about 404.4 is centred with (729 − 404.4)/2 ≈
    // 162.3 on the left.
    const DesignTransform t = designTransform({729, 280});
    EXPECT_NEAR(t.scale, 280.0 / 360, 1e-12);
    EXPECT_NEAR(t.ox, (729 - 520 * 280.0 / 360) / 2, 1e-9);  // about 162.3
    EXPECT_NEAR(t.oy, 0, 1e-12);
    EXPECT_EQ(t.map({260, 190}), QPointF(t.ox + 260 * t.scale, 190 * t.scale));

    const DesignTransform exact = designTransform({520, 360});
    EXPECT_EQ(exact.scale, 1);
    EXPECT_EQ(exact.map({110, 190}), QPointF(110, 190));

    // Narrower than 5.2 points or lower than 3.6 points: the minimum scale.
    EXPECT_EQ(designTransform({5, 300}).scale, minimumScale);
    EXPECT_EQ(designTransform({300, 3}).scale, minimumScale);
    EXPECT_EQ(designTransform({0, 0}).scale, minimumScale);
}

TEST(PowerFlowGeometry, DotsEvery16DesignUnitsFromThePhase)
{
    auto xs = [](const std::vector<QPointF>& dots) {
        std::vector<double> v;
        for (QPointF d : dots) {
            v.push_back(d.x());
        }
        return v;
    };
    // Scale 1, a 50-point segment: dots at 0, 16, 32, 48.
    EXPECT_EQ(xs(dotCentres({0, 0}, {50, 0}, 0, 1)), (std::vector<double>{0, 16, 32, 48}));
    // Phase 20 = 16 + 4: the dots have moved 4 points on.
    EXPECT_EQ(xs(dotCentres({0, 0}, {50, 0}, 20, 1)), (std::vector<double>{4, 20, 36}));
    // Scale 0.5: spacing 8 points, phase taken modulo the spacing.
    EXPECT_EQ(xs(dotCentres({0, 0}, {20, 0}, 10, 0.5)), (std::vector<double>{2, 10, 18}));
    // The direction of the segment is the direction of flow.
    const auto up = dotCentres({0, 100}, {0, 0}, 4, 1);
    ASSERT_FALSE(up.empty());
    // The first dot is measured from the start point: 4 points from (0, 100) towards (0, 0) is (0,
    // 96).
    EXPECT_EQ(up.front(), QPointF(0, 96));
    // Segments shorter than 1 point get none; a segment of exactly 1 gets one.
    EXPECT_TRUE(dotCentres({0, 0}, {0.9, 0}, 0, 1).empty());
    EXPECT_EQ(dotCentres({0, 0}, {1, 0}, 0, 1).size(), 1u);
}

TEST(PowerFlowGeometry, PhaseAdvancesAndRestarts)
{
    // Each tick adds 2.4 points to the phase.
    EXPECT_DOUBLE_EQ(advancePhase(0), 2.4);
    // 20 ticks a second: 48 points per second.
    double phase = 0;
    for (int i = 0; i < 20; ++i) {
        phase = advancePhase(phase);
    }
    EXPECT_NEAR(phase, 48, 1e-9);
    EXPECT_NEAR(advancePhase(9997), 9999.4, 1e-9);  // not past 10000 yet
    // 9998 + 2.4 = 10000.4 is past 10000, so the phase restarts at exactly 0, not 0.4.
    EXPECT_EQ(advancePhase(9998), 0);
    // About 208 s of ticks to get there.
    int ticks = 0;
    // The loop ends only because the restart gives exactly 0. Reaching it takes 10000/2.4 ≈ 4167
    // ticks, which at 0.05 s each is about 208.3 s.
    for (phase = 0.0;; ++ticks) {
        phase = advancePhase(phase);
        if (phase == 0) {
            break;
        }
    }
    EXPECT_NEAR(ticks * 0.05, 208, 0.5);
}

}  // namespace
}  // namespace orvane::app::flow
