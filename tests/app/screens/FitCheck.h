#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace orvane::test {

// Every place under `root` (itself included) where a text needs more room
// than the layout gave it: a label, a button, a check box, a combo box's
// item, a tab, a list row, a text a widget paints itself (DrawsText), an
// input squashed below its height, or a scroll area that scrolls sideways.
// A shortened text passes only when it ends in "…" and the widget's tool
// tip holds the whole text. Hidden widgets are skipped. One line per
// problem: where, the text, and what it needs against what it has.
QStringList fitProblems(QWidget* root);

}  // namespace orvane::test
