/*
 * Sizes and draws a radio-style button whose state lives in on_ and changes only through setOn.
 * setOn repaints the item and announces the change. The size hint reserves room for the symbol, a
 * gap and the text, and paintEvent draws the circle, the text beside it, and a dotted frame while
 * the item has focus.
 */
#include "pages/RadioGroupItem.h"

#include "drawing/Theme.h"
#include "shell/AccessibleRoles.h"

#include <QPainter>

#include <algorithm>

namespace orvane::app {

namespace {
constexpr int kSymbolSize = 16;
constexpr int kSpacing = 6;
}  // namespace

RadioGroupItem::RadioGroupItem(const QString& text, QWidget* parent) : QAbstractButton(parent)
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Fixed size, so the item keeps exactly its hint. Since the hint depends on the text, owners
    // call updateGeometry after changing the text.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void RadioGroupItem::setOn(bool on)
{
    // Setting the state the item already has does nothing: no repaint and no announcement.
    if (on != on_) {
        on_ = on;
        update();
        announceSelectionChange(this);
    }
}

QSize RadioGroupItem::sizeHint() const
{
    const QFontMetrics fm(font());
    // Example: text 40 pixels wide with a 14-pixel font height gives 16 + 6 + 40 + 2 = 64 by
    // max(16, 14) + 2 = 18.
    return {kSymbolSize + kSpacing + fm.horizontalAdvance(text()) + 2, std::max(kSymbolSize, fm.height()) + 2};
}

void RadioGroupItem::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The circle is one pixel smaller than the symbol size, placed on half-pixel offsets so its
    // stroke lands on pixel centres, and centred vertically in the item.
    const QRectF symbol(1.5, (height() - kSymbolSize) / 2.0 + 0.5, kSymbolSize - 1, kSymbolSize - 1);
    p.save();
    if (on_) {
        const QColor accent = Theme::accentColor();
        p.setPen(QPen(accent, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(symbol);
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        // The inner dot's radius is 0.28 of the circle's width, about 4.2 pixels for the 15-pixel
        // circle.
        p.drawEllipse(symbol.center(), symbol.width() * 0.28, symbol.height() * 0.28);
    } else {
        p.setPen(QPen(Theme::statusGray, 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(symbol);
    }
    // Restoring the painter here keeps the symbol's pen and brush from reaching the text and the
    // focus frame.
    p.restore();

    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    const QRect textRect(kSymbolSize + kSpacing, 0, width() - kSymbolSize - kSpacing, height());
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, text());
    if (hasFocus()) {
        p.setPen(QPen(Theme::accentColor(), 1, Qt::DotLine));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

}  // namespace orvane::app
