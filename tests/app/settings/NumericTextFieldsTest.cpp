/*
 * Checks the number fields of the settings pages from outside: the two text parsers, the integer
 * and real fields as keystrokes arrive through retype, and the stepper's buttons at the ends of
 * its range. Each field case keeps one order: set the stored value, spy on numberEdited, type,
 * compare the text while typing, then press Return and compare the text once editing has ended.
 * numberEdited carries the number as a double, even for the integer field.
 */
#include "pages/NumericTextFields.h"

#include "app/shell/QtPrint.h"
#include "Retype.h"

#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>

using namespace orvane::app;

namespace {

// The cases hold the integer parser to one optional sign and ASCII digits, with no space on either
// side; "9223372036854775808" is one past INT64_MAX, so it gives nothing instead of wrapping.
TEST(NumberParsing, WholeNumbers)
{
    const struct {
        const char* text;
        std::optional<int64_t> expected;
    } cases[] = {
        {"42", 42},
        {"+7", 7},
        {"-3", -3},
        {"0", 0},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},  // overflow
        {"", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"+-1", std::nullopt},
        {"-", std::nullopt},
        {"12a", std::nullopt},
        {"1.0", std::nullopt},
        {"1e3", std::nullopt},
        {"０", std::nullopt},  // full-width digit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseIntegerText(c.text), c.expected);
    }
}

// The real parser takes decimal text with a point at either end and an exponent. It refuses
// surrounding space, "inf", "nan", hex and a comma as separator; "1e999" would not fit a double,
// so it gives nothing.
TEST(NumberParsing, RealNumbers)
{
    const struct {
        const char* text;
        std::optional<double> expected;
    } cases[] = {
        {"240", 240.0},   {"240.5", 240.5},       {"-1.5", -1.5},         {"+2", 2.0},
        {".5", 0.5},      {"5.", 5.0},            {"1e2", 100.0},         {"", std::nullopt},
        {" 1", std::nullopt}, {"1 ", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt},
        {"1e999", std::nullopt}, {"0x10", std::nullopt}, {"1,5", std::nullopt}, {"1.2.3", std::nullopt},
        {"abc", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseRealText(c.text), c.expected);
    }
}

// The maximum holds while typing: the text is replaced at once, as "70000" turns into "65535". The
// minimum shows only when editing ends. "0" with a minimum of 1 stores 1 but still shows "0" until
// Return, so a short entry such as "3" on the way to "30" is not pushed up under the user's
// fingers.
TEST(NumberTextFields, TypingLimitsToTheRange)
{
    const struct {
        const char* name;
        int64_t minimum;
        int64_t maximum;
        int64_t initial;
        const char* typed;
        std::optional<int64_t> stored;  // absent: nothing written
        const char* shownWhileTyping;
        const char* shownAfterEditing;
    } cases[] = {
        {"above the maximum replaced at once", 1, 65535, 587, "70000", 65535, "65535", "65535"},
        {"below the minimum stored as the minimum", 1, 65535, 587, "0", 1, "0", "1"},
        {"short entry on the way to a valid one", 5, 600, 60, "30", 30, "30", "30"},
        {"letters store nothing", 1, 99, 10, "x", std::nullopt, "x", "10"},
        {"in range", 1, 99, 10, "42", 42, "42", "42"},
        {"minutes field 120", 1, 99, 10, "120", 99, "99", "99"},
        {"negative below a minimum of zero", 0, 100, 20, "-5", 0, "-5", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IntTextField field(c.minimum, c.maximum);
        field.setValue(c.initial);
        QSignalSpy edits(&field, &NumberTextField::numberEdited);
        retype(&field, c.typed);
        EXPECT_EQ(field.text(), c.shownWhileTyping);
        // With no readable number no edit is emitted and the stored value stays; Return then puts
        // it back in the text, as "x" turns into "10".
        if (c.stored) {
            ASSERT_FALSE(edits.isEmpty());
            EXPECT_EQ(edits.last().at(0).toDouble(), double(*c.stored));
            EXPECT_EQ(field.intValue(), *c.stored);
        } else {
            EXPECT_TRUE(edits.isEmpty());
            EXPECT_EQ(field.intValue(), c.initial);
        }
        // Return ends the editing, and the text is brought in line with the stored value.
        QTest::keyClick(&field, Qt::Key_Return);
        EXPECT_EQ(field.text(), c.shownAfterEditing);
    }
}

TEST(NumberTextFields, RealFieldShowsItsDecimals)
{
    // One decimal between 0 and 300: the stored 240 shows as "240.0".
    DoubleTextField field(0, 300, 1);
    field.setValue(240);
    EXPECT_EQ(field.text(), "240.0");
    QSignalSpy edits(&field, &NumberTextField::numberEdited);
    retype(&field, "350");
    EXPECT_EQ(field.text(), "300.0");
    EXPECT_EQ(field.value(), 300.0);
    // The keystrokes on the way: 3, 35, then 300 for 350.
    ASSERT_EQ(edits.size(), 3);
    EXPECT_EQ(edits.at(2).at(0).toDouble(), 300.0);

    // Clearing the field writes nothing; the stored value comes back when
    // editing ends.
    edits.clear();
    field.selectAll();
    QTest::keyClick(&field, Qt::Key_Backspace);
    EXPECT_EQ(field.text(), "");
    EXPECT_TRUE(edits.isEmpty());
    // Return restores the text from the stored 300, not from the empty field.
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_EQ(field.text(), "300.0");

    // A whole number typed into a field with decimals is left alone while
    // typing and shown with its decimals afterwards.
    retype(&field, "12");
    EXPECT_EQ(field.text(), "12");
    EXPECT_EQ(field.value(), 12.0);
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_EQ(field.text(), "12.0");
}

// A step that would pass the end is clamped: 59.5 up by 1 gives 60, not 60.5. At the maximum the
// up button is disabled, so the second click emits nothing.
TEST(Stepper, MovesByItsStepWithinTheRange)
{
    StepperView stepper(1, 60, 1);
    QSignalSpy steps(&stepper, &StepperView::stepped);
    stepper.setValue(59.5);
    stepper.upButton()->click();
    EXPECT_EQ(stepper.value(), 60.0);
    EXPECT_FALSE(stepper.upButton()->isEnabled());
    stepper.upButton()->click();  // disabled: nothing
    ASSERT_EQ(steps.size(), 1);
    EXPECT_EQ(steps.at(0).at(0).toDouble(), 60.0);

    // setValue emits no stepped signal, since the count moves from 1 to 2 only by the click. At
    // the minimum the down button is disabled.
    stepper.setValue(1);
    EXPECT_FALSE(stepper.downButton()->isEnabled());
    EXPECT_TRUE(stepper.upButton()->isEnabled());
    stepper.upButton()->click();
    EXPECT_EQ(stepper.value(), 2.0);
    EXPECT_EQ(steps.size(), 2);
}

}  // namespace
