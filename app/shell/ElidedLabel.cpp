/*
 * Shows a label's whole text on one line, shortened at the right with an ellipsis to the width
 * inside its margins, and keeps the tool tip holding the whole text only while it is shortened.
 * Painting, drawnTexts and isElided all go through shownText, so they agree. The tool tip is
 * refreshed wherever the result can change: a new text, a resize or a font change.
 */
#include "shell/ElidedLabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

namespace orvane::app {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setFullText(const QString& text)
{
    if (text != this->text()) {
        setText(text);
        refreshToolTip();
    }
}

QRect ElidedLabel::textRect() const { return contentsRect().adjusted(margin(), margin(), -margin(), -margin()); }

QString ElidedLabel::shownText() const
{
    // One line: the breaks of a text with several are shown as blanks.
    QString line = text();
    // A text with a line break never equals its shown form, so it counts as elided and keeps a
    // tool tip even when it fits.
    line.replace('\n', ' ');
    return fontMetrics().elidedText(line, Qt::ElideRight, textRect().width());
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QSize full = QLabel::minimumSizeHint();
    // Lets layouts squeeze the label down to four ellipsis widths, or to its whole text when that
    // is narrower.
    return {std::min(full.width(), fontMetrics().horizontalAdvance(QStringLiteral("…")) * 4), full.height()};
}

std::vector<DrawnText> ElidedLabel::drawnTexts() const
{
    const QString shown = shownText();
    return {{shown, font(), QRectF(textRect()), false, shown != text() ? text() : QString()}};
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    painter.drawText(textRect(), int(alignment()) | Qt::TextSingleLine, shownText());
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    refreshToolTip();
}

void ElidedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        refreshToolTip();
    }
}

// The whole text in the tool tip only while it is shortened.
void ElidedLabel::refreshToolTip()
{
    const QString tip = isElided() ? text() : QString();
    if (toolTip() != tip) {
        setToolTip(tip);
    }
}

}  // namespace orvane::app
