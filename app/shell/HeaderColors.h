#pragma once

#include <QColor>

namespace orvane::app::HeaderColors {

// The header band's own colours (sRGB); the edition's accent and danger
// colours come from the edition.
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

}  // namespace orvane::app::HeaderColors
