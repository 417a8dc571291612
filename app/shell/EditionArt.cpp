/*
 * Loads the running edition's icon and wordmark. The icon comes from a resource path built from
 * the build's program name. The wordmark is searched by format, then by place, and is rendered or
 * scaled to fit the caller's box at the caller's pixel ratio.
 */
#include "shell/EditionArt.h"

#include "brand/AppBrand.h"
#include "brand/BuildInfo.h"
#include "shell/ShellStyle.h"

#include <QCoreApplication>
#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

namespace orvane::app {

QIcon editionIcon() { return QIcon(":/icons/" + qs(brand::buildInfo().programName) + ".svg"); }

QPixmap wordmarkPixmap(QSize box, qreal devicePixelRatio)
{
    const QString name = qs(brand::AppBrand::current().wordmarkResourceName());
    // Format is the outer loop, so an SVG in the Resources folder wins over a PNG among the
    // resources.
    for (const char* ext : {"svg", "png", "jpeg"}) {
        const QString file = name + "." + ext;
        for (const QString& path : {":/wordmarks/" + file, QCoreApplication::applicationDirPath() + "/Resources/" + file}) {
            if (!QFile::exists(path)) {
                continue;
            }
            if (QLatin1String(ext) == QLatin1String("svg")) {
                // Drawn at the size it is shown, so it stays sharp.
                QSvgRenderer svg(path);
                if (!svg.isValid()) {
                    // A file that exists but does not parse moves the search on to the next place,
                    // then to the next format.
                    continue;
                }
                const QSize size = svg.defaultSize().scaled(box, Qt::KeepAspectRatio);
                // Example: a 400×80 SVG in a 200×50 box becomes 200×40, and at ratio 2 the pixmap
                // holds 400×80 device pixels but lays out as 200×40.
                QPixmap pixmap(size * devicePixelRatio);
                pixmap.setDevicePixelRatio(devicePixelRatio);
                pixmap.fill(Qt::transparent);
                QPainter painter(&pixmap);
                svg.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
                return pixmap;
            }
            QPixmap pixmap;
            if (pixmap.load(path)) {
                // Scaled in device pixels and then tagged with the ratio, so its logical size fits
                // the box.
                pixmap = pixmap.scaled(box * devicePixelRatio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
                pixmap.setDevicePixelRatio(devicePixelRatio);
                return pixmap;
            }
        }
    }
    return {};
}

}  // namespace orvane::app
