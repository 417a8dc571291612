/*
 * Builds the shared layout pieces for the pages: a scrolling column capped in width, section
 * headings, outlined cards, tinted button style sheets, and wrapped or faded labels. Each helper
 * creates its widgets with the given parent, so Qt frees them with that parent. Fonts come from
 * shellFont, so the pages share the shell's type sizes.
 */
#include "pages/PageStyle.h"

#include "drawing/Theme.h"
#include "shell/ShellStyle.h"

#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace orvane::app::PageStyle {

QVBoxLayout* scrollingColumn(QWidget* page, int spacing, int maxWidth)
{
    // The outer layout has no margin, so the scroll area covers the whole page. The 24-point
    // margin sits on the inner holder instead, so it scrolls with the content.
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(page);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);  // a passive container: Tab passes it by
    // Resizable, so the inner widget follows the viewport's width. Without it, the column would
    // keep its hint width and never grow towards maxWidth.
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Clears the background of the scroll area and of the widget inside its viewport, so the
    // page's own background shows through.
    scroll->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
    auto* inner = new QWidget(scroll);
    auto* holder = new QHBoxLayout(inner);
    holder->setContentsMargins(24, 24, 24, 24);
    auto* content = new QWidget(inner);
    content->setMaximumWidth(maxWidth);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    // Top alignment keeps the sections packed at the top when the page is taller than its
    // contents.
    column->setAlignment(Qt::AlignTop);
    // Fills the width up to its maximum; the rest stays empty on the
    // trailing side.
    holder->addWidget(content, 1);
    holder->addStretch(0);
    scroll->setWidget(inner);
    outer->addWidget(scroll);
    return column;
}

QLabel* heading(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setFont(shellFont(15, QFont::Bold));
    return label;
}

QFrame* card(QWidget* parent, int radius)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName("pageCard");
    // The object-name selector limits the border to this frame. A bare QFrame selector would also
    // outline child frames, and every QLabel is a QFrame.
    frame->setStyleSheet(
        QString("#pageCard { border: 1px solid %1; border-radius: %2px; background: transparent; }")
            .arg(Theme::css(Theme::cardLine))
            .arg(radius));
    return frame;
}

QString tintedButtonStyle(const QColor& tint)
{
    QColor faded = tint;
    // The disabled fill is the tint at 45% opacity, so a disabled button keeps its hue but looks
    // faded.
    faded.setAlphaF(0.45f);
    // The keyboard's focus is a dark ring inside the button, its size unchanged.
    return QString("QPushButton { background: %1; color: %4; border: none; border-radius: 6px;"
                   " padding: 5px 14px; font-weight: 600; }"
                   "QPushButton:pressed { background: %2; }"
                   "QPushButton:disabled { background: %3; }"
                   "QPushButton:focus { border: 2px solid %5; padding: 3px 12px; }")
        .arg(tint.name(), tint.darker(120).name(), Theme::css(faded), Theme::css(Theme::white),
             Theme::css(Theme::textPrimary));
}

QLabel* wrappedLabel(const QString& text, QWidget* parent, int size)
{
    auto* label = new QLabel(text, parent);
    // Plain text, so characters that look like markup are shown as typed rather than rendered as
    // rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(shellFont(size));
    return label;
}

void setSecondaryText(QLabel* label, double size, double opacity)
{
    label->setFont(shellFont(size));
    QPalette p = label->palette();
    QColor c = p.color(QPalette::WindowText);
    // Only the alpha changes, so the label keeps the palette's text colour. For example, an
    // opacity of 0.6 turns opaque text into text at 60% alpha.
    c.setAlphaF(float(opacity));
    p.setColor(QPalette::WindowText, c);
    label->setPalette(p);
}

}  // namespace orvane::app::PageStyle
