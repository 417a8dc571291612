#pragma once

class QObject;
class QWidget;

namespace orvane::app {

// What assistive technology meets where Qt cannot tell: the main window is
// a frame, the shutdown warning's card an alert, a sidebar row a page tab
// (selected while its page shows), an item of an option list a radio
// button (checked while it is on), and a button marked with `markAsTab` a
// tab. Installed once, before the
// first window shows; idempotent.
void installAccessibleRoles();

// Marks a checkable button of a segmented row as a tab (selected while
// checked).
void markAsTab(QWidget* button);

// Tells assistive technology that `control`'s selection or check changed.
void announceSelectionChange(QObject* control);

}  // namespace orvane::app
