/*
 * Bridges the brand colours and Qt: converts brand RGB to QColor, writes QColor as a CSS colour,
 * and builds fonts whose size is given in canvas pixels.
 */
#include "drawing/Theme.h"

#include <QGuiApplication>
#include <QPaintDevice>

#include <algorithm>
#include <cmath>

namespace orvane::app {

QColor Theme::fromRgb(const brand::RgbColor& c)
{
    return QColor::fromRgbF(static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b));
}

QColor Theme::accentColor()
{
    return fromRgb(brand::AppBrand::current().accentColor());
}

QColor Theme::dangerColor()
{
    return fromRgb(brand::AppBrand::current().dangerColor());
}

QString Theme::css(const QColor& color)
{
    // Opaque colours use rgb(); others use rgba() with the alpha as a fraction to three digits, so
    // alpha 128 becomes 0.502.
    if (color.alpha() == 255) {
        return QStringLiteral("rgb(%1,%2,%3)").arg(color.red()).arg(color.green()).arg(color.blue());
    }
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF(), 'g', 3));
}

QFont Theme::font(const QPaintDevice& device, double size, QFont::Weight weight)
{
    QFont f = QGuiApplication::font();
    // Point sizes are converted with the device's logical resolution, so a
    // size in canvas pixels maps back to points through it.
    const int dpi = device.logicalDpiY() > 0 ? device.logicalDpiY() : 96;
    // 11 px at 96 dpi gives 8.25 pt; sizes below 0.1 are raised to 0.1, and a non-positive dpi
    // falls back to 96.
    f.setPointSizeF(std::max(size, 0.1) * 72.0 / dpi);
    f.setWeight(weight);
    return f;
}

}  // namespace orvane::app
