/*
 * Turns a UPS status into a diagram state, turns that state into colours and symbols, and supplies
 * the layout and dot-animation arithmetic the painter uses. decide picks the mode from status
 * flags and consults bypassRegulation only while a bypass is active in line mode. style starts
 * from an all-grey default, colours paths for the mode, and applies the fault override last.
 * designTransform, advancePhase and dotCentres are standalone pure functions.
 */
#include "drawing/PowerFlowModel.h"

#include "drawing/Theme.h"

#include <algorithm>
#include <cmath>

namespace orvane::app::flow {

Bypass bypassRegulation(std::optional<double> inputVoltage, std::optional<double> outputVoltage)
{
    if (!inputVoltage || !outputVoltage) {
        return Bypass::passThrough;
    }
    // For example, output 230 V gives a band of 4.6 V, so input 224 V (diff 6) is boost. Output
    // 100 V gives 2 V, which is raised to the 3 V floor.
    const double band = std::max(0.02 * *outputVoltage, 3.0);
    const double diff = *outputVoltage - *inputVoltage;
    if (diff > band) {
        return Bypass::boost;
    }
    if (diff < -band) {
        return Bypass::buck;
    }
    return Bypass::passThrough;
}

State decide(const std::optional<protocol::UpsStatus>& status)
{
    State s;
    // With no status, the default idle state with no fault is returned.
    if (!status) {
        return s;
    }
    s.fault = status->upsFailed;
    // A self-test and an immediate utility failure both mean battery mode, and only the latter
    // raises the alarm. The fault flag is already set, and bypass stays off.
    if (status->testInProgress || status->utilityFailImmediate) {
        s.mode = Mode::battery;
        s.onBatteryAlarm = status->utilityFailImmediate;
        return s;
    }
    s.mode = Mode::line;
    s.bypass = status->bypassActive ? bypassRegulation(status->inputVoltage, status->outputVoltage) : Bypass::off;
    return s;
}

Style style(const State& state, const QColor& danger)
{
    const QColor grey = Theme::flowInactive;
    const QColor green = Theme::flowGreen;
    const QColor amber = Theme::flowAmber;

    Style st;
    st.bypassPath = {grey, false};
    st.utilityFeed = {grey, false};
    st.rectifierOutput = {grey, false};
    st.inverterPath = {grey, false};
    st.batteryLink = {grey, false};
    st.inputRing = grey;
    st.outputRing = grey;
    st.converterBoxes = grey;
    st.bypassBoxOutline = grey;
    st.bypassSymbol = BypassSymbol::transformer;
    st.bypassCaptionKey = "穩壓";

    switch (state.mode) {
    case Mode::idle:
        break;
    case Mode::line:
        st.inputRing = green;
        st.outputRing = green;
        st.batteryLink = {green, true};
        // Without a bypass, the whole rectifier-to-inverter chain is green with moving dots.
        if (state.bypass == Bypass::off) {
            st.utilityFeed = {green, true};
            st.rectifierOutput = {green, true};
            st.inverterPath = {green, true};
            st.converterBoxes = green;
        } else {
            const QColor bypassColor = state.bypass == Bypass::passThrough ? green : amber;
            st.bypassPath = {bypassColor, true};
            st.bypassBoxOutline = bypassColor;
            // The utility feed stays green but without dots while the bypass path carries power.
            st.utilityFeed = {green, false};
            st.rectifierOutput = {green, true};
            if (state.bypass == Bypass::passThrough) {
                st.bypassSymbol = BypassSymbol::straightLine;
                st.bypassCaptionKey = "Bypass";
                st.translateBypassCaption = false;
            } else {
                st.bypassCaptionKey = state.bypass == Bypass::boost ? "升壓" : "降壓";
            }
        }
        break;
    case Mode::battery: {
        const QColor x = state.onBatteryAlarm ? danger : amber;
        st.inverterPath = {x, true};
        st.batteryLink = {x, true};
        st.batteryDischarging = true;
        st.outputRing = green;
        st.converterBoxes = x;
        break;
    }
    }

    // A fault recolours the main chain and rings in any non-idle mode. The bypass path and the
    // battery link keep their colours.
    if (state.mode != Mode::idle && state.fault) {
        st.utilityFeed.color = danger;
        st.rectifierOutput.color = danger;
        st.inverterPath.color = danger;
        st.converterBoxes = danger;
        st.inputRing = danger;
        st.outputRing = danger;
    }
    // Copied after the fault override, so the battery ring always matches the battery link.
    st.batteryRing = st.batteryLink.color;
    return st;
}

DesignTransform designTransform(QSizeF canvas)
{
    // For example, a 1040 x 360 canvas gives scale min(2, 1) = 1, ox = 260 and oy = 0. The 0.01
    // floor keeps the scale positive for an empty canvas.
    const double s = std::max(std::min(canvas.width() / designWidth, canvas.height() / designHeight), minimumScale);
    return {s, (canvas.width() - designWidth * s) / 2, (canvas.height() - designHeight * s) / 2};
}

double advancePhase(double phase)
{
    phase += phaseStep;
    // Wrapping keeps the phase bounded. The dot offset jumps once, when fmod of the phase changes
    // at the wrap.
    return phase > 10000 ? 0 : phase;
}

std::vector<QPointF> dotCentres(QPointF p, QPointF q, double phase, double scale)
{
    std::vector<QPointF> dots;
    const QPointF d = q - p;
    const double length = std::hypot(d.x(), d.y());
    const double spacing = 16 * scale;
    // !(spacing > 0) also rejects a NaN scale.
    if (length < 1 || !(spacing > 0)) {
        return dots;
    }
    // fmod keeps the sign of a negative phase, so the offset is shifted into [0, spacing). For
    // example, scale 1, phase 40 and a 50-point segment give o = 8 and dots at 8, 24 and 40.
    double o = std::fmod(phase, spacing);
    if (o < 0) {
        o += spacing;
    }
    for (; o < length; o += spacing) {
        dots.push_back(p + d * (o / length));
    }
    return dots;
}

}  // namespace orvane::app::flow
