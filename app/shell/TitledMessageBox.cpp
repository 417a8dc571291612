/*
 * Creates a message box on the heap whose main text repeats the title in bold, with the message
 * below it as informative text. Both are shown as plain text.
 */
#include "shell/TitledMessageBox.h"

#include <QLabel>

namespace orvane::app {

QMessageBox* titledMessageBox(QMessageBox::Icon icon, const QString& title, const QString& text, QWidget* parent)
{
    // The title serves as both the window title and the main text; the caller adds the buttons.
    auto* box = new QMessageBox(icon, title, title, QMessageBox::NoButton, parent);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(text);
    // The labels are the box's own; their names are Qt's.
    if (auto* heading = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
    }
    if (auto* body = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        body->setTextFormat(Qt::PlainText);
    }
    return box;
}

}  // namespace orvane::app
