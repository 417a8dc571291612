/*
 * Paints the header's status card from a HeroState: a rounded background, a round badge with its
 * icon, a text column, and, when a charge is set, a right-aligned charge block with a battery
 * glyph. lines() is the single layout pass for the current size. paintEvent and drawnTexts both
 * use it, so what tests read matches what is painted. setState only stores the state, rebuilds the
 * tool tip and schedules a repaint.
 */
#include "shell/HeroCardView.h"

#include "drawing/Theme.h"
#include "shell/ShellStyle.h"

#include <QFontMetricsF>
#include <QPainter>

namespace orvane::app {

namespace {

// The padding, badge diameter and glyph sizes are in points. The text column starts at kPad +
// kBadge + kPad = 76.
constexpr double kPad = 16;
constexpr double kBadge = 44;
constexpr double kGlyphW = 20;
constexpr double kGlyphH = 10;
constexpr double kGlyphGap = 5;
constexpr int kOneLine = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;

const QColor kText = QColor::fromRgbF(0.11f, 0.11f, 0.11f);

QColor dimmed(QColor c, float alpha)
{
    c.setAlphaF(alpha);
    return c;
}

// `text` shortened to `width` if it must be.
DrawnText oneLine(const QString& text, const QFont& font, const QRectF& room, const QWidget* device)
{
    const QString shown = QFontMetricsF(font, device).elidedText(text, Qt::ElideRight, room.width());
    return {shown, font, room, false, shown != text ? text : QString()};
}

QString warningLine(const QString& warning) { return QStringLiteral("\u26A0 ") + warning; }

}  // namespace

HeroCardView::HeroCardView(QWidget* parent) : QWidget(parent)
{
    setObjectName("heroCard");
    setFixedHeight(76);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void HeroCardView::setState(HeroState state)
{
    // An equal state skips rebuilding the tool tip and the repaint.
    if (state == state_) {
        return;
    }
    state_ = std::move(state);
    // The tool tip holds only the caption with the runtime; the charge number itself is not in it.
    QStringList whole{state_.title, state_.subtitle};
    if (!state_.runtime.isEmpty()) {
        whole << state_.chargeCaption + QStringLiteral(" \u00B7 ") + state_.runtime;
    }
    if (!state_.warning.isEmpty()) {
        whole << warningLine(state_.warning);
    }
    setToolTip(whole.join('\n'));
    update();
}

std::vector<HeroCardView::Line> HeroCardView::lines(QRectF* batteryGlyph) const
{
    std::vector<Line> out;
    const double w = width();
    const double h = height();
    const QFont titleFont = shellFont(15.5, QFont::Bold);
    const QFont subFont = shellFont(11);
    const QFont warnFont = shellFont(11, QFont::DemiBold);
    const QFontMetricsF tm(titleFont, this);
    const QFontMetricsF sm(subFont, this);

    // The charge on the right, when there is one. Its caption gives way to
    // the state's title, which never shortens while the caption can: the
    // runtime moves to a line of its own, then drops its range, and only
    // then is anything cut (the tool tip holds it whole).
    const double textLeft = kPad + kBadge + kPad;
    double textRight = w - kPad;
    if (!state_.charge.isEmpty()) {
        const QFont chargeFont = shellFont(17, QFont::Bold);
        const QFont captionFont = shellFont(10.5);
        const QFontMetricsF cm(chargeFont, this);
        const QFontMetricsF capm(captionFont, this);
        const double chargeW = kGlyphW + kGlyphGap + cm.horizontalAdvance(state_.charge);
        // room is the wider of the charge line and the space the title leaves free. Example: for
        // width 400 and a title 150 wide, 400 − 16 − (76 + 150 + 16) = 142.
        const double room = std::max(chargeW, w - kPad - (textLeft + tm.horizontalAdvance(state_.title) + kPad));
        QStringList caption{state_.runtime.isEmpty() ? state_.chargeCaption
                                                     : state_.chargeCaption + QStringLiteral(" \u00B7 ") + state_.runtime};
        // The caption splits onto two lines only when there is a runtime and the joined line is
        // wider than room. The runtime then switches to runtimeShort only if it is still too wide
        // on its own and a short form exists.
        if (!state_.runtime.isEmpty() && capm.horizontalAdvance(caption.front()) > room) {
            caption = {state_.chargeCaption, state_.runtime};
            if (capm.horizontalAdvance(state_.runtime) > room && !state_.runtimeShort.isEmpty()) {
                caption.back() = state_.runtimeShort;
            }
        }
        double captionW = 0;
        for (const QString& line : caption) {
            captionW = std::max(captionW, capm.horizontalAdvance(line));
        }
        // The block is at least as wide as the charge line, and the caption may widen it only up
        // to room. The caption lines below are elided to this width.
        const double blockW = std::max(chargeW, std::min(room, captionW));
        const double left = w - kPad - blockW;
        // Centres the charge line and its one or two caption lines within the card's height.
        const double chargeTop = (h - cm.height() - caption.size() * capm.height()) / 2;
        const double numberX = left + blockW - cm.horizontalAdvance(state_.charge);
        out.push_back(
            {{state_.charge, chargeFont, QRectF(numberX, chargeTop, cm.horizontalAdvance(state_.charge), cm.height())},
             kText,
             kOneLine});
        double top = chargeTop + cm.height();
        for (const QString& line : caption) {
            const QRectF lineRoom(left, top, blockW, capm.height());
            const QString shown = capm.elidedText(line, Qt::ElideRight, blockW);
            out.push_back({{shown, captionFont, lineRoom, false, shown != line ? line : QString()},
                           dimmed(kText, 0.6f),
                           Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine});
            top += capm.height();
        }
        if (batteryGlyph != nullptr) {
            *batteryGlyph =
                QRectF(numberX - kGlyphGap - kGlyphW, chargeTop + (cm.height() - kGlyphH) / 2, kGlyphW, kGlyphH);
        }
        textRight = left - kPad;
    }

    const double left = textLeft;
    // Clamped to 1 so that a very narrow card never gives a negative width.
    const double textW = std::max(1.0, textRight - left);
    const QString warning = state_.warning.isEmpty() ? QString() : warningLine(state_.warning);
    // The subtitle takes a second line when it needs one and there is room.
    int subLines = sm.horizontalAdvance(state_.subtitle) <= textW ? 1 : 2;
    if (subLines == 2) {
        const double wrapped =
            sm.boundingRect(QRectF(0, 0, textW, 1000), Qt::TextWordWrap, state_.subtitle).height();
        // A subtitle that would wrap to three lines or more stays on one line and is elided
        // instead. The 1-point slack absorbs rounding.
        if (wrapped > 2 * sm.height() + 1) {
            subLines = 1;
        }
    }
    auto blockHeight = [&](int lines) {
        return tm.height() + 3 + lines * sm.height() + (warning.isEmpty() ? 0 : 2 + sm.height());
    };
    // blockHeight adds the title, a 3-point gap, the subtitle lines, and a 2-point gap plus one
    // line for a warning. Two subtitle lines are dropped when this exceeds the height less 8,
    // which is 68 at the fixed 76.
    if (subLines == 2 && blockHeight(2) > h - 8) {
        subLines = 1;
    }
    double y = (h - blockHeight(subLines)) / 2;
    out.push_back({oneLine(state_.title, titleFont, QRectF(left, y, textW, tm.height()), this), kText, kOneLine});
    y += tm.height() + 3;
    if (subLines == 2) {
        // The two-line subtitle is drawn wrapped in a two-line box rather than elided, so its
        // DrawnText carries the wrap flag and no whole text.
        out.push_back({{state_.subtitle, subFont, QRectF(left, y, textW, 2 * sm.height()), true},
                       dimmed(kText, 0.6f),
                       Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap});
    } else {
        out.push_back({oneLine(state_.subtitle, subFont, QRectF(left, y, textW, sm.height()), this), dimmed(kText, 0.6f),
                       kOneLine});
    }
    y += subLines * sm.height();
    if (!warning.isEmpty()) {
        out.push_back({oneLine(warning, warnFont, QRectF(left, y + 2, textW, sm.height()), this),
                       Theme::dangerColor(), kOneLine});
    }
    return out;
}

std::vector<DrawnText> HeroCardView::drawnTexts() const
{
    std::vector<DrawnText> texts;
    // nullptr skips working out the glyph's rectangle; only the texts are needed here.
    for (const Line& line : lines(nullptr)) {
        texts.push_back(line.text);
    }
    return texts;
}

void HeroCardView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(state_.background);
    p.drawRoundedRect(QRectF(rect()), 14, 14);
    const QRectF badge(kPad, (height() - kBadge) / 2.0, kBadge, kBadge);
    p.setBrush(state_.badgeColor);
    p.drawEllipse(badge);
    p.setPen(Theme::white);
    p.setFont(shellFont(19));
    p.drawText(badge, Qt::AlignCenter, state_.icon);

    QRectF glyph;
    const std::vector<Line> all = lines(&glyph);
    // glyph stays an empty rectangle unless lines() placed a charge, so no charge means no battery
    // is drawn.
    if (!glyph.isEmpty()) {
        // A battery filled to its charge, in the card's badge colour.
        const double charge = std::clamp(state_.charge.chopped(1).toDouble() / 100.0, 0.0, 1.0);
        p.setPen(QPen(kText, 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(glyph, 2, 2);
        p.setPen(Qt::NoPen);
        p.setBrush(kText);
        // The terminal nub, 1.6 by 4, sits just past the outline's right edge.
        p.drawRect(QRectF(glyph.right() + 0.8, glyph.center().y() - 2, 1.6, 4));
        p.setBrush(state_.badgeColor);
        const QRectF inside = glyph.adjusted(2, 2, -2, -2);
        // Example: a 20×10 glyph has a 16×6 inside, and at 0.85 the fill is 13.6 wide.
        p.drawRect(QRectF(inside.left(), inside.top(), inside.width() * charge, inside.height()));
    }
    for (const Line& line : all) {
        p.setFont(line.text.font);
        p.setPen(line.color);
        p.drawText(line.text.room, line.flags, line.text.text);
    }
}

}  // namespace orvane::app
