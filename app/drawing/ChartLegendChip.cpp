/*
 * Paints a legend chip for one chart series: a tinted, outlined rounded shape with a coloured dot
 * and the label, and a grey fill, outline and text while the series is hidden. A click is
 * forwarded as toggleRequested; the chip never changes seriesVisible_ itself, so its look changes
 * only when the owner calls setSeriesVisible. sizeHint and paintEvent use the same inset, dot and
 * gap constants and labelFont, so the hinted size fits what is painted.
 */
#include "drawing/ChartLegendChip.h"

#include "drawing/Theme.h"


#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace orvane::app {

namespace {

// These are the padding around the content, the dot's diameter and the space between the dot and
// the label.
constexpr double insetX = 10;
constexpr double insetY = 6;
constexpr double dotSize = 9;
constexpr double gap = 6;

}  // namespace

ChartLegendChip::ChartLegendChip(QString label, QColor color, bool seriesVisible, QWidget* parent)
    : QAbstractButton(parent), label_(std::move(label)), color_(std::move(color)), seriesVisible_(seriesVisible)
{
    setCursor(Qt::PointingHandCursor);
    setText(label_);
    connect(this, &QAbstractButton::clicked, this, &ChartLegendChip::toggleRequested);
}

void ChartLegendChip::setLabel(QString label)
{
    label_ = std::move(label);
    setText(label_);
    // A new label changes the width from sizeHint, so the layout must ask again; setColor only
    // repaints because the size stays the same.
    updateGeometry();
    update();
}

void ChartLegendChip::setColor(QColor color)
{
    color_ = std::move(color);
    update();
}

void ChartLegendChip::setSeriesVisible(bool visible)
{
    seriesVisible_ = visible;
    update();
}

QFont ChartLegendChip::labelFont() const
{
    return Theme::font(*this, 11.5);
}

QSize ChartLegendChip::sizeHint() const
{
    const QFontMetricsF metrics(labelFont(), this);
    const double w = insetX + dotSize + gap + metrics.horizontalAdvance(label_) + insetX;
    // The height takes the taller of the dot and one text line.
    const double h = insetY + std::max(dotSize, metrics.height()) + insetY;
    return {static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h))};
}

void ChartLegendChip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 0.7 inset is half the 1.4 outline pen, so the stroke is not clipped at the widget's
    // edges.
    const QRectF shape = QRectF(rect()).adjusted(0.7, 0.7, -0.7, -0.7);

    QColor fill = color_;
    // The series colour at 11 % opacity forms the visible fill; hidden series use the theme's grey
    // fill instead.
    fill.setAlphaF(0.11f);
    p.setPen(Qt::NoPen);
    p.setBrush(seriesVisible_ ? fill : Theme::legendHiddenFill);
    p.drawRoundedRect(shape, 6, 6);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(seriesVisible_ ? color_ : Theme::legendHiddenLine, 1.4));
    p.drawRoundedRect(shape, 6, 6);

    const double cy = height() / 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    // The dot keeps the series colour even when the series is hidden.
    p.drawEllipse(QRectF(insetX, cy - dotSize / 2, dotSize, dotSize));

    p.setFont(labelFont());
    p.setPen(seriesVisible_ ? Theme::legendText : Theme::legendHiddenText);
    // The text box extends past the widget's right edge, and painting clips it at the widget's
    // bounds.
    p.drawText(QRectF(insetX + dotSize + gap, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter, label_);
}

}  // namespace orvane::app
