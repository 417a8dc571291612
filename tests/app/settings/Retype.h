#pragma once

#include <QLineEdit>
#include <QString>
#include <QTest>

// Replaces the field's text as a user does: select all, then type.
inline void retype(QLineEdit* field, const QString& text)
{
    field->selectAll();
    QTest::keyClicks(field, text);
}
