/*
 * Holds the dial gauge's calculations: the needle fraction for a value, easing the shown fraction
 * towards it, the accent colour, and the circle geometry with points along the 270° arc that
 * starts at 135°. It also checks a printf-style format before handing it to QString::asprintf, and
 * lists the major tick values. The functions keep no state; GaugeView calls them on each paint and
 * animation tick.
 */
#include "drawing/GaugeModel.h"

#include "drawing/Theme.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvane::app::gauge {

double targetFraction(std::optional<double> value, double minimum, double maximum)
{
    // The negated comparison also refuses a NaN bound; with scale 0...200, the value 50 gives 0.25
    // and 250 is clamped to 1.
    if (!value || !(minimum < maximum) || std::isnan(*value)) {
        return 0;
    }
    return (std::clamp(*value, minimum, maximum) - minimum) / (maximum - minimum);
}

double stepAnimation(double current, double target)
{
    const double d = target - current;
    // Snapping to the target makes the steps settle exactly, so the caller can stop repainting;
    // from 0 towards 1 the steps go 0.18, 0.3276 and so on.
    if (std::abs(d) < 0.001) {
        return target;
    }
    return current + 0.18 * d;
}

QColor currentAccentColor(std::optional<double> value, bool forceAlert, const std::vector<GaugeZone>& zones,
                          const QColor& danger)
{
    if (!value) {
        return Theme::gaugeTrack;
    }
    if (forceAlert) {
        return danger;
    }
    // With overlapping zones, the first one in the list wins.
    for (const GaugeZone& z : zones) {
        if (z.from <= *value && *value <= z.to) {
            return z.color;
        }
    }
    return Theme::gaugeDefaultAccent;
}

Geometry geometry(QSizeF canvas)
{
    // A 300 × 200 canvas gives radius 100 - 34 = 66 and centre (150, 112); the centre sits 12
    // lower to leave room for the title.
    return {std::min(canvas.width(), canvas.height()) * 0.5 - 34,
            QPointF(canvas.width() / 2, canvas.height() / 2 + 12)};
}

double valueTop(const Geometry& g, double tickLabelHeight)
{
    // The start tick at 135° and the end tick at 45° share the same y, so one label position
    // stands for both.
    const double endLabelBottom = pointAt(g.centre, g.radius - 27, startAngle).y() + tickLabelHeight / 2;
    return std::max(g.centre.y() + 0.38 * g.radius, endLabelBottom + 2);
}

QPointF pointAt(QPointF centre, double radius, double angleDegrees)
{
    const double a = angleDegrees * std::numbers::pi / 180;
    // Because y grows downwards, a positive sine points down, and 135° lies to the lower left of
    // the centre.
    return {centre.x() + radius * std::cos(a), centre.y() + radius * std::sin(a)};
}

std::vector<QPointF> progressPolyline(QPointF centre, double radius, double fraction)
{
    const double sweep = fraction * arcDegrees;
    // Each segment spans at most 6°, so the full arc has 45 segments and 46 points; fraction 0
    // still yields two identical points.
    const int n = std::max(1, static_cast<int>(std::ceil(sweep / 6)));
    std::vector<QPointF> points;
    points.reserve(n + 1);
    for (int k = 0; k <= n; ++k) {
        points.push_back(pointAt(centre, radius, startAngle + sweep * k / n));
    }
    return points;
}

namespace {

// Exactly one conversion of a double ("%[flags][width][.precision]f|e|g|a",
// any case) besides literal text and "%%".
bool isSingleDoubleFormat(const QString& format)
{
    int conversions = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format[i] != u'%') {
            continue;
        }
        // After "%%" the loop's own increment skips the second "%"; a lone "%" at the end fails
        // the final check.
        if (++i < format.size() && format[i] == u'%') {
            continue;
        }
        while (i < format.size() && QStringView(u"-+ #0").contains(format[i])) {
            ++i;
        }
        while (i < format.size() && format[i].isDigit()) {
            ++i;
        }
        if (i < format.size() && format[i] == u'.') {
            ++i;
            while (i < format.size() && format[i].isDigit()) {
                ++i;
            }
        }
        // A length modifier such as "%lf", or any non-floating conversion, ends the check as
        // refused.
        if (i >= format.size() || !QStringView(u"fFeEgGaA").contains(format[i])) {
            return false;
        }
        ++conversions;
    }
    return conversions == 1;
}

}  // namespace

QString formatValue(const QString& format, double value)
{
    const QString checked = isSingleDoubleFormat(format) ? format : QStringLiteral("%.1f");
    // asprintf takes a C string, so the checked format is passed as UTF-8.
    return QString::asprintf(checked.toUtf8().constData(), value);
}

std::vector<double> tickValues(double minimum, double maximum, double interval)
{
    std::vector<double> values;
    if (!(minimum < maximum) || !(interval > 0)) {
        return values;
    }
    // Counted rather than accumulated so that rounding cannot add or lose a tick.
    for (int i = 0;; ++i) {
        // For 0...100 in steps of 25 this gives 0, 25, 50, 75, 100; the 0.0001 tolerance keeps the
        // maximum when steps such as 0.1 overshoot it through rounding.
        const double v = minimum + interval * i;
        if (v > maximum + 0.0001) {
            break;
        }
        values.push_back(v);
    }
    return values;
}

double angleForValue(double value, double minimum, double maximum)
{
    // The minimum maps to 135° and the maximum to 405°, the same direction as 45°; the caller must
    // ensure minimum < maximum.
    return startAngle + (value - minimum) / (maximum - minimum) * arcDegrees;
}

}  // namespace orvane::app::gauge
