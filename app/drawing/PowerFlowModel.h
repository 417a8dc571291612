#pragma once

#include "protocol/UpsStatus.h"

#include <QColor>
#include <QPointF>
#include <QSizeF>

#include <optional>
#include <string>
#include <vector>

// What the power-flow diagram shows for a status, and where its dots are,
// kept apart from the painting.
namespace orvane::app::flow {

enum class Mode { idle, line, battery };
enum class Bypass { off, passThrough, boost, buck };

struct State {
    Mode mode = Mode::idle;
    Bypass bypass = Bypass::off;  // only in line mode
    bool onBatteryAlarm = false;  // battery mode because the utility failed (not only a self-test)
    bool fault = false;           // the UPS reports a fault
    bool operator==(const State&) const = default;
};

// The regulation of an active bypass from the voltages: boost when the
// output is above the input by more than max(2 % of the output, 3 V), buck
// when below by more, otherwise (and when a voltage is missing) pass-through.
Bypass bypassRegulation(std::optional<double> inputVoltage, std::optional<double> outputVoltage);

State decide(const std::optional<protocol::UpsStatus>& status);

struct PathStyle {
    QColor color;
    bool dots = false;
    bool operator==(const PathStyle&) const = default;
};

enum class BypassSymbol { transformer, straightLine };

// Colours of every path and node for a state.
struct Style {
    PathStyle bypassPath;
    PathStyle utilityFeed;
    PathStyle rectifierOutput;
    PathStyle inverterPath;
    PathStyle batteryLink;
    bool batteryDischarging = false;  // battery link drawn upwards
    QColor inputRing;
    QColor outputRing;
    QColor converterBoxes;
    QColor bypassBoxOutline;
    QColor batteryRing;
    BypassSymbol bypassSymbol = BypassSymbol::transformer;
    std::string bypassCaptionKey;  // a translation key, except the literal "Bypass"
    bool translateBypassCaption = true;
};

Style style(const State& state, const QColor& danger);

// Scale and offset that centre the 520 x 360 design box in a canvas.
struct DesignTransform {
    double scale = 1;
    double ox = 0;
    double oy = 0;
    QPointF map(QPointF design) const { return {ox + scale * design.x(), oy + scale * design.y()}; }
    double length(double design) const { return scale * design; }
};

inline constexpr double designWidth = 520;
inline constexpr double designHeight = 360;
inline constexpr double minimumScale = 0.01;

DesignTransform designTransform(QSizeF canvas);

// Distance travelled per animation tick (0.05 s) in canvas points: 48 points per second.
inline constexpr double phaseStep = 2.4;
// The phase after one tick; it restarts at 0 once past 10000.
double advancePhase(double phase);

// Centres of the dots on a segment from p to q (canvas points): every 16
// design units, starting `phase` mod the spacing from p; none on segments
// shorter than 1 point.
std::vector<QPointF> dotCentres(QPointF p, QPointF q, double phase, double scale);

}  // namespace orvane::app::flow
