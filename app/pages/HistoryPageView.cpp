/*
 * Builds the history page as a tab bar over a stacked widget with four pages: a trend chart with a
 * range picker and series chips, an event calendar with the chosen day's table, a self-test list
 * with the chosen run's battery curve, and the outage list. Every database read goes through
 * runQuery on the background runner and comes back on the UI thread. A ticket for each query kind
 * drops any answer that a newer request has overtaken, and queriesSettled fires once no job is
 * pending. The decisions and texts come from the history helpers, while this class owns the
 * widgets, the cached results and the current selections.
 */
#include "pages/HistoryPageView.h"

#include "drawing/Theme.h"
#include "pages/OutageListView.h"

#include "drawing/ChartLegendChip.h"
#include "drawing/DrawnText.h"
#include "drawing/LineChartView.h"
#include "drawing/MultiLineChartView.h"
#include "l10n/Loc.h"
#include "l10n/ShownText.h"
#include "pages/CalendarView.h"
#include "pages/UiThread.h"
#include "protocol/BatteryEstimate.h"
#include "shell/AppViewModel.h"
#include "shell/ShellStyle.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFontMetricsF>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTabBar>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>

namespace orvane::app {

namespace {

// About one point per pixel column of the chart (each slice keeps its lowest
// and highest point): every peak and dip is drawn, and a month of rows
// (over a million) paints as fast as an hour of them.
constexpr std::size_t chartBuckets = 300;
// Upper bound on the events read for one displayed month; the calendar marks and the day table see
// only these.
constexpr int monthEventLimit = 5000;
// Upper bound on the events read within each run's four-minute window when looking for its type
// message.
constexpr int selfTestEventLimit = 20;

// Fades a widget's text by lowering the alpha of its palette's WindowText color; 0.6 is used for
// captions and empty-state notes.
void dim(QWidget* w, double opacity)
{
    QPalette p = w->palette();
    QColor c = p.color(QPalette::WindowText);
    c.setAlphaF(static_cast<float>(opacity));
    p.setColor(QPalette::WindowText, c);
    w->setPalette(p);
}

// The start time in the one format shared by the list rows and the detail label.
QString startText(const store::SelfTestRun& run) { return history::formatLocal(run.startTime, "yyyy-MM-dd HH:mm:ss"); }

// One run of the self-test list: type, start, duration and a "›" mark. A
// text longer than the row is shortened; the tool tip holds all three.
class SelfTestRow : public QAbstractButton, public DrawsText {
public:
    // The three texts are joined as the button text and the tool tip, so the whole row can be read
    // even when it is painted shortened.
    SelfTestRow(QStringList texts, QWidget* parent) : QAbstractButton(parent), texts_(std::move(texts))
    {
        setCursor(Qt::PointingHandCursor);
        setText(texts_.join('\n'));
        setToolTip(texts_.join('\n'));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    const QStringList& texts() const { return texts_; }
    void setHighlighted(bool on)
    {
        if (highlighted_ != on) {
            highlighted_ = on;
            update();
        }
    }
    bool highlighted() const { return highlighted_; }
    QSize sizeHint() const override { return {300, 64}; }

    // The text areas leave 40 px free: 10 on the left, and the right-hand area where paintEvent
    // draws the ›. The last DrawnText argument carries the full text only when elision shortened
    // it, and is empty otherwise.
    std::vector<DrawnText> drawnTexts() const override
    {
        const double w = width() - 40;
        auto line = [&](int i, const QFont& font, QRectF room) {
            const QString shown = QFontMetricsF(font, this).elidedText(texts_.value(i), Qt::ElideRight, room.width());
            return DrawnText(shown, font, room, false, shown != texts_.value(i) ? texts_.value(i) : QString());
        };
        // The three lines sit at y 6, 25 and 42 within sizeHint's 64 px height: a bold type line
        // above two smaller lines.
        return {line(0, shellFont(13, QFont::DemiBold), QRectF(10, 6, w, 18)),
                line(1, shellFont(11), QRectF(10, 25, w, 16)), line(2, shellFont(11), QRectF(10, 42, w, 16))};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The box is inset by one pixel so the 1 px border is not clipped at the widget's edge.
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        QColor fill = Theme::accentColor();
        // A highlighted row gets a faint accent fill and an accent border; any other row gets a
        // transparent fill and the calendar's line color.
        fill.setAlphaF(highlighted_ ? 0.14f : 0.0f);
        p.setPen(QPen(highlighted_ ? Theme::accentColor() : Theme::calendarLine, 1));
        p.setBrush(fill);
        p.drawRoundedRect(box, 6, 6);

        const QColor text = palette().color(QPalette::WindowText);
        QColor muted = text;
        muted.setAlphaF(0.6f);
        const auto lines = drawnTexts();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // The first (type) line uses the full text color; the other lines use the 60% muted
            // color.
            p.setPen(i == 0 ? text : muted);
            p.setFont(lines[i].font);
            p.drawText(lines[i].room, Qt::AlignLeft | Qt::AlignVCenter, lines[i].text);
        }
        p.setPen(muted);
        p.setFont(shellFont(18));
        p.drawText(QRectF(width() - 28, 0, 20, height()), Qt::AlignCenter, QStringLiteral("›"));
    }

private:
    QStringList texts_;
    bool highlighted_ = false;
};

QComboBox* rangePicker(QWidget* parent)
{
    // At least 140 points, and as wide as its longest range in the current language.
    auto* picker = new QComboBox(parent);
    picker->setMinimumWidth(140);
    picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The items start empty and retranslatePicker fills them, so the picker's item order is the
    // history range index order.
    for (int i = 0; i < history::rangeCount; ++i) {
        picker->addItem(QString());
    }
    return picker;
}

struct RangeControls {
    QLabel* caption;
    QComboBox* picker;
    QPushButton* refresh;
};

// The row above a tab's content: caption, range picker and refresh button.
RangeControls addRangeControls(QWidget* tab, QVBoxLayout* column, const QString& name, int index)
{
    auto* row = new QHBoxLayout();
    RangeControls controls{new QLabel(tab), rangePicker(tab), new QPushButton(tab)};
    controls.caption->setBuddy(controls.picker);  // names the picker for assistive technology
    dim(controls.caption, 0.6);
    controls.picker->setObjectName(name + "RangePicker");
    // The index is set before the caller connects currentIndexChanged, so building the row starts
    // no query.
    controls.picker->setCurrentIndex(index);
    controls.refresh->setObjectName(name + "Refresh");
    row->addWidget(controls.caption);
    row->addWidget(controls.picker);
    row->addWidget(controls.refresh);
    row->addStretch(1);
    column->addLayout(row);
    return controls;
}

void retranslatePicker(QComboBox* picker)
{
    for (int i = 0; i < history::rangeCount; ++i) {
        picker->setItemText(i, tr8(history::rangeLabelKey(i)));
    }
}

}  // namespace

// Shared with every background job through a shared_ptr, so it outlives the page. `latest` holds
// the newest ticket of each query kind, and `closed` tells jobs still waiting that the page is
// gone.
struct HistoryPageView::Tickets {
    std::array<std::atomic<int>, queryKindCount> latest{};
    std::atomic<bool> closed{false};
};

// An injected clock or runner replaces the system clock or the history query runner when one is
// given; both are also handed on to the outage list.
HistoryPageView::HistoryPageView(AppViewModel& viewModel, QWidget* parent, Options options)
    : QWidget(parent),
      viewModel_(viewModel),
      now_(options.now ? std::move(options.now) : Clock([] { return std::chrono::system_clock::now(); })),
      runInBackground_(options.runInBackground ? std::move(options.runInBackground) : historyQueryRunner(viewModel)),
      tickets_(std::make_shared<Tickets>())
{
    // The displayed month and the selected day both start from today's local date.
    const QDate today = history::localDay(now_());
    displayedMonth_ = calendar::normalized(today);
    selectedDate_ = today;
    for (const QString& id : history::allSeriesIds()) {
        visibleOverlaySeriesIds_.insert(id);
    }
    for (const auto& def : history::overlaySeriesDefs(Theme::accentColor())) {
        // chartSeries_, like chips_ later, follows overlaySeriesDefs order, and the two are
        // indexed together; the labels stay empty until retranslate fills them.
        chartSeries_.push_back({def.id, QString(), def.color, def.axis, def.dash, {}, {}});
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(12);
    tabs_ = new QTabBar(this);
    tabs_->setObjectName("historyTabs");
    tabs_->setExpanding(false);
    tabs_->setDrawBase(false);
    // The four tab indices match the stack pages added below: chart, events, self-tests, outages.
    for (int i = 0; i < 4; ++i) {
        tabs_->addTab(QString());
    }
    auto* tabRow = new QHBoxLayout();
    tabRow->addStretch(1);
    tabRow->addWidget(tabs_);
    tabRow->addStretch(1);
    column->addLayout(tabRow);

    stack_ = new QStackedWidget(this);
    stack_->addWidget(buildChartTab());
    stack_->addWidget(buildEventsTab());
    stack_->addWidget(buildSelfTestTab());
    // The outage list fetches the logger and the battery estimate through callbacks each time it
    // reads, so it follows whatever logger the controller holds at that moment.
    outageList_ = new OutageListView({[this] { return viewModel_.controller().dataLogger(); },
                                      [this] { return batteryEstimator(); }, now_, runInBackground_, {}},
                                     this);
    stack_->addWidget(outageList_);
    column->addWidget(stack_, 1);
    connect(tabs_, &QTabBar::currentChanged, this, &HistoryPageView::setSelectedTab);

    // retranslate fills every label and also renders the day table and the run rows; the calls
    // after it show the initial chart, events and self-test hint.
    retranslate();
    showChartSeries();
    showDayEvents();
    showSelfTestRuns();
    showSelfTestCurve();

    // The QPointer skips calls that arrive after the page is destroyed, and invokeMethod runs
    // retranslate through the page's event loop when the call comes from another thread.
    QPointer<HistoryPageView> self(this);
    languageToken_ = l10n::Loc::shared().addObserver([self](l10n::AppLanguage) {
        if (self) {
            QMetaObject::invokeMethod(self.data(), &HistoryPageView::retranslate);
        }
    });
}

HistoryPageView::~HistoryPageView()
{
    // Jobs still waiting see `closed` and skip their query; the shared Tickets stays alive until
    // the last job releases it.
    tickets_->closed = true;
    l10n::Loc::shared().removeObserver(languageToken_);
}

QWidget* HistoryPageView::buildChartTab()
{
    auto* tab = new QWidget(this);
    auto* column = new QVBoxLayout(tab);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    // The controls are built with the current range index, and the signals are connected only
    // afterwards.
    const auto controls = addRangeControls(tab, column, "chart", chartRangeIndex_);
    chartRangeCaption_ = controls.caption;
    chartRangePicker_ = controls.picker;
    chartRefresh_ = controls.refresh;
    connect(chartRangePicker_, &QComboBox::currentIndexChanged, this, &HistoryPageView::setChartRangeIndex);
    connect(chartRefresh_, &QPushButton::clicked, this, &HistoryPageView::refreshChart);

    auto* chipRow = new QHBoxLayout();
    chipRow->setSpacing(8);
    for (const auto& def : history::overlaySeriesDefs(Theme::accentColor())) {
        auto* chip = new ChartLegendChip(QString(), def.color, true, tab);
        chip->setObjectName("chip_" + def.id);
        connect(chip, &ChartLegendChip::toggleRequested, this, [this, id = def.id] { toggleSeries(id); });
        chipRow->addWidget(chip);
        chips_.push_back(chip);
    }
    chipRow->addStretch(1);
    column->addLayout(chipRow);

    summaryProgress_ = new QLabel(tab);
    summaryProgress_->setObjectName("summaryProgress");
    summaryProgress_->setWordWrap(true);
    dim(summaryProgress_, 0.6);
    // Hidden until showSummaryProgress finds the logger building summaries.
    summaryProgress_->hide();
    column->addWidget(summaryProgress_);

    auto* frame = new QFrame(tab);
    frame->setObjectName("trendChartFrame");
    frame->setStyleSheet(QString("#trendChartFrame { border: 1px solid %1; }").arg(Theme::css(Theme::chartFrameLine)));
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(1, 1, 1, 1);
    trendChart_ = new MultiLineChartView(frame);
    // The right axis carries the percentage series (load and charge), with 5 points of margin at
    // either end.
    trendChart_->setRightAxisRange({-5, 105});
    frameLayout->addWidget(trendChart_);
    column->addWidget(frame, 1);
    return tab;
}

QWidget* HistoryPageView::buildEventsTab()
{
    auto* tab = new QWidget(this);
    auto* row = new QHBoxLayout(tab);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);

    calendar_ = new CalendarView(tab, now_);
    calendar_->setFixedSize(300, 340);
    calendar_->setDisplayedMonth(displayedMonth_);
    calendar_->setSelectedDate(selectedDate_);
    row->addWidget(calendar_, 0, Qt::AlignTop);
    // Month and day changes are copied into the page's fields before anything else, because the
    // queries and filters read those fields.
    connect(calendar_, &CalendarView::displayedMonthChanged, this, [this] {
        displayedMonth_ = calendar_->displayedMonth();
        refreshEventMonth();
    });
    connect(calendar_, &CalendarView::selectedDateChanged, this, [this] {
        selectedDate_ = calendar_->selectedDate();
        showDayEvents();
    });

    auto* pane = new QVBoxLayout();
    pane->setSpacing(8);
    dayTitle_ = new QLabel(tab);
    dayTitle_->setObjectName("dayTitle");
    dayTitle_->setFont(shellFont(14, QFont::Bold));
    pane->addWidget(dayTitle_);
    // A table whose texts wrap, so that every event reads whole (a reason
    // can be long), and can be selected and copied.
    dayList_ = new QTextBrowser(tab);
    dayList_->setObjectName("dayEvents");
    dayList_->setFrameShape(QFrame::NoFrame);
    dayList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Links are not followed, so clicking in the table never navigates away from it.
    dayList_->setOpenLinks(false);
    dayList_->document()->setDefaultFont(shellFont(12));
    dayList_->setStyleSheet("QTextBrowser { background: transparent; }");
    pane->addWidget(dayList_, 1);
    dayEmpty_ = new QLabel(tab);
    dayEmpty_->setObjectName("dayEmpty");
    dim(dayEmpty_, 0.6);
    pane->addWidget(dayEmpty_);
    pane->addStretch(0);
    row->addLayout(pane, 1);
    return tab;
}

QWidget* HistoryPageView::buildSelfTestTab()
{
    auto* tab = new QWidget(this);
    auto* column = new QVBoxLayout(tab);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    const auto controls = addRangeControls(tab, column, "selfTest", selfTestRangeIndex_);
    selfTestRangeCaption_ = controls.caption;
    selfTestRangePicker_ = controls.picker;
    selfTestRefresh_ = controls.refresh;
    connect(selfTestRangePicker_, &QComboBox::currentIndexChanged, this, &HistoryPageView::setSelfTestRangeIndex);
    connect(selfTestRefresh_, &QPushButton::clicked, this, &HistoryPageView::refreshSelfTestRuns);

    auto* body = new QHBoxLayout();
    body->setSpacing(16);
    auto* scroll = new QScrollArea(tab);
    scroll->setFixedWidth(320);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);  // a passive container: Tab passes it by
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget(scroll);
    // Rows are inserted above the empty note and the stretch, which stay at the end.
    runsColumn_ = new QVBoxLayout(list);
    runsColumn_->setContentsMargins(0, 0, 4, 0);
    runsColumn_->setSpacing(6);
    runsEmpty_ = new QLabel(list);
    runsEmpty_->setObjectName("selfTestEmpty");
    runsEmpty_->setWordWrap(true);
    dim(runsEmpty_, 0.6);
    runsColumn_->addWidget(runsEmpty_);
    runsColumn_->addStretch(1);
    scroll->setWidget(list);
    body->addWidget(scroll);

    auto* right = new QVBoxLayout();
    right->setSpacing(8);
    detailLabel_ = new QLabel(tab);
    detailLabel_->setObjectName("selfTestDetail");
    detailLabel_->setWordWrap(true);
    // Plain text, so stored messages in the detail label are never read as markup.
    detailLabel_->setTextFormat(Qt::PlainText);
    right->addWidget(detailLabel_);
    auto* frame = new QFrame(tab);
    frame->setObjectName("selfTestChartFrame");
    frame->setStyleSheet(QString("#selfTestChartFrame { border: 1px solid %1; border-radius: 8px; }")
                             .arg(Theme::css(Theme::chartFrameLine)));
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(4, 4, 4, 4);
    selfTestChart_ = new LineChartView(frame);
    selfTestChart_->setUnit("%");
    frameLayout->addWidget(selfTestChart_);
    right->addWidget(frame, 1);
    body->addLayout(right, 1);
    column->addLayout(body, 1);
    return tab;
}

void HistoryPageView::retranslate()
{
    // A tab's '&' marks a shortcut letter; "Outages & Export" means it.
    auto tabText = [](const char* key) { return tr8(key).replace('&', "&&"); };
    tabs_->setTabText(0, tabText("數據曲線"));
    tabs_->setTabText(1, tabText("事件記錄"));
    tabs_->setTabText(2, tabText("自測紀錄"));
    tabs_->setTabText(3, tabText("停電與匯出"));
    chartRangeCaption_->setText(tr8("時間範圍:"));
    selfTestRangeCaption_->setText(tr8("時間範圍:"));
    retranslatePicker(chartRangePicker_);
    retranslatePicker(selfTestRangePicker_);
    chartRefresh_->setText(tr8("重新整理"));
    selfTestRefresh_->setText(tr8("重新整理"));
    // chips_, chartSeries_ and defs share one order, so index i names the same series in all
    // three.
    const auto defs = history::overlaySeriesDefs(Theme::accentColor());
    for (std::size_t i = 0; i < defs.size(); ++i) {
        chips_[i]->setLabel(tr8(defs[i].labelKey));
        chartSeries_[i].label = tr8(defs[i].labelKey);
    }
    trendChart_->update();
    calendar_->retranslate();
    dayEmpty_->setText(tr8("這天沒有事件記錄。"));
    showDayEvents();
    runsEmpty_->setText(tr8("這段時間沒有數據記錄"));
    selfTestChart_->setTitle(tr8("電池容量"));
    // A detail that is shown keeps the text it was built with; only the hint follows the language.
    if (selfTest_.isHint()) {
        selfTest_.retranslate();
        detailLabel_->setText(selfTest_.label());
    }
    // Type labels are translated text, so they are rebuilt from the kept event messages and the
    // rows are drawn again.
    selfTestTypeLabels_.clear();
    for (const auto& message : selfTestMessages_) {
        selfTestTypeLabels_.push_back(history::selfTestTypeLabel(message));
    }
    showSelfTestRuns();
}

void HistoryPageView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimized window is
    // restored; only a show by the application reloads the four tabs.
    if (!event->spontaneous()) {
        refreshChart();
        refreshEventMonth();
        refreshSelfTestRuns();
        outageList_->refresh();
    }
}

void HistoryPageView::setSelectedTab(int tab)
{
    // Indices outside the four tabs are ignored. Setting the bar to the index it already has emits
    // nothing, so the call that comes from currentChanged does not loop.
    if (tab < 0 || tab > 3) {
        return;
    }
    selectedTab_ = tab;
    tabs_->setCurrentIndex(tab);
    stack_->setCurrentIndex(tab);
}

void HistoryPageView::setChartRangeIndex(int index)
{
    // An equal index returns early. The blocker keeps the programmatic setCurrentIndex from coming
    // back through currentIndexChanged, so one change makes one query.
    if (index == chartRangeIndex_) {
        return;
    }
    chartRangeIndex_ = index;
    const QSignalBlocker block(chartRangePicker_);
    chartRangePicker_->setCurrentIndex(index);
    refreshChart();
}

void HistoryPageView::setSelfTestRangeIndex(int index)
{
    if (index == selfTestRangeIndex_) {
        return;
    }
    selfTestRangeIndex_ = index;
    const QSignalBlocker block(selfTestRangePicker_);
    selfTestRangePicker_->setCurrentIndex(index);
    refreshSelfTestRuns();
}

// ---- background queries ----------------------------------------------------

template <typename Result, typename Query, typename Apply>
void HistoryPageView::runQuery(QueryKind kind, Query query, Apply apply)
{
    // Each request takes a new ticket for its kind, and only the job holding the latest ticket may
    // apply its result, so a slower, older answer never replaces a newer one.
    const int ticket = ++tickets_->latest[kind];
    // Every job is counted, stale or not, and uncounted on the UI thread, so queriesSettled marks
    // the moment when no job of any kind is outstanding.
    ++pendingQueries_;
    QPointer<HistoryPageView> self(this);
    runInBackground_([self, tickets = tickets_, kind, ticket, query = std::move(query), apply = std::move(apply)] {
        std::optional<Result> result;
        // A job overtaken while it waited for a thread does not query at all.
        if (!tickets->closed && tickets->latest[kind] == ticket) {
            result = query();
        }
        // A skipped or failed query still posts back, so a stale job also counts down
        // pendingQueries_.
        runOnUiThread(self, [kind, ticket, result = std::move(result), apply](HistoryPageView& page) mutable {
            --page.pendingQueries_;
            // The ticket is checked again on the UI thread: a newer request, or a cancelQuery,
            // between the query and its delivery discards the result.
            if (result && page.tickets_->latest[kind] == ticket) {
                apply(page, std::move(*result));
            }
            if (page.pendingQueries_ == 0) {
                emit page.queriesSettled();
            }
        });
    });
}

// Moving the ticket without starting a job makes any pending answer of that kind be dropped.
void HistoryPageView::cancelQuery(QueryKind kind) { ++tickets_->latest[kind]; }

history::BatteryEstimator HistoryPageView::batteryEstimator() const
{
    // The multiplier is read now and captured by value, so the estimate never reads the view model
    // from a background thread.
    const double multiplier = viewModel_.identity().ratedBatteryVoltageMultiplier;
    return [multiplier](std::optional<double> volts) {
        return protocol::estimateBatteryPercent(volts, multiplier);
    };
}

// ---- trend chart -----------------------------------------------------------

void HistoryPageView::showSummaryProgress()
{
    store::DataLogger* logger = viewModel_.controller().dataLogger();
    // With no logger or no progress, the label is hidden and polling stops; while a build is
    // running it is checked again every two seconds.
    const auto progress = logger ? logger->summaryBuildProgress() : std::nullopt;
    summaryProgress_->setVisible(progress.has_value());
    if (!progress) {
        return;
    }
    // The number stays outside the translated text.
    summaryProgress_->setText(tr8("正在整理較早的歷史資料,完成前較長的範圍會較慢") + QStringLiteral(" %1%").arg(
                                                                                         qRound(*progress * 100)));
    // Progress is a fraction, so 0.427 shows as 43%. The timer uses the page as its context, so it
    // never fires after the page is destroyed.
    QTimer::singleShot(2000, this, &HistoryPageView::showSummaryProgress);
}

void HistoryPageView::refreshChart()
{
    store::DataLogger* logger = viewModel_.controller().dataLogger();
    if (!logger) {
        return;
    }
    // Polling starts only while the label is hidden, so repeated refreshes do not stack timers.
    if (summaryProgress_->isHidden()) {
        showSummaryProgress();
    }
    struct Drawn {
        std::vector<std::vector<DataPoint>> points;
        std::vector<std::vector<chart::EnvelopePoint>> envelopes;
    };
    // The range and resolution are fixed on the UI thread; resolutionFor picks raw rows or a
    // summary level from the span.
    const auto bounds = history::rangeBounds(chartRangeIndex_, now());
    const store::Resolution resolution = store::resolutionFor(history::rangeSpan(chartRangeIndex_));
    runQuery<Drawn>(
        chartQuery,
        [logger, bounds, resolution, estimate = batteryEstimator()]() -> std::optional<Drawn> {
            // Thinned as they are read: a month of rows is never held.
            std::vector<history::DrawingThinner> thinners(4, history::DrawingThinner(bounds.from, bounds.to,
                                                                                      chartBuckets));
            std::vector<history::EnvelopeThinner> envelopes(
                4, history::EnvelopeThinner(bounds.from, bounds.to, chartBuckets));
            std::expected<void, store::DataLoggerError> read;
            // Raw rows give points only, so their envelopes stay empty; summary buckets give each
            // series a mean point and a low-to-high envelope.
            if (resolution == store::Resolution::raw) {
                read = logger->forEachMetric(bounds.from, bounds.to, [&](const store::MetricRecord& r) {
                    const auto points = history::seriesPointsOf(r, estimate);
                    for (std::size_t i = 0; i < points.size(); ++i) {
                        if (points[i]) {
                            thinners[i].add(*points[i]);
                        }
                    }
                });
            } else {
                read = logger->forEachBucket(resolution, bounds.from, bounds.to, [&](const store::MetricBucket& b) {
                    const auto points = history::seriesSummaryOf(b, estimate);
                    for (std::size_t i = 0; i < points.size(); ++i) {
                        if (points[i]) {
                            thinners[i].add(points[i]->mean);
                            envelopes[i].add(points[i]->envelope);
                        }
                    }
                });
            }
            // A failed read delivers nothing, which leaves the last chart in place.
            if (!read) {
                return std::nullopt;
            }
            Drawn drawn;
            for (std::size_t i = 0; i < thinners.size(); ++i) {
                drawn.points.push_back(thinners[i].take());
                drawn.envelopes.push_back(envelopes[i].take());
            }
            return drawn;
        },
        [](HistoryPageView& page, Drawn drawn) {
            // The loop is bounded by both sizes. Each series keeps its id, color and label; only
            // its points and envelope are replaced.
            for (std::size_t i = 0; i < page.chartSeries_.size() && i < drawn.points.size(); ++i) {
                page.chartSeries_[i].points = std::move(drawn.points[i]);
                page.chartSeries_[i].envelope = std::move(drawn.envelopes[i]);
            }
            page.showChartSeries();
        });
}

const std::vector<chart::ChartSeries>& HistoryPageView::chartSeries() const { return chartSeries_; }

std::vector<ChartLegendChip*> HistoryPageView::legendChips() const { return chips_; }

void HistoryPageView::toggleSeries(const QString& id)
{
    // erase returns 0 when the id was hidden, so the same call shows a hidden series and hides a
    // shown one.
    if (!visibleOverlaySeriesIds_.erase(id)) {
        visibleOverlaySeriesIds_.insert(id);
    }
    showChartSeries();
}

void HistoryPageView::showChartSeries()
{
    std::vector<QString> visible;
    for (std::size_t i = 0; i < chartSeries_.size(); ++i) {
        const bool shown = visibleOverlaySeriesIds_.contains(chartSeries_[i].id);
        // The chips and the chart take visibility from the same set, which keeps them in step.
        chips_[i]->setSeriesVisible(shown);
        if (shown) {
            visible.push_back(chartSeries_[i].id);
        }
    }
    const auto& identity = viewModel_.identity();
    // The left axis follows the current rating on every call; the right axis was fixed when the
    // tab was built.
    trendChart_->setLeftAxisRange(
        history::leftVoltageAxisRange(identity.ratedVoltage, identity.ratedBatteryVoltageMultiplier));
    trendChart_->setSeries(chartSeries_);
    trendChart_->setVisibleIds(std::move(visible));
}

// ---- event calendar --------------------------------------------------------

void HistoryPageView::refreshEventMonth()
{
    const QDate month = displayedMonth_;
    if (month != eventMonthCacheMonth_) {
        // Another month's events must not stand in for this one's while it loads.
        eventMonthCache_.clear();
        eventMonthCacheMonth_ = month;
        calendar_->setDaysWithEvents({});
        showDayEvents();
    }
    store::DataLogger* logger = viewModel_.controller().dataLogger();
    if (!logger) {
        return;
    }
    struct MonthEvents {
        std::vector<store::EventRecord> events;
        std::set<QDate> days;
    };
    const auto bounds = history::monthBounds(month);
    runQuery<MonthEvents>(
        monthQuery,
        [logger, bounds]() -> std::optional<MonthEvents> {
            auto events = logger->queryEvents(bounds.from, bounds.to, monthEventLimit);
            MonthEvents result;
            // A failed read still returns an empty result, and it is applied: the month gets no
            // marked days and no events.
            if (events) {
                result.events = std::move(*events);
                result.days = history::daysWithEvents(result.events);
            }
            return result;
        },
        [month](HistoryPageView& page, MonthEvents loaded) {
            page.eventMonthCache_ = std::move(loaded.events);
            // The month is the one this request was made for; a newer month takes a newer ticket,
            // so one month's events are never filed under another.
            page.eventMonthCacheMonth_ = month;
            page.calendar_->setDaysWithEvents(std::move(loaded.days));
            page.showDayEvents();
        });
}

std::vector<store::EventRecord> HistoryPageView::dayEvents() const
{
    return history::dayEvents(eventMonthCache_, selectedDate_);
}

QString HistoryPageView::eventDayLabel() const { return history::eventDayLabel(selectedDate_); }

bool HistoryPageView::isDayEmptyTextShown() const { return !dayEmpty_->isHidden(); }

void HistoryPageView::showDayEvents()
{
    dayTitle_->setText(eventDayLabel());
    const auto events = dayEvents();
    // dayEventRows_ holds the plain texts of each row shown and is rebuilt on every call.
    dayEventRows_.clear();
    // Time, category and message; the stored texts read in the current
    // language, and are quoted, never interpreted as markup.
    QString html = QStringLiteral("<table width=\"100%\" cellspacing=\"0\" cellpadding=\"3\">");
    for (const auto& e : events) {
        const QStringList row{history::formatLocal(e.timestamp, "HH:mm:ss"), qs(l10n::shownText(e.category)),
                              qs(l10n::shownText(e.message))};
        // The time is in the muted theme color and the category in bold; every cell's text is
        // HTML-escaped before it is inserted.
        html += QStringLiteral("<tr><td width=\"64\" style=\"color:%4\">%1</td><td width=\"104\"><b>%2</b></td>"
                               "<td>%3</td></tr>")
                    .arg(row[0].toHtmlEscaped(), row[1].toHtmlEscaped(), row[2].toHtmlEscaped(),
                         Theme::textMuted.name());
        dayEventRows_.push_back(row);
    }
    html += QStringLiteral("</table>");
    dayList_->setHtml(html);
    // Exactly one of the table and the empty note is visible.
    dayList_->setHidden(events.empty());
    dayEmpty_->setHidden(!events.empty());
}

// ---- self-tests ------------------------------------------------------------

void HistoryPageView::refreshSelfTestRuns()
{
    // A refresh drops the choice before the new list arrives: the hint returns, a detail still
    // loading is cancelled, and the rows lose their highlight.
    selfTest_.clear();
    cancelQuery(detailQuery);
    showSelfTestCurve();
    for (QWidget* row : runRows_) {
        static_cast<SelfTestRow*>(row)->setHighlighted(false);
    }

    store::DataLogger* logger = viewModel_.controller().dataLogger();
    if (!logger) {
        return;
    }
    struct Runs {
        std::vector<store::SelfTestRun> runs;
        std::vector<std::optional<std::string>> messages;
    };
    const auto bounds = history::rangeBounds(selfTestRangeIndex_, now());
    runQuery<Runs>(
        runsQuery,
        [logger, bounds]() -> std::optional<Runs> {
            Runs result;
            // A failed run query gives an empty list, which is applied like any other list.
            if (auto runs = logger->querySelfTestRuns(bounds.from, bounds.to)) {
                result.runs = std::move(*runs);
            }
            // Runs are sorted newest first; the sort is stable, so runs with equal starts keep the
            // logger's order.
            std::stable_sort(result.runs.begin(), result.runs.end(),
                             [](const auto& a, const auto& b) { return a.startTime > b.startTime; });
            // Each run gets its own event query within two minutes of its start; a failed query
            // leaves that run without a message, so it gets the generic type label.
            for (const auto& run : result.runs) {
                const auto window = history::selfTestEventWindow(run);
                const auto events = logger->queryEvents(window.from, window.to, selfTestEventLimit);
                result.messages.push_back(events ? history::nearestSelfTestMessage(*events, run.startTime)
                                                 : std::nullopt);
            }
            return result;
        },
        [](HistoryPageView& page, Runs loaded) {
            // A run chosen while the list was loading stays chosen when it is still listed.
            if (page.selfTest_.relist(page.selfTestRuns_, loaded.runs)) {
                page.cancelQuery(detailQuery);
                page.showSelfTestCurve();
            }
            // relist compares against the list still shown, so it must run before these fields are
            // replaced.
            page.selfTestRuns_ = std::move(loaded.runs);
            page.selfTestMessages_ = std::move(loaded.messages);
            page.selfTestTypeLabels_.clear();
            for (const auto& message : page.selfTestMessages_) {
                page.selfTestTypeLabels_.push_back(history::selfTestTypeLabel(message));
            }
            page.showSelfTestRuns();
        });
}

bool HistoryPageView::isSelfTestEmptyTextShown() const { return !runsEmpty_->isHidden(); }

std::vector<QStringList> HistoryPageView::selfTestRowTexts() const
{
    std::vector<QStringList> texts;
    for (QWidget* row : runRows_) {
        texts.push_back(static_cast<SelfTestRow*>(row)->texts());
    }
    return texts;
}

void HistoryPageView::showSelfTestRuns()
{
    // The rows are rebuilt from scratch on every call, and each click lambda captures an index
    // into the current selfTestRuns_.
    for (QWidget* row : runRows_) {
        delete row;
    }
    runRows_.clear();
    for (std::size_t i = 0; i < selfTestRuns_.size(); ++i) {
        const auto& run = selfTestRuns_[i];
        // Falls back to the generic type when there are fewer labels than runs.
        const QString type = i < selfTestTypeLabels_.size() ? selfTestTypeLabels_[i] : tr8("自我測試");
        auto* row = new SelfTestRow(
            {type, startText(run), tr8("持續") + ' ' + history::durationText(history::durationSeconds(run))},
            runsColumn_->parentWidget());
        row->setObjectName(QStringLiteral("selfTestRow_%1").arg(i));
        // The highlight is restored from the selection, which relist may have moved.
        row->setHighlighted(selfTest_.index() == static_cast<int>(i));
        connect(row, &QAbstractButton::clicked, this, [this, i] { selectSelfTestRun(static_cast<int>(i)); });
        runsColumn_->insertWidget(static_cast<int>(i), row);
        runRows_.push_back(row);
    }
    runsEmpty_->setHidden(!selfTestRuns_.empty());
}

void HistoryPageView::selectSelfTestRun(int index)
{
    // An index outside the list is ignored.
    if (index < 0 || static_cast<std::size_t>(index) >= selfTestRuns_.size()) {
        return;
    }
    // The row is highlighted at once; the label and curve change only when the detail query
    // answers.
    selfTest_.choose(index);
    for (std::size_t i = 0; i < runRows_.size(); ++i) {
        static_cast<SelfTestRow*>(runRows_[i])->setHighlighted(static_cast<int>(i) == index);
    }
    showSelfTestDetail(selfTestRuns_[static_cast<std::size_t>(index)]);
}

void HistoryPageView::showSelfTestDetail(const store::SelfTestRun& run)
{
    store::DataLogger* logger = viewModel_.controller().dataLogger();
    if (!logger) {
        return;
    }
    runQuery<history::SelfTestDetail>(
        detailQuery,
        [logger, run, estimate = batteryEstimator()]() -> std::optional<history::SelfTestDetail> {
            // Metrics from the run's start to its end; a failed read delivers nothing, and the
            // previous text and curve stay.
            const auto records = logger->queryMetrics(run.startTime, run.endTime);
            if (!records) {
                return std::nullopt;
            }
            return history::selfTestDetail(run, *records, estimate);
        },
        [](HistoryPageView& page, history::SelfTestDetail detail) {
            page.selfTest_.showDetail(std::move(detail));
            page.showSelfTestCurve();
        });
}

void HistoryPageView::showSelfTestCurve()
{
    detailLabel_->setText(selfTest_.label());
    selfTestChart_->setPoints(selfTest_.points());
    // Passing the token lets the chart reset its zoom only when the curve changed, since the token
    // moves on every clear and every detail.
    selfTestChart_->setResetToken(selfTest_.resetToken());
}

}  // namespace orvane::app
