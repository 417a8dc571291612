#include "shell/SidebarRow.h"

#include "drawing/Theme.h"
#include "shell/AccessibleRoles.h"
#include "shell/HeaderColors.h"
#include "shell/ShellStyle.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace orvane::app {

namespace {
constexpr double kPadX = 14;
constexpr double kPadY = 9;
constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap;
}  // namespace

SidebarRow::SidebarRow(QWidget* parent) : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    // Preferred, not Fixed, vertically: a box layout caps a fixed item at
    // its size hint, which would undo the height for its width.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void SidebarRow::setSelected(bool selected)
{
    if (selected != selected_) {
        selected_ = selected;
        updateGeometry();
        update();
        announceSelectionChange(this);
    }
}

QFont SidebarRow::titleFont() const { return shellFont(13.5, selected_ ? QFont::Bold : QFont::Normal); }

QColor SidebarRow::titleColor() const { return selected_ ? Theme::accentColor() : HeaderColors::colorSidebarText; }

QRectF SidebarRow::textRoom(int width, int height) const
{
    return QRectF(kPadX, kPadY, std::max(1.0, width - 2 * kPadX), std::max(1.0, height - 2 * kPadY));
}

int SidebarRow::heightForWidth(int width) const
{
    const QFontMetricsF metrics(titleFont(), this);
    const QRectF room = textRoom(width, 1000);
    const QRectF need = metrics.boundingRect(QRectF(0, 0, room.width(), 1000), kTextFlags, text());
    return static_cast<int>(std::ceil(std::max(need.height(), metrics.height()) + 2 * kPadY));
}

QSize SidebarRow::sizeHint() const
{
    const QFontMetricsF metrics(titleFont(), this);
    const int width = static_cast<int>(std::ceil(metrics.horizontalAdvance(text()) + 2 * kPadX));
    return {width, heightForWidth(width)};
}

// One line high: the height for the width actually given comes from
// heightForWidth (a minimum taken at some narrow width would make the
// sidebar taller than its rows need).
QSize SidebarRow::minimumSizeHint() const
{
    return {static_cast<int>(4 * kPadX), static_cast<int>(std::ceil(QFontMetricsF(titleFont(), this).height() + 2 * kPadY))};
}

std::vector<DrawnText> SidebarRow::drawnTexts() const
{
    return {{text(), titleFont(), textRoom(width(), height()), true}};
}

void SidebarRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (selected_) {
        QColor fill = Theme::accentColor();
        fill.setAlphaF(0.08f);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    if (hasFocus()) {
        p.setPen(QPen(Theme::accentColor(), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
    p.setFont(titleFont());
    p.setPen(titleColor());
    p.drawText(textRoom(width(), height()), kTextFlags, text());
}

}  // namespace orvane::app
