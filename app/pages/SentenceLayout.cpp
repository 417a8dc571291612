/*
 * Lays out the items of a flowing sentence. The layout owns its items in a vector, and every size
 * query funnels into arrange. arrange walks the visible items left to right and decides, for each,
 * whether it fits, wraps in the room left or starts a new line. It either only sums the line
 * heights (heightForWidth, and through it sizeHint and minimumSize) or also places each item
 * (setGeometry). Word-wrapping labels are measured by their unwrapped text; every other item keeps
 * its size-hint width, capped at the line width.
 */
#include "pages/SentenceLayout.h"

#include <QLabel>
#include <QWidget>

#include <algorithm>

namespace orvane::app {

namespace {

// The word-wrapping label of an item, if that is what it holds.
QLabel* wrappingLabel(QLayoutItem* item)
{
    // Spacers and nested layouts have no widget, and qobject_cast of a null pointer yields null,
    // so those count as ordinary items.
    auto* label = qobject_cast<QLabel*>(item->widget());
    return label != nullptr && label->wordWrap() ? label : nullptr;
}

// The width of the label's text on one line (each of its own lines).
int naturalWidth(const QLabel* label)
{
    const QFontMetrics metrics(label->font());
    int width = 0;
    // Splitting on newlines makes a text with explicit breaks as wide as its longest line, e.g.
    // "ab\nabcdef" measures as "abcdef".
    for (const QString& line : label->text().split('\n')) {
        width = std::max(width, metrics.horizontalAdvance(line));
    }
    const QMargins m = label->contentsMargins();
    return width + m.left() + m.right() + 2 * label->margin() + 1;
}

int heightAt(QLayoutItem* item, int width)
{
    // A wrapping label reports its height at the width it was given, so it grows taller as arrange
    // narrows it.
    return item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
}

}  // namespace

SentenceLayout::SentenceLayout(QWidget* parent, int spacing, int minimumWrapWidth)
    : QLayout(parent), minimumWrapWidth_(minimumWrapWidth)
{
    setSpacing(spacing);
    setContentsMargins(0, 0, 0, 0);
}

SentenceLayout::~SentenceLayout()
{
    // Added items belong to the layout, so any still held are deleted here; takeAt hands one back
    // to the caller without deleting it.
    for (QLayoutItem* item : items_) {
        delete item;
    }
}

void SentenceLayout::addItem(QLayoutItem* item) { items_.push_back(item); }

int SentenceLayout::count() const { return static_cast<int>(items_.size()); }

QLayoutItem* SentenceLayout::itemAt(int index) const
{
    return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* SentenceLayout::takeAt(int index)
{
    if (index < 0 || index >= count()) {
        return nullptr;
    }
    QLayoutItem* item = items_[static_cast<std::size_t>(index)];
    items_.erase(items_.begin() + index);
    return item;
}

Qt::Orientations SentenceLayout::expandingDirections() const { return Qt::Horizontal; }

int SentenceLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize SentenceLayout::sizeHint() const
{
    // Everything on one line.
    int width = 0;
    int shown = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) {
            continue;
        }
        const QLabel* label = wrappingLabel(item);
        width += label != nullptr ? naturalWidth(label) : item->sizeHint().width();
        ++shown;
    }
    const QMargins m = contentsMargins();
    // Spacing counts only between visible items and is clamped for an empty layout; e.g. widths
    // 120, 90 and 400 with spacing 8 give 626 plus margins.
    width += std::max(0, shown - 1) * spacing() + m.left() + m.right();
    return {width, heightForWidth(width)};
}

QSize SentenceLayout::minimumSize() const
{
    // The widest single item, where a wrapping label counts at most minimumWrapWidth_; e.g. a
    // label 400 wide with the default 160 needs only 160.
    int width = 0;
    for (QLayoutItem* item : items_) {
        if (!item->isEmpty()) {
            const QLabel* label = wrappingLabel(item);
            width = std::max(width, label != nullptr ? std::min(naturalWidth(label), minimumWrapWidth_)
                                                     : item->minimumSize().width());
        }
    }
    const QMargins m = contentsMargins();
    width += m.left() + m.right();
    return {width, heightForWidth(width)};
}

void SentenceLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int SentenceLayout::arrange(const QRect& rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    // At least 1, so a collapsed rect still measures instead of offering no room.
    const int width = std::max(1, area.width());
    struct Placed {
        QLayoutItem* item;
        int x;
        int width;
        int height;
    };
    std::vector<Placed> line;
    int top = 0;
    int x = 0;  // where the next item may start; 0 at the start of a line
    // Set after a label wrapped, so the next item starts a new line rather than sitting beside the
    // wrapped text.
    bool breakBeforeNext = false;

    // A line is as tall as its tallest item; each item is centred in it, and the next line starts
    // one spacing below.
    auto finishLine = [&] {
        if (line.empty()) {
            return;
        }
        int lineHeight = 0;
        for (const Placed& p : line) {
            lineHeight = std::max(lineHeight, p.height);
        }
        if (apply) {
            for (const Placed& p : line) {
                p.item->setGeometry(
                    QRect(area.x() + p.x, area.y() + top + (lineHeight - p.height) / 2, p.width, p.height));
            }
        }
        top += lineHeight + spacing();
        line.clear();
        x = 0;
        breakBeforeNext = false;
    };

    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) {
            continue;
        }
        const int gap = line.empty() ? 0 : spacing();
        int w = 0;
        bool wrapsHere = false;
        if (const QLabel* label = wrappingLabel(item)) {
            const int natural = naturalWidth(label);
            const int room = width - x - gap;
            // Example at width 300, spacing 8: a label of 120 sits at 0, a field of 90 at 128
            // (ending at 218), and a label of 400 then has room 74. That is below 160, so the
            // label moves to a new line at width 300 and wraps.
            if (!breakBeforeNext && natural <= room) {
                w = natural;
            } else if (!breakBeforeNext && !line.empty() && room >= minimumWrapWidth_) {
                w = room;
                wrapsHere = true;
            } else {
                finishLine();
                w = std::min(natural, width);
                wrapsHere = natural > width;
            }
        } else {
            w = std::min(item->sizeHint().width(), width);
            // Other items never shrink to the rest of a line; one moves whole to a new line unless
            // it would be the line's first item.
            if (!line.empty() && (breakBeforeNext || x + gap + w > width)) {
                finishLine();
            }
        }
        const int start = line.empty() ? 0 : x + spacing();
        line.push_back({item, start, w, heightAt(item, w)});
        x = start + w;
        breakBeforeNext = wrapsHere;
    }
    finishLine();
    const QMargins m = contentsMargins();
    // Drops the spacing that the last finishLine added after the final line; with nothing visible,
    // only the margins remain.
    return std::max(0, top - spacing()) + m.top() + m.bottom();
}

}  // namespace orvane::app
