#pragma once

#include "brand/AppBrand.h"

#include <QColor>
#include <QFont>
#include <QString>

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
inline const QColor failureRed{221, 0, 14};

// Surfaces, lines and text shared by the pages.
inline const QColor white{255, 255, 255};           // cards, fields, text on a coloured fill
inline const QColor textPrimary{28, 28, 30};
inline const QColor textMuted{142, 142, 147};
inline const QColor cardLine{235, 235, 235};        // a page card's hairline border
inline const QColor cardFill{235, 235, 235};        // a settings card's fill
inline const QColor chartFrameLine{220, 220, 224};  // the history page's chart frames
inline const QColor fieldLine{200, 200, 204};       // text fields and segmented buttons
inline const QColor segmentFill{244, 244, 246};     // an unselected segment
inline const QColor logFill{250, 250, 250};         // the main window's event log
inline const QColor logLine{230, 230, 230};
inline const QColor calendarLine{225, 225, 228};    // a calendar day's outline
inline const QColor scrim{0, 0, 0, 89};             // behind the shutdown warning: black at 0.35
inline const QColor cardShadow{0, 0, 0, 64};

// The main window's header band; the edition's accent and danger colours
// come from the edition.
namespace header {
inline const QColor colorGreen{27, 138, 75};
inline const QColor colorAmber{226, 163, 61};
inline const QColor colorGray{209, 209, 214};
inline const QColor colorSecondaryButton{58, 58, 60};
inline const QColor colorHeroBgNeutral{244, 244, 246};
inline const QColor colorHeroBgGreen{230, 247, 237};
inline const QColor colorHeroBgAmber{253, 243, 225};
inline const QColor colorHeroBgRed{252, 231, 232};
inline const QColor colorSidebarText{28, 28, 30};
inline const QColor colorMessageText{168, 0, 10};
inline const QColor colorDivider{229, 229, 234};
// White at 0.961, the sidebar's and the pages' background.
inline const QColor colorPageBackground{245, 245, 245};
}  // namespace header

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
inline const QColor chartBackground{255, 255, 255};
// The history chart's series.
inline const QColor seriesInput{10, 132, 255};
inline const QColor seriesLoad{226, 163, 61};
inline const QColor seriesCharge{27, 138, 75};
// A legend chip: its fill and outline when the series is hidden, its text
// shown and hidden.
inline const QColor legendHiddenFill{237, 237, 237};
inline const QColor legendHiddenLine{204, 204, 204};
inline const QColor legendText{38, 38, 38};
inline const QColor legendHiddenText{140, 140, 140};

// A colour as a style sheet writes it (with its alpha when not opaque).
QString css(const QColor& color);

// The system font at `size` logical pixels on `device` (the drawings give
// their sizes in points of the canvas, not typographic points).
QFont font(const QPaintDevice& device, double size, QFont::Weight weight = QFont::Normal);

}  // namespace Theme
}  // namespace orvane::app
