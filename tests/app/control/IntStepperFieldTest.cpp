/*
 * Tests for IntStepperField, a line edit paired with up and down buttons that holds an integer
 * inside a fixed range. Each keystroke is parsed at once: a number outside the range is clamped to
 * the nearest bound, and text that is not a number leaves the stored value alone. Pressing Return
 * rewrites the text to the stored value. The buttons step by one and disable themselves at the
 * bounds. valueChanged fires only when the stored value actually moves.
 */
#include "pages/IntStepperField.h"

#include "app/shell/QtPrint.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using orvane::app::IntStepperField;

// Typing replaces the whole text keystroke by keystroke, as a user does
// after selecting the field's content.
static void typeInto(IntStepperField& field, const QString& text)
{
    // Selecting all and deleting empties the field first, so the clicks that follow build the text
    // from nothing.
    field.lineEdit()->selectAll();
    QTest::keyClick(field.lineEdit(), Qt::Key_Backspace);
    QTest::keyClicks(field.lineEdit(), text);
}

TEST(IntStepperField, TypedValuesAreLimitedAndReachTheStepper)
{
    struct Case {
        const char* typed;
        int stored;
        bool upEnabled;
        bool downEnabled;
        const char* shownAfterEditing;
    };
    const Case cases[] = {
        {"0", 1, true, false, "1"},
        {"120", 99, false, true, "99"},
        {"9999", 99, false, true, "99"},
        {"55", 55, true, true, "55"},
        {"-4", 1, true, false, "1"},
        {"x", 10, true, true, "10"},  // not a number: nothing changes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Range 1 to 99, starting at 10, so the row whose text is not a number expects 10.
        IntStepperField field(1, 99, 10);
        QSignalSpy changed(&field, &IntStepperField::valueChanged);
        typeInto(field, c.typed);
        EXPECT_EQ(field.value(), c.stored);
        EXPECT_EQ(field.upButton()->isEnabled(), c.upEnabled);
        EXPECT_EQ(field.downButton()->isEnabled(), c.downEnabled);
        // No signal exactly when the final value equals the starting 10.
        EXPECT_EQ(changed.isEmpty(), c.stored == 10);
        // Return ends editing; the text is rewritten to the stored value, so a typed -4 shows as
        // 1.
        QTest::keyClick(field.lineEdit(), Qt::Key_Return);
        EXPECT_EQ(field.lineEdit()->text(), QString(c.shownAfterEditing));
    }
}

TEST(IntStepperField, StepperStaysInsideTheRangeAndShowsInTheText)
{
    IntStepperField field(1, 99, 98);
    QSignalSpy changed(&field, &IntStepperField::valueChanged);
    field.upButton()->click();
    EXPECT_EQ(field.value(), 99);
    EXPECT_FALSE(field.upButton()->isEnabled());
    // A disabled QAbstractButton ignores click(), so no step and no signal follow.
    field.upButton()->click();  // disabled: no effect
    EXPECT_EQ(field.value(), 99);
    EXPECT_EQ(field.lineEdit()->text(), "99");

    field.setValue(2);
    field.downButton()->click();
    field.downButton()->click();
    EXPECT_EQ(field.value(), 1);
    EXPECT_EQ(field.lineEdit()->text(), "1");
    EXPECT_FALSE(field.downButton()->isEnabled());
    EXPECT_TRUE(field.upButton()->isEnabled());
    // The three changes are the step 98 to 99, setValue(2), and 2 to 1. The second down click
    // meets a disabled button and adds nothing.
    EXPECT_EQ(changed.count(), 3);  // 99, 2, 1
}
