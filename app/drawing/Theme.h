#pragma once

#include "brand/AppBrand.h"

#include <QColor>
#include <QFont>

class QPaintDevice;

namespace orvane::app {

// Colours and text sizes shared by the pages and drawings. Colours are sRGB;
// sizes are in points (logical pixels).
namespace Theme {

QColor fromRgb(const brand::RgbColor& c);
// The running edition's highlight and danger colours.
QColor accentColor();
QColor dangerColor();

inline const QColor successGreen{27, 138, 75};

// Current status page.
inline const QColor statusBlue{10, 132, 255};
inline const QColor statusGray{142, 142, 147};
inline const QColor zoneGreen{27, 138, 75};
inline const QColor zoneAmber{226, 163, 61};

// Dial gauge.
inline const QColor gaugeTrack{232, 232, 236};
inline const QColor gaugeTickText{190, 190, 194};
inline const QColor gaugeTitleText{142, 142, 147};
inline const QColor gaugeValueText{28, 28, 30};
inline const QColor gaugeUnitText{142, 142, 147};
inline const QColor gaugeSubtitleText{174, 174, 178};
inline const QColor gaugeDefaultAccent{10, 132, 255};

// Power-flow diagram.
inline const QColor flowGreen{27, 138, 75};
inline const QColor flowAmber{226, 163, 61};
inline const QColor flowInactive{209, 209, 214};
inline const QColor flowCardBg{255, 255, 255};
inline const QColor flowTextPrimary{28, 28, 30};
inline const QColor flowTextMuted{0, 0, 0};

// Charts.
inline const QColor chartAxis{150, 150, 150};
inline const QColor chartGrid{232, 232, 232};
inline const QColor chartText{100, 100, 100};
inline const QColor chartTitle{28, 28, 30};
inline const QColor chartHoverBg{255, 255, 255, 240};  // white at 0.941
inline const QColor chartHoverLine{180, 180, 180};

// The system font at `size` logical pixels on `device` (the drawings give
// their sizes in points of the canvas, not typographic points).
QFont font(const QPaintDevice& device, double size, QFont::Weight weight = QFont::Normal);

}  // namespace Theme
}  // namespace orvane::app
