/*
 * Builds the event calendar. Helpers in the calendar namespace lay out a Monday-first month as a
 * list of optional dates, and CalendarView turns that list into a grid of CalendarDayCell buttons
 * under a header and a weekday row. The view keeps the displayed month, the selected day and the
 * days with events. rebuildGrid recreates the cells whenever the month changes, while refreshMarks
 * only repaints the selection, today and the event dots on the existing cells. User actions change
 * these values first and only then emit the signals. The injected clock is read again on each
 * refresh.
 */
#include "pages/CalendarView.h"

#include "drawing/Theme.h"
#include "l10n/Loc.h"
#include "shell/ShellStyle.h"

#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvane::app {

namespace calendar {

// Day 1 of the same year and month, so any two dates in one month compare equal after this; the
// view stores only normalised months.
QDate normalized(QDate date) { return QDate(date.year(), date.month(), 1); }

int leadingEmptyCells(QDate month)
{
    // Weekday of the 1st counted Sunday = 1 ... Saturday = 7.
    const int weekday = normalized(month).dayOfWeek() % 7 + 1;
    // Shifts the Sunday-first number to Monday = 0 … Sunday = 6. For a month whose 1st is a
    // Wednesday: dayOfWeek 3 → weekday 4 → (4 + 5) % 7 = 2 empty cells, for Monday and Tuesday.
    return (weekday + 5) % 7;
}

std::vector<std::optional<QDate>> cellDates(QDate month)
{
    const QDate first = normalized(month);
    // Starts as that many empty optionals, and the days are appended after them. A 31-day month
    // starting on a Sunday gives 6 + 31 = 37 cells, which fill six grid rows.
    std::vector<std::optional<QDate>> cells(static_cast<std::size_t>(leadingEmptyCells(first)));
    for (int day = 0; day < first.daysInMonth(); ++day) {
        cells.emplace_back(first.addDays(day));
    }
    return cells;
}

QString monthTitle(QDate month, l10n::AppLanguage language)
{
    switch (language) {
    case l10n::AppLanguage::zh:
        return QString::number(month.year()) + QStringLiteral(" 年 ") + QString::number(month.month()) +
               QStringLiteral(" 月");
    case l10n::AppLanguage::en:
        return QLocale(QLocale::English).toString(month, "MMMM yyyy");
    case l10n::AppLanguage::es:
        // Spanish writes the month and year joined by "de" ("mayo de 2024").
        return QLocale(QLocale::Spanish).toString(month, "MMMM 'de' yyyy");
    }
    // Reached only for a language value outside the three cases, giving an empty title.
    return {};
}

const std::vector<std::string_view>& weekdayKeys()
{
    // Chinese weekday names used as translation keys for tr8, Monday first. The static vector
    // keeps the returned reference valid, and its size sets how many weekday labels the view
    // creates.
    static const std::vector<std::string_view> keys{"一", "二", "三", "四", "五", "六", "日"};
    return keys;
}

}  // namespace calendar

namespace {

// Diameter of the day-number circle. The circle starts 1 pixel down and the event dot sits 3
// pixels below it, which ends at 34 and stays within the cell's 36-pixel size hint.
constexpr int circleSize = 26;
constexpr int eventDotSize = 4;
// Fixed height of the blank widgets placed in the leading empty cells.
constexpr int emptyCellHeight = 28;

}  // namespace

CalendarDayCell::CalendarDayCell(QDate date, QWidget* parent) : QAbstractButton(parent), date_(date)
{
    setCursor(Qt::PointingHandCursor);
    setText(QString::number(date.day()));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void CalendarDayCell::setMarks(bool selected, bool today, bool hasEvents)
{
    // Repaints only when a mark actually changes, so refreshMarks can run over every cell without
    // redrawing unchanged ones.
    if (selected == selected_ && today == today_ && hasEvents == hasEvents_) {
        return;
    }
    selected_ = selected;
    today_ = today;
    hasEvents_ = hasEvents;
    update();
}

void CalendarDayCell::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = Theme::accentColor();
    // The circle is centred horizontally and pinned 1 pixel from the top, whatever the cell's
    // height.
    const QRectF circle((width() - circleSize) / 2.0, 1, circleSize, circleSize);

    QColor textColor = palette().color(QPalette::WindowText);
    // Selection wins over today: a selected today gets the filled circle, not the ring.
    if (selected_) {
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        p.drawEllipse(circle);
        textColor = Theme::white;
    } else if (today_) {
        p.setPen(QPen(accent, 1.3));
        p.setBrush(Qt::NoBrush);
        // Inset by half the 1.3 pen width, so the stroke stays inside the same circle the fill
        // would cover.
        p.drawEllipse(circle.adjusted(0.65, 0.65, -0.65, -0.65));
        textColor = accent;
    }
    p.setPen(textColor);
    p.setFont(shellFont(12));
    p.drawText(circle, Qt::AlignCenter, text());

    if (hasEvents_) {
        p.setPen(Qt::NoPen);
        // The dot's colour follows selection: white when the day is selected, the accent colour
        // otherwise.
        p.setBrush(selected_ ? Theme::white : accent);
        p.drawEllipse(QRectF((width() - eventDotSize) / 2.0, circle.bottom() + 3, eventDotSize, eventDotSize));
    }
}

// An empty clock falls back to the system clock.
CalendarView::CalendarView(QWidget* parent, Clock now)
    : QWidget(parent), now_(now ? std::move(now) : Clock([] { return std::chrono::system_clock::now(); }))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(8);

    auto* header = new QHBoxLayout();
    previous_ = new QToolButton(this);
    previous_->setObjectName("calendarPrevious");
    previous_->setText(QStringLiteral("‹"));
    previous_->setAutoRaise(true);
    title_ = new QLabel(this);
    title_->setObjectName("calendarTitle");
    title_->setFont(shellFont(14, QFont::DemiBold));
    title_->setAlignment(Qt::AlignCenter);
    next_ = new QToolButton(this);
    next_->setObjectName("calendarNext");
    next_->setText(QStringLiteral("›"));
    next_->setAutoRaise(true);
    // As wide as its text: a push button's minimum width would take the
    // room the month's name needs in some languages.
    todayButton_ = new QToolButton(this);
    todayButton_->setObjectName("calendarToday");
    header->addWidget(previous_);
    header->addWidget(title_, 1);
    header->addWidget(next_);
    header->addWidget(todayButton_);
    column->addLayout(header);

    auto* weekdays = new QHBoxLayout();
    weekdays->setSpacing(2);
    // One label per weekday key. retranslate relies on weekdayLabels_ and weekdayKeys() having the
    // same order and size.
    for (std::size_t i = 0; i < calendar::weekdayKeys().size(); ++i) {
        auto* label = new QLabel(this);
        label->setAlignment(Qt::AlignCenter);
        label->setFont(shellFont(11, QFont::DemiBold));
        QPalette lp = label->palette();
        QColor dim = lp.color(QPalette::WindowText);
        dim.setAlphaF(0.6f);
        lp.setColor(QPalette::WindowText, dim);
        label->setPalette(lp);
        weekdays->addWidget(label, 1);
        weekdayLabels_.push_back(label);
    }
    column->addLayout(weekdays);

    grid_ = new QGridLayout();
    grid_->setHorizontalSpacing(2);
    grid_->setVerticalSpacing(6);
    // Seven equally stretched columns, so the day cells share the width evenly.
    for (int c = 0; c < 7; ++c) {
        grid_->setColumnStretch(c, 1);
    }
    column->addLayout(grid_);

    noEventsNote_ = new QLabel(this);
    noEventsNote_->setObjectName("calendarNoEvents");
    QFont italic = shellFont(11);
    italic.setItalic(true);
    noEventsNote_->setFont(italic);
    noEventsNote_->setAlignment(Qt::AlignCenter);
    column->addWidget(noEventsNote_);
    column->addStretch(1);

    connect(previous_, &QToolButton::clicked, this, [this] { changeMonth(-1); });
    connect(next_, &QToolButton::clicked, this, [this] { changeMonth(1); });
    connect(todayButton_, &QToolButton::clicked, this, &CalendarView::goToToday);

    // The month must be set before retranslate, which writes the title from it, and before
    // rebuildGrid, which lays out its days.
    displayedMonth_ = calendar::normalized(today());
    retranslate();
    rebuildGrid();
}

QDate CalendarView::today() const
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now_().time_since_epoch()).count();
    // fromMSecsSinceEpoch yields local time, so this is the local calendar day of the clock's
    // instant.
    return QDateTime::fromMSecsSinceEpoch(ms).date();
}

void CalendarView::setDisplayedMonth(QDate month)
{
    const QDate normal = calendar::normalized(month);
    // Same month: the existing cells and their marks are kept.
    if (normal == displayedMonth_) {
        return;
    }
    displayedMonth_ = normal;
    title_->setText(monthTitleText());
    rebuildGrid();
}

void CalendarView::setSelectedDate(std::optional<QDate> date)
{
    // The date need not fall in the shown month; it is marked only if one of the current cells
    // carries it.
    selectedDate_ = date;
    refreshMarks();
}

void CalendarView::setDaysWithEvents(std::set<QDate> days)
{
    daysWithEvents_ = std::move(days);
    refreshMarks();
}

void CalendarView::changeMonth(int by)
{
    setDisplayedMonth(displayedMonth_.addMonths(by));
    // Emitted after the month has changed, so handlers read the new displayedMonth().
    emit displayedMonthChanged();
}

void CalendarView::goToToday()
{
    const QDate day = today();
    setDisplayedMonth(day);
    setSelectedDate(day);
    // Both signals are emitted even when the month and the selection were already today.
    emit displayedMonthChanged();
    emit selectedDateChanged();
}

QString CalendarView::monthTitleText() const
{
    return calendar::monthTitle(displayedMonth_, l10n::Loc::shared().language());
}

bool CalendarView::isNoEventsNoteShown() const { return !noEventsNote_->isHidden(); }

void CalendarView::retranslate()
{
    title_->setText(monthTitleText());
    todayButton_->setText(tr8("今天"));
    // Index i matches the weekday column created in the constructor.
    for (std::size_t i = 0; i < weekdayLabels_.size(); ++i) {
        weekdayLabels_[i]->setText(tr8(calendar::weekdayKeys()[i]));
    }
    noEventsNote_->setText(tr8("這個月沒有事件記錄"));
}

void CalendarView::rebuildGrid()
{
    // Deleting a widget also removes it from grid_, so the layout is empty before the new cells go
    // in.
    for (QWidget* w : spacers_) {
        delete w;
    }
    for (QWidget* w : cells_) {
        delete w;
    }
    spacers_.clear();
    cells_.clear();

    const auto dates = calendar::cellDates(displayedMonth_);
    emptyCells_ = 0;
    for (std::size_t i = 0; i < dates.size(); ++i) {
        // Seven cells per row. With 2 leading blanks, the 1st is index 2 (row 0, column 2) and the
        // 6th is index 7 (row 1, column 0).
        const int row = static_cast<int>(i / 7);
        const int col = static_cast<int>(i % 7);
        if (!dates[i]) {
            auto* spacer = new QWidget(this);
            spacer->setFixedHeight(emptyCellHeight);
            grid_->addWidget(spacer, row, col);
            spacers_.push_back(spacer);
            ++emptyCells_;
            continue;
        }
        auto* cell = new CalendarDayCell(*dates[i], this);
        cell->setObjectName(QStringLiteral("day_%1").arg(dates[i]->day()));
        // The date is copied into the lambda. A click selects that date and then reports the
        // change.
        connect(cell, &CalendarDayCell::clicked, this, [this, date = *dates[i]] {
            setSelectedDate(date);
            emit selectedDateChanged();
        });
        grid_->addWidget(cell, row, col);
        cells_.push_back(cell);
    }
    // New cells start unmarked, so marks are applied after every rebuild.
    refreshMarks();
}

void CalendarView::refreshMarks()
{
    // Today is reread on each refresh, so a passing midnight shows up on the next refresh.
    const QDate now = today();
    for (CalendarDayCell* cell : cells_) {
        const QDate d = cell->date();
        cell->setMarks(selectedDate_ == d, d == now, daysWithEvents_.contains(d));
    }
    // The note depends only on whether the event set as a whole is empty.
    noEventsNote_->setHidden(!daysWithEvents_.empty());
}

}  // namespace orvane::app
