#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>

namespace orvane::app {

// The running edition's pictures, which the build puts among the
// application's resources (orvane_edition_files).

// The icon of the window, the tray and the desktop entry.
QIcon editionIcon();

// The wordmark as large as fits `box` (aspect ratio kept), drawn for
// `devicePixelRatio`; null when the edition has no wordmark picture. Looked
// up by the edition's wordmark name: SVG, then PNG, then JPEG; first among
// the resources, then in the "Resources" folder beside the program.
QPixmap wordmarkPixmap(QSize box, qreal devicePixelRatio);

}  // namespace orvane::app
