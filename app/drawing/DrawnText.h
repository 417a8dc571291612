#pragma once

#include <QFont>
#include <QRectF>
#include <QString>

#include <utility>
#include <vector>

namespace orvane::app {

// One text a widget paints itself, with the room it gives it, in the
// widget's coordinates. `elidedFrom` is the whole text when `text` is its
// shortened form (ending in "…"); the widget's tool tip then holds it.
struct DrawnText {
    DrawnText(QString text_, QFont font_, QRectF room_, bool wraps_ = false, QString elidedFrom_ = {})
        : text(std::move(text_)), font(std::move(font_)), room(room_), wraps(wraps_), elidedFrom(std::move(elidedFrom_))
    {
    }

    QString text;
    QFont font;
    QRectF room;
    bool wraps = false;  // may take several lines inside `room`
    QString elidedFrom;
};

// Implemented by widgets that paint their own texts instead of using labels,
// so that the layout check can measure those texts like a label's. The list
// must match what paintEvent draws.
class DrawsText {
public:
    virtual ~DrawsText() = default;
    virtual std::vector<DrawnText> drawnTexts() const = 0;
};

}  // namespace orvane::app
