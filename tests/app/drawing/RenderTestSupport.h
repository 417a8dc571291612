#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace orvane::app::testing {

// The danger red of gauges' zones and of the power flow's failed lines.
inline const QColor red(221, 0, 14);

// The widget drawn offscreen at its current size.
inline QImage render(QWidget& widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Whether the pixel at `at` (rounded down) is `expected` within a small
// tolerance per channel, for antialiasing.
inline ::testing::AssertionResult pixelIs(const QImage& image, QPointF at, const QColor& expected, int tolerance = 12)
{
    const QPoint p(static_cast<int>(std::floor(at.x())), static_cast<int>(std::floor(at.y())));
    if (!image.rect().contains(p)) {
        return ::testing::AssertionFailure() << "pixel (" << p.x() << ", " << p.y() << ") outside the image";
    }
    const QColor actual = image.pixelColor(p);
    if (std::abs(actual.red() - expected.red()) <= tolerance &&
        std::abs(actual.green() - expected.green()) <= tolerance &&
        std::abs(actual.blue() - expected.blue()) <= tolerance) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "pixel (" << p.x() << ", " << p.y() << ") is rgb(" << actual.red() << ", "
                                         << actual.green() << ", " << actual.blue() << "), expected rgb("
                                         << expected.red() << ", " << expected.green() << ", " << expected.blue()
                                         << ")";
}

// Saves a render for a person to look at when ORVANE_SAVE_RENDERS names a folder.
inline void saveRender(const QImage& image, const char* name)
{
    if (const char* dir = std::getenv("ORVANE_SAVE_RENDERS")) {
        image.save(QString::fromUtf8(dir) + QLatin1Char('/') + QString::fromUtf8(name) + QStringLiteral(".png"));
    }
}

}  // namespace orvane::app::testing
