#include "pages/IntStepperField.h"

#include "app/shell/QtPrint.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using orvane::app::IntStepperField;
using orvane::app::parseWholeNumber;

TEST(IntStepperField, ParsesOnlyPlainWholeNumbers)
{
    struct Case {
        const char* text;
        std::optional<long long> expected;
    };
    const Case cases[] = {
        {"42", 42},
        {"+7", 7},
        {"-3", -3},
        {"007", 7},
        {"9223372036854775807", 9223372036854775807LL},
        {"-9223372036854775808", std::numeric_limits<long long>::min()},
        {"9223372036854775808", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"1.5", std::nullopt},
        {"1e3", std::nullopt},
        {"abc", std::nullopt},
        {"\xef\xbc\x95", std::nullopt},  // a full-width digit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseWholeNumber(QString::fromUtf8(c.text)), c.expected);
    }
}

// Typing replaces the whole text keystroke by keystroke, as a user does
// after selecting the field's content.
static void typeInto(IntStepperField& field, const QString& text)
{
    field.lineEdit()->selectAll();
    QTest::keyClick(field.lineEdit(), Qt::Key_Backspace);
    QTest::keyClicks(field.lineEdit(), text);
}

TEST(IntStepperField, TypedValuesAreLimitedToTheRange)
{
    struct Case {
        const char* typed;
        int stored;
        const char* shown;
    };
    const Case cases[] = {
        {"0", 1, "1"},
        {"120", 99, "99"},
        {"55", 55, "55"},
        {"-4", 1, "1"},
        // Once the value sits at the limit, further keystrokes leave the
        // text as typed (overflow included) until the next edit.
        {"9999", 99, "9999"},
        {"99999999999999999999999", 99, "99999999999999999999999"},
        {"x", 10, "x"},  // not a number: nothing changes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        IntStepperField field(1, 99, 10);
        typeInto(field, c.typed);
        EXPECT_EQ(field.value(), c.stored);
        EXPECT_EQ(field.lineEdit()->text(), QString(c.shown));
    }
}

TEST(IntStepperField, StepperStaysInsideTheRange)
{
    IntStepperField field(1, 99, 98);
    QSignalSpy changed(&field, &IntStepperField::valueChanged);
    field.upButton()->click();
    EXPECT_EQ(field.value(), 99);
    EXPECT_FALSE(field.upButton()->isEnabled());
    field.upButton()->click();  // disabled: no effect
    EXPECT_EQ(field.value(), 99);
    EXPECT_EQ(field.lineEdit()->text(), "99");

    field.setValue(2);
    field.downButton()->click();
    field.downButton()->click();
    EXPECT_EQ(field.value(), 1);
    EXPECT_FALSE(field.downButton()->isEnabled());
    EXPECT_TRUE(field.upButton()->isEnabled());
    EXPECT_EQ(changed.count(), 3);  // 99, 2, 1
}
