#pragma once

#include <QMessageBox>
#include <QString>

namespace orvane::app {

// A message box that also shows `title` at the head of its body, in bold,
// above `text`: desktops that attach a dialog to its window without a
// title bar never show the window title. Both are plain text (device and
// server text is quoted, never interpreted). It has no buttons yet.
QMessageBox* titledMessageBox(QMessageBox::Icon icon, const QString& title, const QString& text, QWidget* parent);

}  // namespace orvane::app
