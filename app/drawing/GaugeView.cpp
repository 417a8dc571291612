/*
 * Paints a dial gauge widget: the title, a grey track arc, an accent-coloured progress arc with a
 * knob at its end, major ticks with labels, and in the middle the value, the unit and an optional
 * subtitle. All numbers and decisions come from the gauge namespace. The widget keeps the config,
 * the optional value, the forced-alert flag and animatedFraction_, which is the fraction actually
 * drawn. A VisibleTimer calls stepAnimation every 30 ms to move animatedFraction_ towards
 * targetFraction, repainting only when it changes, while showEvent snaps it to the target. Setting
 * the config or the value also refreshes the accessible name and description.
 */
#include "drawing/GaugeView.h"

#include "drawing/Theme.h"
#include "drawing/VisibleTimer.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <chrono>

namespace orvane::app {

namespace {

constexpr std::chrono::milliseconds gaugeFramePeriod{30};

QPen arcPen(const QColor& color)
{
    // A 6-wide pen with round caps gives both arcs rounded ends; the miter joins keep the short
    // polyline segments looking like one smooth curve.
    QPen pen(color, 6, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    return pen;
}

void drawPolyline(QPainter& p, const std::vector<QPointF>& points)
{
    p.drawPolyline(points.data(), static_cast<int>(points.size()));
}

}  // namespace

GaugeView::GaugeView(QWidget* parent) : GaugeView(Config{}, parent) {}

GaugeView::GaugeView(Config config, QWidget* parent)
    : QWidget(parent), config_(std::move(config)), timer_(new VisibleTimer(this, gaugeFramePeriod, [this] {
          stepAnimation();
      }))
{
    updateAccessibility();
}

void GaugeView::setConfig(Config config)
{
    config_ = std::move(config);
    updateAccessibility();
    update();
}

void GaugeView::setForceAlert(bool forceAlert)
{
    // A repaint is requested only on a real change.
    if (forceAlert_ != forceAlert) {
        forceAlert_ = forceAlert;
        update();
    }
}

void GaugeView::setValue(std::optional<double> value)
{
    // The needle is not moved here; the timer eases animatedFraction_ towards the new target,
    // while the text shows the new value at once.
    value_ = value;
    updateAccessibility();
    update();
}

double GaugeView::targetFraction() const
{
    return gauge::targetFraction(value_, config_.minimum, config_.maximum);
}

QColor GaugeView::currentAccentColor() const
{
    return gauge::currentAccentColor(value_, forceAlert_, config_.zones, Theme::dangerColor());
}

QString GaugeView::valueText() const
{
    if (!value_) {
        return QStringLiteral("--");
    }
    return gauge::formatValue(config_.valueFormat, *value_);
}

void GaugeView::stepAnimation()
{
    const double next = gauge::stepAnimation(animatedFraction_, targetFraction());
    // The exact comparison works because gauge::stepAnimation returns the target itself once
    // close, so at rest next equals current and no repaint follows.
    if (next != animatedFraction_) {
        animatedFraction_ = next;
        update();
    }
}

bool GaugeView::isAnimating() const
{
    // This reports whether the timer is running, not whether the needle is still moving.
    return timer_->isRunning();
}

void GaugeView::showEvent(QShowEvent* event)
{
    // Each display starts with the needle on the value: no sweep from 0, and
    // no sweep from a value that went stale while the gauge was not seen.
    animatedFraction_ = targetFraction();
    QWidget::showEvent(event);
}

void GaugeView::updateAccessibility()
{
    setAccessibleName(config_.title);
    setAccessibleDescription(valueText());
}

void GaugeView::paintEvent(QPaintEvent*)
{
    const gauge::Geometry g = gauge::geometry(size());
    // On a canvas too small for a positive radius, nothing is painted, not even the title.
    if (!g.drawable()) {
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    p.setFont(Theme::font(*this, 10.5));
    p.setPen(Theme::gaugeTitleText);
    p.drawText(QRectF(0, 12, width(), height()), Qt::AlignHCenter | Qt::AlignTop, config_.title);

    drawProgressArc(p, g);
    drawTicks(p, g);
    drawCenterValue(p, g);
}

void GaugeView::drawProgressArc(QPainter& p, const gauge::Geometry& g) const
{
    const double radius = g.radius - 2;
    p.save();
    p.setBrush(Qt::NoBrush);
    p.setPen(arcPen(Theme::gaugeTrack));
    // Fraction 1 draws the whole 270° track behind the progress arc.
    drawPolyline(p, gauge::progressPolyline(g.centre, radius, 1.0));

    // The accent arc and knob are skipped when the scale is unusable or the needle rests at 0.
    if (config_.minimum < config_.maximum && animatedFraction_ > 0) {
        const QColor accent = currentAccentColor();
        p.setPen(arcPen(accent));
        drawPolyline(p, gauge::progressPolyline(g.centre, radius, animatedFraction_));

        const QPointF end =
            gauge::pointAt(g.centre, radius, gauge::startAngle + animatedFraction_ * gauge::arcDegrees);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::white);
        // The knob is a white disc with an accent ring drawn over it at the arc's end.
        p.drawEllipse(end, 6.0, 6.0);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(accent, 2.4));
        p.drawEllipse(end, 5.5, 5.5);
    }
    p.restore();
}

void GaugeView::drawTicks(QPainter& p, const gauge::Geometry& g) const
{
    const std::vector<double> ticks = gauge::tickValues(config_.minimum, config_.maximum, config_.majorTickInterval);
    if (ticks.empty()) {
        return;
    }
    p.save();
    p.setFont(Theme::font(*this, 9));
    for (double v : ticks) {
        const double angle = gauge::angleForValue(v, config_.minimum, config_.maximum);
        p.setPen(QPen(Theme::gaugeTickText, 1.2));
        // The tick mark runs from R - 16 to R - 10, inside the arc, and its label is centred at R
        // - 27 in a 100 × 40 box.
        p.drawLine(gauge::pointAt(g.centre, g.radius - 16, angle), gauge::pointAt(g.centre, g.radius - 10, angle));
        const QPointF c = gauge::pointAt(g.centre, g.radius - 27, angle);
        p.drawText(QRectF(c.x() - 50, c.y() - 20, 100, 40), Qt::AlignCenter, QString::asprintf("%.0f", v));
    }
    p.restore();
}

void GaugeView::drawCenterValue(QPainter& p, const gauge::Geometry& g) const
{
    // The label height is measured with the same 9-point font that drawTicks uses, so valueTop
    // clears the end tick labels.
    const double top = gauge::valueTop(g, QFontMetricsF(Theme::font(*this, 9), this).height());
    const double w = width();
    p.save();
    p.setFont(Theme::font(*this, 23.5));
    p.setPen(Theme::gaugeValueText);
    // The box is 2w wide and centred on the gauge's centre, so a wide value stays centred instead
    // of being cut off by its box.
    p.drawText(QRectF(g.centre.x() - w, top, 2 * w, 100), Qt::AlignHCenter | Qt::AlignTop, valueText());

    p.setFont(Theme::font(*this, 10));
    p.setPen(Theme::gaugeUnitText);
    // The unit sits 27 below the top of the value, and the subtitle another 13 below that.
    p.drawText(QRectF(g.centre.x() - w, top + 27, 2 * w, 100), Qt::AlignHCenter | Qt::AlignTop, config_.unit);

    if (!config_.subtitle.isEmpty()) {
        p.setFont(Theme::font(*this, 9));
        p.setPen(Theme::gaugeSubtitleText);
        p.drawText(QRectF(g.centre.x() - w, top + 27 + 13, 2 * w, 100), Qt::AlignHCenter | Qt::AlignTop,
                   config_.subtitle);
    }
    p.restore();
}

}  // namespace orvane::app
