#pragma once

#include <QColor>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <optional>
#include <vector>

// Decisions and geometry of the dial gauge, kept apart from the painting.
// Angles are degrees clockwise from the positive x axis (y grows downwards).
namespace orvane::app {

// A coloured band of a gauge, bounds in the gauge's unit.
struct GaugeZone {
    double from = 0;
    double to = 0;
    QColor color;
    bool operator==(const GaugeZone&) const = default;
};

namespace gauge {

inline constexpr double startAngle = 135;
inline constexpr double arcDegrees = 270;

// Needle position 0...1 for a value; 0 without a value or a usable scale.
double targetFraction(std::optional<double> value, double minimum, double maximum);

// One animation tick: 18 % of the remaining distance, or the target itself
// once closer than 0.001.
double stepAnimation(double current, double target);

// The colour of the value: track grey without a value, danger when forced,
// else the first zone containing the value (bounds inclusive), else the
// default accent.
QColor currentAccentColor(std::optional<double> value, bool forceAlert, const std::vector<GaugeZone>& zones,
                          const QColor& danger);

struct Geometry {
    double radius = 0;  // R; nothing is drawn when it is not positive
    QPointF centre;
    bool drawable() const { return radius > 0; }
};
Geometry geometry(QSizeF canvas);

// The top of the value text: 0.38 R below the centre, or lower when the
// labels of the two end ticks (at radius R - 27, `tickLabelHeight` high)
// reach further down, so that a wide value never runs over them.
double valueTop(const Geometry& g, double tickLabelHeight);

// The point at `angle` on the circle of `radius` around `centre`.
QPointF pointAt(QPointF centre, double radius, double angleDegrees);

// Points of the progress polyline for a fraction (n + 1 points, n = ceil(sweep / 6), at least 1).
std::vector<QPointF> progressPolyline(QPointF centre, double radius, double fraction);

// The value as a gauge shows it, with a printf-style `format` holding one
// floating-point conversion (for example "%.1f"); any other format is
// refused in favour of "%.1f" rather than handed to printf.
QString formatValue(const QString& format, double value);

// Tick values from the minimum in steps of the interval up to the maximum
// (with a small tolerance); none without a usable scale or interval.
std::vector<double> tickValues(double minimum, double maximum, double interval);
double angleForValue(double value, double minimum, double maximum);

}  // namespace gauge
}  // namespace orvane::app
