/*
 * Tests the month-grid helpers in the calendar namespace and the CalendarView widget built on
 * them. The helpers work out how many blank cells come before the 1st in a Monday-first week, the
 * list of cell dates, and a month title in an explicitly given language. The fixture sets the
 * shared localisation to zh before each test and gives the view a fixed clock at 2024-05-15 10:00,
 * so the opening month and "today" never depend on the real date. The tests drive the view through
 * its setters, mouse clicks and its month and today methods, then check its state, the pixels of
 * grabbed cells and how many signals it emitted.
 */
#include "pages/CalendarView.h"

#include "app/history/HistoryTestSupport.h"
#include "drawing/Theme.h"

#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::app;
using test::localTime;

namespace {

// The blank count is the 1st's dayOfWeek minus one: 1 October 2023 is a Sunday (7), so 6 blanks,
// and 1 January 2024 is a Monday (1), so none.
TEST(CalendarGridTest, LeadingEmptyCellsForAMondayFirstWeek)
{
    struct Case {
        QDate month;
        int empty;
        int days;
    };
    // Each case is any date in the month, the expected number of blanks and the month's length;
    // 2024-05-20 stands for May, whose 1st is a Wednesday (3), giving 2.
    const std::vector<Case> cases{
        {QDate(2023, 10, 1), 6, 31},   // starts on a Sunday
        {QDate(2024, 1, 1), 0, 31},    // starts on a Monday
        {QDate(2024, 5, 20), 2, 31},   // a Wednesday; any day of the month names it
        {QDate(2023, 7, 1), 5, 31},    // a Saturday
        {QDate(2024, 2, 1), 3, 29},    // a Thursday, leap February
        {QDate(2026, 2, 1), 6, 28},    // a Sunday, four weeks of days
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.month.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(calendar::leadingEmptyCells(c.month), c.empty);
        const auto cells = calendar::cellDates(c.month);
        // The cells are the blanks followed by one date per day, with no trailing padding: October
        // 2023 gives 6 + 31 = 37.
        ASSERT_EQ(cells.size(), static_cast<std::size_t>(c.empty + c.days));
        for (int i = 0; i < c.empty; ++i) {
            EXPECT_FALSE(cells[static_cast<std::size_t>(i)].has_value());
        }
        EXPECT_EQ(cells[static_cast<std::size_t>(c.empty)], QDate(c.month.year(), c.month.month(), 1));
        EXPECT_EQ(cells.back(), QDate(c.month.year(), c.month.month(), c.days));
        // The 1st sits in its weekday's column, Monday first.
        EXPECT_EQ(c.empty % 7, cells[static_cast<std::size_t>(c.empty)]->dayOfWeek() - 1);
    }
}

// The language is passed in rather than read from the shared localisation, so each format can be
// checked side by side.
TEST(CalendarGridTest, MonthTitlesPerLanguage)
{
    const QDate may(2024, 5, 1);
    EXPECT_EQ(calendar::monthTitle(may, l10n::AppLanguage::zh), QString::fromUtf8("2024 年 5 月"));
    EXPECT_EQ(calendar::monthTitle(may, l10n::AppLanguage::en), "May 2024");
    EXPECT_EQ(calendar::monthTitle(may, l10n::AppLanguage::es), "mayo de 2024");
}

class CalendarViewTest : public ::testing::Test {
protected:
    // The shared localisation is process-wide, so each test resets it; the title check at 423
    // expects the zh format.
    void SetUp() override { l10n::Loc::shared().setLanguage(l10n::AppLanguage::zh); }

    // The second argument supplies the current time, which fixes May 2024 as the opening month and
    // the 15th as today.
    CalendarView view{nullptr, [] { return localTime(2024, 5, 15, 10); }};

    // Returns null when no cell has that day, so callers only ask for days of the month being
    // displayed.
    CalendarDayCell* cell(int day) const
    {
        for (auto* c : view.dayCells()) {
            if (c->date().day() == day) {
                return c;
            }
        }
        return nullptr;
    }
};

TEST_F(CalendarViewTest, OpensOnTodaysMonthAndLaysOutOtherMonths)
{
    EXPECT_EQ(view.displayedMonth(), QDate(2024, 5, 1));
    EXPECT_EQ(view.monthTitleText(), QString::fromUtf8("2024 年 5 月"));
    EXPECT_EQ(view.emptyCellCount(), 2);
    EXPECT_TRUE(cell(15)->isToday());

    // Any date in the month may be given; the displayed month is normalised to its 1st.
    view.setDisplayedMonth(QDate(2023, 10, 17));
    EXPECT_EQ(view.displayedMonth(), QDate(2023, 10, 1));
    EXPECT_EQ(view.emptyCellCount(), 6);
    EXPECT_EQ(view.dayCells().size(), 31u);
    view.setDisplayedMonth(QDate(2024, 1, 1));
    EXPECT_EQ(view.emptyCellCount(), 0);
}

TEST_F(CalendarViewTest, MarksSelectionTodayAndEventDays)
{
    // Gives the view a size before any cell's pixels are grabbed.
    view.resize(300, 340);
    view.setSelectedDate(QDate(2024, 5, 3));
    view.setDaysWithEvents({QDate(2024, 5, 3), QDate(2024, 5, 15)});
    EXPECT_FALSE(view.isNoEventsNoteShown());

    EXPECT_TRUE(cell(3)->isSelectedDay());
    EXPECT_TRUE(cell(3)->hasEvents());
    EXPECT_FALSE(cell(15)->isSelectedDay());
    EXPECT_TRUE(cell(15)->isToday());
    EXPECT_TRUE(cell(15)->hasEvents());
    EXPECT_FALSE(cell(4)->hasEvents());

    // Selected: accent disc with a white dot; today: accent dot under the ring.
    const QColor accent = Theme::accentColor();
    view.show();
    const QImage selected = cell(3)->grab().toImage();
    const int cx = selected.width() / 2;
    // Samples are taken at offsets from each cell's horizontal centre: the selected cell has
    // accent 9 px left of centre at y 14, and the today cell has accent at the centre at y 32 but
    // not at the selected cell's spot (458).
    EXPECT_EQ(selected.pixelColor(cx - 9, 14).rgb(), accent.rgb());
    EXPECT_EQ(selected.pixelColor(cx, 32).rgb(), QColor(Qt::white).rgb());
    const QImage today = cell(15)->grab().toImage();
    EXPECT_EQ(today.pixelColor(cx, 32).rgb(), accent.rgb());
    EXPECT_NE(today.pixelColor(cx - 9, 14).rgb(), accent.rgb());
    view.hide();

    // An empty set of event days brings up the no-events note.
    view.setDaysWithEvents({});
    EXPECT_TRUE(view.isNoEventsNoteShown());
}

TEST_F(CalendarViewTest, UserChangesReportThroughTheSignals)
{
    view.show();
    // The spies count only emissions from this point on.
    QSignalSpy months(&view, &CalendarView::displayedMonthChanged);
    QSignalSpy dates(&view, &CalendarView::selectedDateChanged);

    QTest::mouseClick(cell(9), Qt::LeftButton);
    EXPECT_EQ(view.selectedDate(), QDate(2024, 5, 9));
    EXPECT_EQ(dates.count(), 1);
    EXPECT_EQ(months.count(), 0);

    // The selection survives a change of month.
    view.setDisplayedMonth(QDate(2023, 12, 1));
    // From December, Next crosses into January of the following year.
    QTest::mouseClick(view.findChild<QToolButton*>("calendarNext"), Qt::LeftButton);
    EXPECT_EQ(view.displayedMonth(), QDate(2024, 1, 1));
    EXPECT_EQ(months.count(), 1);
    EXPECT_EQ(view.selectedDate(), QDate(2024, 5, 9));
    view.changeMonth(-2);
    EXPECT_EQ(view.displayedMonth(), QDate(2023, 11, 1));

    view.goToToday();
    EXPECT_EQ(view.displayedMonth(), QDate(2024, 5, 1));
    EXPECT_EQ(view.selectedDate(), QDate(2024, 5, 15));
    // Three month changes: the Next click, changeMonth and goToToday each emit once, and the
    // counts show the programmatic setDisplayedMonth at 477 emitted none.
    EXPECT_EQ(months.count(), 3);
    // Two date changes: the click on the 9th and goToToday's move to the 15th.
    EXPECT_EQ(dates.count(), 2);
}

}  // namespace
