#pragma once

#include <QColor>
#include <QString>

class QFrame;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace orvane::app {

// Layout pieces shared by the pages.
namespace PageStyle {

// Fills `page` with a vertically scrolling area (indicators shown) and
// returns its column: 24 points of margin, `spacing` between sections, at
// most `maxWidth` wide, leading-aligned.
QVBoxLayout* scrollingColumn(QWidget* page, int spacing, int maxWidth);

// A 15-point bold section heading.
QLabel* heading(QWidget* parent);

// A card outline: a 1-point rounded rectangle of `radius` in the light grey
// of white level 0.92, no fill. The caller sets the inner margin.
QFrame* card(QWidget* parent, int radius);

// A filled button in `tint` with white text (the prominent style).
QString tintedButtonStyle(const QColor& tint);

// Plain text wrapped to the width given, in `size` points.
QLabel* wrappedLabel(const QString& text, QWidget* parent, int size = 13);

// `label` in `size` points at `opacity` of the text colour.
void setSecondaryText(QLabel* label, double size, double opacity);

}  // namespace PageStyle
}  // namespace orvane::app
