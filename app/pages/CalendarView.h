#pragma once

#include "l10n/AppLanguage.h"

#include <QAbstractButton>
#include <QDate>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

class QGridLayout;
class QLabel;
class QPushButton;
class QToolButton;

namespace orvane::app {

// The month grid of the event calendar: Gregorian, weeks starting on Monday.
namespace calendar {

// The first day of `date`'s month.
QDate normalized(QDate date);
// How many empty cells come before the 1st of `month` in a Monday-first week.
int leadingEmptyCells(QDate month);
// The cells of `month`: the leading empty cells (none), then every day; no
// trailing cells.
std::vector<std::optional<QDate>> cellDates(QDate month);
// "2024 年 5 月" in Chinese, the month name and year in English or Spanish.
QString monthTitle(QDate month, l10n::AppLanguage language);
// The weekday column keys, Monday first.
const std::vector<std::string_view>& weekdayKeys();

}  // namespace calendar

// One day of the grid: the day number in a circle and a dot for events.
class CalendarDayCell : public QAbstractButton {
    Q_OBJECT
public:
    CalendarDayCell(QDate date, QWidget* parent = nullptr);

    QDate date() const { return date_; }
    void setMarks(bool selected, bool today, bool hasEvents);
    bool isSelectedDay() const { return selected_; }
    bool isToday() const { return today_; }
    bool hasEvents() const { return hasEvents_; }

    QSize sizeHint() const override { return {30, 36}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QDate date_;
    bool selected_ = false;
    bool today_ = false;
    bool hasEvents_ = false;
};

// A month calendar with a header (previous, title, next, today), the weekday
// row and the day grid. The owner sets the month, the selection and the
// days with events; the view reports the user's changes through its
// signals, after it has changed its own values. UI thread only.
class CalendarView : public QWidget {
    Q_OBJECT
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    explicit CalendarView(QWidget* parent = nullptr, Clock now = {});

    QDate displayedMonth() const { return displayedMonth_; }
    // Shows the month of `month` (normalised); no signal.
    void setDisplayedMonth(QDate month);
    const std::optional<QDate>& selectedDate() const { return selectedDate_; }
    void setSelectedDate(std::optional<QDate> date);
    void setDaysWithEvents(std::set<QDate> days);

    void changeMonth(int by);
    void goToToday();
    void retranslate();

    int emptyCellCount() const { return emptyCells_; }
    std::vector<CalendarDayCell*> dayCells() const { return cells_; }
    QString monthTitleText() const;
    bool isNoEventsNoteShown() const;

signals:
    void displayedMonthChanged();
    void selectedDateChanged();

private:
    void rebuildGrid();
    void refreshMarks();
    QDate today() const;

    Clock now_;
    QDate displayedMonth_;
    std::optional<QDate> selectedDate_;
    std::set<QDate> daysWithEvents_;

    QLabel* title_ = nullptr;
    QToolButton* previous_ = nullptr;
    QToolButton* next_ = nullptr;
    QToolButton* todayButton_ = nullptr;
    std::vector<QLabel*> weekdayLabels_;
    QGridLayout* grid_ = nullptr;
    QLabel* noEventsNote_ = nullptr;
    std::vector<CalendarDayCell*> cells_;
    std::vector<QWidget*> spacers_;
    int emptyCells_ = 0;
};

}  // namespace orvane::app
