/*
 * Finds widgets whose text does not fit where they show it. `fitProblems` walks the root and every
 * descendant that shows in the same window, and `checkWidget` picks a check by widget kind.
 * Widgets that draw their own text report what they painted; labels, buttons, combo items, tabs
 * and item-view cells are measured with font metrics against the room the style gives them. Text
 * holders are also checked against their ancestors' edges, and inputs for squashed height and
 * sideways scrolling. Each problem becomes one line naming the widget path, the text and the
 * needed and available sizes, so an empty list means everything fit.
 */
#include "app/screens/FitCheck.h"

#include "drawing/DrawnText.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTextDocumentFragment>
#include <QTreeView>

namespace orvane::test {

namespace {

// Rounding of text metrics against integer geometry.
constexpr double kSlack = 1.0;

// The one-character ellipsis that shortened texts end with.
const QChar kEllipsis(0x2026);

// At most three entries, outermost first. The widget itself is always included and unnamed
// ancestors are skipped, e.g. "QFrame#panel > QLabel".
QString where(const QWidget* widget)
{
    QStringList path;
    for (const QWidget* w = widget; w != nullptr && path.size() < 3; w = w->parentWidget()) {
        if (!w->objectName().isEmpty() || w == widget) {
            path.prepend(QString::fromLatin1(w->metaObject()->className()) +
                         (w->objectName().isEmpty() ? QString() : "#" + w->objectName()));
        }
    }
    return path.join(" > ");
}

// Newlines become " / ", and a text over 90 characters is cut to 88 plus the ellipsis.
QString oneLine(QString text)
{
    text.replace('\n', QStringLiteral(" / "));
    return text.size() > 90 ? text.left(88) + kEllipsis : text;
}

// The need is rounded up and the room rounded down, so the message never understates the
// shortfall.
void report(QStringList& out, const QWidget* widget, const QString& text, double needW, double needH, double hasW,
            double hasH)
{
    out << QStringLiteral("%1 \"%2\": needs %3 x %4, has %5 x %6")
               .arg(where(widget), oneLine(text))
               .arg(std::ceil(needW))
               .arg(std::ceil(needH))
               .arg(std::floor(hasW))
               .arg(std::floor(hasH));
}

// Either side may overrun by up to `kSlack`: a need of 101 fits a room of 100, but 101.5 does not.
bool tooSmall(double needW, double needH, double hasW, double hasH)
{
    return needW > hasW + kSlack || needH > hasH + kSlack;
}

// A shortened text must say so and keep the whole text at hand.
void checkShortened(QStringList& out, const QWidget* widget, const QString& shown, const QString& whole)
{
    if (!shown.endsWith(kEllipsis)) {
        return;
    }
    const QString kept = whole.isEmpty() ? shown.chopped(1) : whole;
    if (!widget->toolTip().contains(kept)) {
        out << QStringLiteral("%1 \"%2\": shortened without a tool tip holding the whole text")
                   .arg(where(widget), oneLine(shown));
    }
}

// Any character from code point 0x2E80 up counts. Such words break anywhere when wrapped, so the
// word-width check skips them.
bool hasHan(const QString& text)
{
    for (QChar c : text) {
        if (c.unicode() >= 0x2E80) {
            return true;
        }
    }
    return false;
}

// "&&" is parked as \x01 so that single ampersands can be removed, then restored as one "&". For
// example, "Outages && Export" becomes "Outages & Export" and "&Save" becomes "Save".
QString stripMnemonic(QString text)
{
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove('&');
    text.replace(QChar(1), QChar('&'));
    return text;
}

void checkLabel(QStringList& out, QLabel* label)
{
    if (label->text().isEmpty()) {
        return;
    }
    // An auto-format label counts as rich only if Qt guesses markup; rich text is measured and
    // reported as its plain text.
    const bool rich =
        label->textFormat() == Qt::RichText || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    const QString plain = rich ? QTextDocumentFragment::fromHtml(label->text()).toPlainText() : label->text();
    checkShortened(out, label, plain, QString());
    if (!label->wordWrap()) {
        const QSize need = label->sizeHint();
        if (tooSmall(need.width(), need.height(), label->width(), label->height())) {
            report(out, label, plain, need.width(), need.height(), label->width(), label->height());
        }
        return;
    }
    // A wrapping label has the width it has, so only the height it needs at that width is
    // compared.
    const int needH = label->heightForWidth(label->width());
    if (needH > label->height() + kSlack) {
        report(out, label, plain, label->width(), needH, label->width(), label->height());
        return;
    }
    // Wrapping breaks between words; a word wider than the label still
    // runs out of it (Chinese breaks between any two characters).
    const QFontMetricsF metrics(label->font(), label);
    // The usable width is the contents width less the margin on both sides and the indent; a
    // negative indent counts as 0.
    const double room = label->contentsRect().width() - 2 * label->margin() - std::max(0, label->indent());
    for (const QString& word : plain.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        if (!hasHan(word) && metrics.horizontalAdvance(word) > room + kSlack) {
            report(out, label, word, metrics.horizontalAdvance(word), metrics.height(), room, label->height());
            return;
        }
    }
}

// Carries the fields the style reads when it lays out a button's contents, including the flat flag
// of flat push buttons.
QStyleOptionButton buttonOption(QAbstractButton* button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    if (auto* push = qobject_cast<QPushButton*>(button); push != nullptr && push->isFlat()) {
        option.features |= QStyleOptionButton::Flat;
    }
    return option;
}

// The text and icon against the room the style leaves inside the button.
void checkStyledButton(QStringList& out, QAbstractButton* button, QStyle::SubElement contents)
{
    const QString text = stripMnemonic(button->text());
    if (text.isEmpty()) {
        return;
    }
    const QStyleOptionButton option = buttonOption(button);
    const QRect room = button->style()->subElementRect(contents, &option, button);
    const QFontMetricsF metrics(button->font(), button);
    // The width is the widest line and the height is the sum of the line heights. An icon adds its
    // width plus 4 for the gap.
    double needW = 0;
    double needH = 0;
    for (const QString& line : text.split('\n')) {
        needW = std::max(needW, metrics.horizontalAdvance(line));
        needH += metrics.height();
    }
    if (!button->icon().isNull()) {
        needW += button->iconSize().width() + 4;
    }
    checkShortened(out, button, text, QString());
    if (tooSmall(needW, needH, room.width(), room.height())) {
        report(out, button, text, needW, needH, room.width(), room.height());
    }
}

void checkButton(QStringList& out, QAbstractButton* button)
{
    if (qobject_cast<QPushButton*>(button) != nullptr) {
        checkStyledButton(out, button, QStyle::SE_PushButtonContents);
    } else if (qobject_cast<QCheckBox*>(button) != nullptr) {
        checkStyledButton(out, button, QStyle::SE_CheckBoxContents);
    } else if (qobject_cast<QRadioButton*>(button) != nullptr) {
        checkStyledButton(out, button, QStyle::SE_RadioButtonContents);
    } else if (!button->text().isEmpty()) {
        // Tool buttons and the application's own buttons size themselves to
        // their text.
        const QSize need = button->sizeHint();
        checkShortened(out, button, button->text(), QString());
        if (tooSmall(need.width(), need.height(), button->width(), button->height())) {
            report(out, button, stripMnemonic(button->text()), need.width(), need.height(), button->width(),
                   button->height());
        }
    }
}

// The combo is checked against its edit field, not its full width.
void checkCombo(QStringList& out, QComboBox* combo)
{
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    option.frame = combo->hasFrame();
    option.currentText = combo->currentText();
    const QRect field =
        combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
    const QFontMetricsF metrics(combo->font(), combo);
    // Every item, since any of them can be chosen.
    for (int i = 0; i < combo->count(); ++i) {
        // Every item is checked, since any item can become the shown one; each gets 2 extra units.
        const double need = metrics.horizontalAdvance(combo->itemText(i)) + 2;
        if (need > field.width() + kSlack) {
            report(out, combo, combo->itemText(i), need, metrics.height(), field.width(), field.height());
        }
    }
}

void checkTabs(QStringList& out, QTabBar* bar)
{
    const QFontMetricsF metrics(bar->font(), bar);
    // The style's horizontal tab padding is added to each text before comparing with the tab's
    // rect.
    const int space = bar->style()->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, bar);
    for (int i = 0; i < bar->count(); ++i) {
        const QString text = stripMnemonic(bar->tabText(i));
        const double need = metrics.horizontalAdvance(text) + space;
        if (need > bar->tabRect(i).width() + kSlack) {
            report(out, bar, text, need, metrics.height(), bar->tabRect(i).width(), bar->tabRect(i).height());
        }
    }
}

void checkRows(QStringList& out, QAbstractItemView* view)
{
    const auto* list = qobject_cast<QListView*>(view);
    const auto* tree = qobject_cast<QTreeView*>(view);
    // Views without a model, and list or tree views that wrap, are skipped.
    if (view->model() == nullptr || (list != nullptr && list->wordWrap()) || (tree != nullptr && tree->wordWrap())) {
        return;
    }
    const QFontMetricsF metrics(view->font(), view);
    // Both sides of a cell lose the focus frame margin plus one unit.
    const int margin = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
    const QAbstractItemModel* model = view->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        for (int column = 0; column < model->columnCount(); ++column) {
            const QModelIndex index = model->index(row, column);
            const QString text = index.data(Qt::DisplayRole).toString();
            const QRect rect = view->visualRect(index);
            if (text.isEmpty() || !rect.isValid()) {
                continue;
            }
            QFont font = view->font();
            if (const QVariant f = index.data(Qt::FontRole); f.isValid()) {
                font = f.value<QFont>();
            }
            const QFontMetricsF itemMetrics(font, view);
            // A cell running past the viewport's right edge only has its visible part as room.
            const double room = std::min(rect.width(), view->viewport()->width() - rect.x());
            const double need = itemMetrics.horizontalAdvance(text) + margin;
            if (need > room + kSlack) {
                report(out, view, text, need, metrics.height(), room, rect.height());
            }
        }
    }
}

void checkDrawn(QStringList& out, QWidget* widget, const app::DrawsText& drawer)
{
    // Drawn rectangles may overhang the widget by `kSlack` on every side.
    const QRectF bounds = QRectF(widget->rect()).adjusted(-kSlack, -kSlack, kSlack, kSlack);
    for (const app::DrawnText& d : drawer.drawnTexts()) {
        if (d.text.isEmpty()) {
            continue;
        }
        const QFontMetricsF metrics(d.font, widget);
        QRectF need;
        if (d.wraps) {
            // Wrapped text is measured at the room's width with an effectively unlimited height,
            // so the measured height is what the wrap needs.
            need = metrics.boundingRect(QRectF(0, 0, d.room.width(), 1e6), Qt::TextWordWrap, d.text);
        } else {
            need = QRectF(0, 0, metrics.horizontalAdvance(d.text), metrics.height());
        }
        checkShortened(out, widget, d.text, d.elidedFrom);
        if (tooSmall(need.width(), need.height(), d.room.width(), d.room.height())) {
            report(out, widget, d.text, need.width(), need.height(), d.room.width(), d.room.height());
        } else if (!bounds.contains(d.room)) {
            out << QStringLiteral("%1 \"%2\": drawn at (%3, %4) outside the widget's %5 x %6")
                       .arg(where(widget), oneLine(d.text))
                       .arg(d.room.x())
                       .arg(d.room.y())
                       .arg(widget->width())
                       .arg(widget->height());
        }
    }
}

// A widget that holds a text must be inside what its ancestors show: a
// layout that cannot give all it needs pushes it past their edges, where it
// is clipped. Scrolled areas clip downwards by design.
void checkClipping(QStringList& out, QWidget* widget)
{
    const QWidget* top = widget->window();
    // The part of the widget that can show, in the coordinates of `ancestor`.
    QRect r = widget->geometry();
    // `r` is carried up the chain, moving from each ancestor's coordinates into its parent's.
    for (const QWidget* ancestor = widget->parentWidget(); ancestor != nullptr; ancestor = ancestor->parentWidget()) {
        const auto* area = ancestor->parentWidget() != nullptr
                               ? qobject_cast<const QAbstractScrollArea*>(ancestor->parentWidget())
                               : nullptr;
        // The ancestor counts as a viewport only when it is its parent scroll area's viewport.
        const bool viewport = area != nullptr && area->viewport() == ancestor;
        const bool scrollsSideways = viewport && area->horizontalScrollBar()->isVisible();
        // Sideways overflow is allowed only inside a viewport whose horizontal bar shows; overflow
        // downwards is allowed in any viewport.
        const bool pastSide = !scrollsSideways && (r.left() < -kSlack || r.right() > ancestor->width() - 1 + kSlack);
        const bool pastBottom = !viewport && (r.top() < -kSlack || r.bottom() > ancestor->height() - 1 + kSlack);
        if (pastSide || pastBottom) {
            out << QStringLiteral("%1: at %2,%3 (%4 x %5) runs past the edge of %6 (%7 x %8)")
                       .arg(where(widget))
                       .arg(r.x())
                       .arg(r.y())
                       .arg(r.width())
                       .arg(r.height())
                       .arg(where(ancestor))
                       .arg(ancestor->width())
                       .arg(ancestor->height());
            return;
        }
        // The window has no ancestor to clip it, so the walk ends there.
        if (ancestor == top) {
            return;
        }
        // A viewport shows a window of what scrolls inside it.
        if (viewport) {
            // Only the part inside the viewport can show, so the rest is cut before moving up.
            r = r.intersected(ancestor->rect());
        }
        r.translate(ancestor->pos());
    }
}

void checkWidget(QStringList& out, QWidget* widget)
{
    // Only widgets that hold text get the clipping check, whatever kind they are.
    const bool holdsText = dynamic_cast<const app::DrawsText*>(widget) != nullptr ||
                           (qobject_cast<QLabel*>(widget) != nullptr && !qobject_cast<QLabel*>(widget)->text().isEmpty()) ||
                           (qobject_cast<QAbstractButton*>(widget) != nullptr &&
                            !qobject_cast<QAbstractButton*>(widget)->text().isEmpty());
    if (holdsText) {
        checkClipping(out, widget);
    }
    // Widgets that draw their own text are checked first, so they are not also measured as a label
    // or button.
    if (const auto* drawer = dynamic_cast<const app::DrawsText*>(widget)) {
        checkDrawn(out, widget, *drawer);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        checkLabel(out, label);
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        checkButton(out, button);
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        checkCombo(out, combo);
    } else if (auto* tabs = qobject_cast<QTabBar*>(widget)) {
        checkTabs(out, tabs);
    }
    if (auto* view = qobject_cast<QAbstractItemView*>(widget)) {
        checkRows(out, view);
    }
    // Inputs squashed below their own height lose their text.
    if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QAbstractSpinBox*>(widget) ||
        qobject_cast<QComboBox*>(widget)) {
        // Line edits, spin boxes and combos need at least their minimum hinted height.
        const int need = widget->minimumSizeHint().height();
        if (widget->height() + kSlack < need) {
            report(out, widget, widget->objectName(), widget->width(), need, widget->width(), widget->height());
        }
    }
    if (auto* area = qobject_cast<QAbstractScrollArea*>(widget)) {
        const QScrollBar* bar = area->horizontalScrollBar();
        // A visible horizontal bar with a nonzero maximum means content overflows sideways by that
        // many points.
        if (bar->isVisible() && bar->maximum() > 0) {
            out << QStringLiteral("%1: scrolls sideways by %2 points").arg(where(widget)).arg(bar->maximum());
        }
    }
}

}  // namespace

QStringList fitProblems(QWidget* root)
{
    QStringList out;
    QWidget* top = root->window();
    // The root itself is checked along with all its descendants.
    QList<QWidget*> widgets{root};
    widgets += root->findChildren<QWidget*>();
    for (QWidget* widget : widgets) {
        // Only what the window shows; the widgets of other windows (open
        // dialogs) are checked on their own.
        if (widget->window() != top || !widget->isVisibleTo(top) || widget->width() <= 0 || widget->height() <= 0) {
            continue;
        }
        checkWidget(out, widget);
    }
    return out;
}

}  // namespace orvane::test
