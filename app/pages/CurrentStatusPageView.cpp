/*
 * Shows the live UPS state on three tabs: a power-flow diagram with six value blocks and a grid of
 * status badges, six gauges, and a one-hour trend chart for a chosen metric. AppViewModel signals
 * drive the refreshes. While the page is hidden, those signals only set the stale flags, and
 * showEvent applies the latest status once when the page is shown again. Trend rows are queried
 * from the controller's data logger through the injected background runner and then posted back to
 * the UI thread, where a ticket counter drops any load that a newer request has superseded. A
 * language observer calls retranslate, which rewrites every text and lays the badges out again.
 */
#include "pages/CurrentStatusPageView.h"

#include "drawing/DrawnText.h"
#include "drawing/LineChartView.h"
#include "drawing/PowerFlowView.h"
#include "drawing/StatusPageModel.h"
#include "drawing/Theme.h"
#include "l10n/Loc.h"
#include "l10n/ShownText.h"
#include "pages/UiThread.h"
#include "protocol/BatteryEstimate.h"
#include "shell/AccessibleRoles.h"
#include "shell/AppViewModel.h"
#include "shell/ElidedLabel.h"
#include "shell/ShellStyle.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace orvane::app {

using protocol::UpsStatus;

namespace {

// Gap between badges, both across and down. Columns are at least 88 and at most 160 points wide,
// but a column is never narrower than the widest badge.
constexpr int badgeSpacing = 6;
constexpr int badgeColumnMin = 88;
constexpr int badgeColumnMax = 160;

// Fades a label's text by setting the alpha of its WindowText colour; an opacity of 0.6 keeps 60 %
// of it.
void dimText(QLabel* label, double opacity)
{
    QPalette palette = label->palette();
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(static_cast<float>(opacity));
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

QScrollArea* verticalScroller(QWidget* content, QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);  // a passive container: Tab passes it by
    // Resizable, so the content always takes the viewport's width and scrolls only vertically.
    scroll->setWidgetResizable(true);
    // Always shown, so the content's width stays the same whether or not it overflows.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Clears the background of the area and of its viewport's content, so the page's own
    // background shows through.
    scroll->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
    scroll->setWidget(content);
    return scroll;
}

// A status flag drawn as a capsule: white text on the flag's colour, faded
// while the flag is off. Given less than its text needs (a row narrower than
// the badge), it shortens the text and its tool tip holds it whole.
class StatusBadgeView : public QWidget, public DrawsText {
public:
    explicit StatusBadgeView(QWidget* parent) : QWidget(parent) { setFont(shellFont(12)); }

    // False when nothing changed.
    bool setState(const QString& text, const QColor& fill, bool active)
    {
        // Skips the tool tip, geometry and repaint work when the badge already shows this state.
        if (text == text_ && fill == fill_ && active == active_) {
            return false;
        }
        text_ = text;
        fill_ = fill;
        active_ = active;
        setAccessibleName(text_);
        // drawnTexts() gives the full text only when it had to be shortened, so the tool tip is
        // empty when the badge fits.
        setToolTip(drawnTexts().front().elidedFrom);
        // The size hint depends on the text, so the grid has to ask for it again.
        updateGeometry();
        update();
        return true;
    }

    QSize sizeHint() const override
    {
        // Rounded up: a text drawn in its advance rounded down is elided.
        const QFontMetricsF metrics(font());
        // The 20 and 8 match the 10- and 4-point insets that drawnTexts() takes from each side. A
        // text 57.3 wide gets a hint of 58 + 20 = 78, which leaves a room of 58 that fits it;
        // rounding down would leave 57 and elide the text.
        return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text_))) + 20, fontMetrics().height() + 8};
    }

    std::vector<DrawnText> drawnTexts() const override
    {
        const QRectF room = QRectF(rect()).adjusted(10, 4, -10, -4);
        // Elides the text to the inset room's width; at its size hint, the badge keeps the text
        // whole.
        const QString shown = fontMetrics().elidedText(text_, Qt::ElideRight, static_cast<int>(room.width()));
        return {{shown, font(), room, false, shown != text_ ? text_ : QString()}};
    }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        // A new width can change whether the text is shortened, so the tool tip is recomputed.
        setToolTip(drawnTexts().front().elidedFrom);
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // An inactive flag is drawn at 35 % opacity, capsule and text alike.
        p.setOpacity(active_ ? 1.0 : 0.35);
        const QRectF box = QRectF(rect());
        p.setPen(Qt::NoPen);
        p.setBrush(fill_);
        // A corner radius of half the height makes both ends fully round.
        p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        p.setPen(Theme::white);
        const DrawnText text = drawnTexts().front();
        p.drawText(text.room, Qt::AlignVCenter | Qt::AlignLeft, text.text);
    }

private:
    QString text_;
    QColor fill_;
    bool active_ = false;
};

// The badges in as many columns as the width allows, each column 88…160
// points wide and never narrower than the widest badge of the current
// language (a long translation takes fewer columns rather than a cut
// text), each badge at the left of its cell.
class BadgeGridView : public QWidget {
public:
    // Reports height for width, so a parent layout gives it as many rows as the badges need at its
    // current width.
    explicit BadgeGridView(QWidget* parent) : QWidget(parent)
    {
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    void addBadge(StatusBadgeView* badge) { badges_.push_back(badge); }
    StatusBadgeView* badge(std::size_t index) const { return badges_.at(index); }
    std::size_t count() const { return badges_.size(); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        const int cols = columns(width);
        // Rounds up: 10 badges in 4 columns take 3 rows.
        const int rows = (static_cast<int>(badges_.size()) + cols - 1) / cols;
        // Rows plus the gaps between them: 3 rows of 24 take 3 × 24 + 2 × 6 = 84.
        return rows * rowHeight() + std::max(0, rows - 1) * badgeSpacing;
    }
    QSize sizeHint() const override { return {480, heightForWidth(480)}; }
    QSize minimumSizeHint() const override { return {badgeColumnMin, rowHeight()}; }

    void relayout()
    {
        const int width = this->width();
        const int cols = columns(width);
        // A cell is up to 160 points wide (or as wide as the widest badge, if that is wider), but
        // never more than an equal share of the width. At width 480 with 4 columns: (480 − 3 × 6)
        // / 4 = 115, so columns start 121 apart. With a single column, the share can be narrower
        // than the widest badge, and that badge is then elided.
        const int columnWidth =
            std::min(std::max(badgeColumnMax, widestBadge()), (width - (cols - 1) * badgeSpacing) / cols);
        const int height = rowHeight();
        for (std::size_t i = 0; i < badges_.size(); ++i) {
            const int col = static_cast<int>(i) % cols;
            const int row = static_cast<int>(i) / cols;
            // A badge keeps its own width up to the cell's width, so it stays at the left of its
            // cell.
            const int badgeWidth = std::min(badges_[i]->sizeHint().width(), columnWidth);
            badges_[i]->setGeometry(col * (columnWidth + badgeSpacing), row * (height + badgeSpacing), badgeWidth,
                                    height);
        }
        // Badge widths change with their texts, so the parent layout asks for heightForWidth
        // again.
        updateGeometry();
    }

protected:
    // Badges are placed by hand rather than by a layout, so every resize places them again.
    void resizeEvent(QResizeEvent*) override { relayout(); }

private:
    int widestBadge() const
    {
        int widest = 0;
        for (const StatusBadgeView* b : badges_) {
            widest = std::max(widest, b->sizeHint().width());
        }
        return widest;
    }
    int columns(int width) const
    {
        const int column = std::max(badgeColumnMin, widestBadge());
        // Adding one gap to the width allows for the missing gap after the last column. Width 480
        // with a widest badge of 100: (480 + 6) / (100 + 6) = 4 columns. There is at least one
        // column even when the width is smaller than a column.
        return std::max(1, (width + badgeSpacing) / (column + badgeSpacing));
    }
    // The tallest badge's hint sets every row's height; the result is 0 when there are no badges.
    int rowHeight() const
    {
        int height = 0;
        for (const StatusBadgeView* b : badges_) {
            height = std::max(height, b->sizeHint().height());
        }
        return height;
    }

    std::vector<StatusBadgeView*> badges_;
};

// badgeGrid_ is kept as a plain QWidget; buildDiagramTab stores a BadgeGridView there, and this
// cast relies on it.
BadgeGridView* asBadgeGrid(QWidget* widget) { return static_cast<BadgeGridView*>(widget); }

}  // namespace

// An empty clock or runner falls back to the system clock or to historyQueryRunner for the view
// model.
CurrentStatusPageView::CurrentStatusPageView(AppViewModel& viewModel, QWidget* parent, Clock now,
                                             BackgroundRunner runInBackground)
    : QWidget(parent), viewModel_(viewModel),
      now_(now ? std::move(now) : Clock([] { return std::chrono::system_clock::now(); })),
      runInBackground_(runInBackground ? std::move(runInBackground) : historyQueryRunner(viewModel))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* selectorRow = new QHBoxLayout();
    selectorRow->setContentsMargins(12, 12, 12, 12);
    auto* selector = new QWidget(this);
    selector->setObjectName("statusTabSelector");
    selector->setMaximumWidth(320);
    selector->setStyleSheet(
        QString("#statusTabSelector QPushButton { border: 1px solid %1; padding: 3px 8px;"
                " background: %2; color: %3; }"
                "#statusTabSelector QPushButton:checked { background: %4; font-weight: bold; }"
                "#statusTabSelector QPushButton:focus { border: 2px solid %3; padding: 2px 7px; }")
            .arg(Theme::css(Theme::fieldLine), Theme::css(Theme::segmentFill), Theme::css(Theme::textPrimary),
                 Theme::css(Theme::white)));
    auto* segments = new QHBoxLayout(selector);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    tabGroup_ = new QButtonGroup(this);
    tabGroup_->setExclusive(true);
    // Each button's id in the group equals its tab index, in the same order as the pages added to
    // stack_ below, so idClicked can go straight to selectTab.
    for (int tab = 0; tab < 3; ++tab) {
        auto* button = new QPushButton(selector);
        button->setObjectName(QString("statusTab%1").arg(tab));
        button->setCheckable(true);
        button->setChecked(tab == selectedTab_);
        markAsTab(button);
        // The buttons take focus by Tab only.
        button->setFocusPolicy(Qt::TabFocus);
        tabGroup_->addButton(button, tab);
        segments->addWidget(button, 1);
    }
    connect(tabGroup_, &QButtonGroup::idClicked, this, &CurrentStatusPageView::selectTab);
    selectorRow->addWidget(selector, 1);
    column->addLayout(selectorRow);

    stack_ = new QStackedWidget(this);
    stack_->addWidget(verticalScroller(buildDiagramTab(), stack_));
    stack_->addWidget(verticalScroller(buildGaugesTab(), stack_));
    // The trend tab is not wrapped in a scroller; its list and chart share the page directly.
    stack_->addWidget(buildTrendTab());
    stack_->setCurrentIndex(selectedTab_);
    column->addWidget(stack_, 1);

    connect(&viewModel_, &AppViewModel::statusChanged, this, &CurrentStatusPageView::onStatusChanged);
    connect(&viewModel_, &AppViewModel::connectionChanged, this, &CurrentStatusPageView::refreshDiagram);
    connect(&viewModel_, &AppViewModel::liveFlagsChanged, this, [this] {
        // While hidden, the flags are applied on the next show through refreshLiveValues.
        if (!isVisible()) {
            liveStale_ = true;
            return;
        }
        refreshGauges(false);
        refreshBadges();
    });
    connect(&viewModel_, &AppViewModel::infoChanged, this, [this] {
        // Rated values feed the gauge configs and the trend's fixed Y range, so both are rebuilt.
        refreshGauges(true);
        trendChart_->setFixedYRange(statuspage::computeFixedYRange(
            selectedTrendKey_, trendPoints_, viewModel_.identity().ratedVoltage,
            viewModel_.identity().ratedBatteryVoltageMultiplier));
    });
    // The observer may fire after the page is gone; the guarded pointer makes a late call do
    // nothing, and invokeMethod runs retranslate in the page's thread.
    QPointer<CurrentStatusPageView> self(this);
    languageToken_ = l10n::Loc::shared().addObserver([self](l10n::AppLanguage) {
        if (self) {
            QMetaObject::invokeMethod(self.data(), &CurrentStatusPageView::retranslate);
        }
    });
    // Fills every text and the first values; the badges receive their labels here.
    retranslate();
    refreshDiagram();
}

// Unregisters the language observer so it no longer reaches this page.
CurrentStatusPageView::~CurrentStatusPageView() { l10n::Loc::shared().removeObserver(languageToken_); }

QWidget* CurrentStatusPageView::buildDiagramTab()
{
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    column->setAlignment(Qt::AlignTop);

    deviceLine_ = new ElidedLabel(content);
    deviceLine_->setObjectName("deviceLine");
    deviceLine_->setFont(shellFont(12));
    dimText(deviceLine_, 0.6);
    column->addWidget(deviceLine_);

    powerFlow_ = new PowerFlowView(content);
    powerFlow_->setFixedHeight(280);
    powerFlow_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->addWidget(powerFlow_);

    auto* grid = new QGridLayout();
    grid->setSpacing(12);
    for (int i = 0; i < 6; ++i) {
        auto* block = new QVBoxLayout();
        block->setSpacing(2);
        valueCaptions_[i] = new QLabel(content);
        valueCaptions_[i]->setFont(shellFont(12));
        dimText(valueCaptions_[i], 0.6);
        // Placeholder until refreshDiagram writes the first values.
        valueLabels_[i] = new QLabel(QStringLiteral("--"), content);
        valueLabels_[i]->setFont(shellFont(20, QFont::Bold));
        block->addWidget(valueCaptions_[i]);
        block->addWidget(valueLabels_[i]);
        // Six blocks in two rows of three: index 4 sits at row 1, column 1.
        grid->addLayout(block, i / 3, i % 3, Qt::AlignLeft | Qt::AlignTop);
    }
    for (int c = 0; c < 3; ++c) {
        grid->setColumnStretch(c, 1);
    }
    column->addLayout(grid);

    auto* flags = new QVBoxLayout();
    flags->setSpacing(6);
    flagsCaption_ = new QLabel(content);
    flagsCaption_->setFont(shellFont(12));
    flags->addWidget(flagsCaption_);
    auto* badges = new BadgeGridView(content);
    // The badge count comes from the list for no status. refreshBadges later indexes the badges by
    // the same positions through at(), so no later list may be longer.
    for (std::size_t i = 0; i < statuspage::flagBadges(std::nullopt, {}).size(); ++i) {
        badges->addBadge(new StatusBadgeView(badges));
    }
    badgeGrid_ = badges;
    flags->addWidget(badges);
    column->addLayout(flags);
    return content;
}

QWidget* CurrentStatusPageView::buildGaugesTab()
{
    auto* content = new QWidget();
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(20, 20, 20, 20);
    grid->setSpacing(20);
    grid->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    for (int i = 0; i < 6; ++i) {
        gauges_[i] = new GaugeView(content);
        // Fixed 200 × 200 gauges, in rows of three.
        gauges_[i]->setFixedSize(200, 200);
        grid->addWidget(gauges_[i], i / 3, i % 3);
    }
    return content;
}

QWidget* CurrentStatusPageView::buildTrendTab()
{
    auto* content = new QWidget();
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);

    trendList_ = new QListWidget(content);
    trendList_->setObjectName("trendMetrics");
    trendList_->setFixedWidth(150);
    trendList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    trendList_->setSelectionMode(QAbstractItemView::SingleSelection);
    for (std::size_t i = 0; i < statuspage::trendMetrics().size(); ++i) {
        // Empty rows, one per metric; retranslate writes their names.
        trendList_->addItem(QString());
    }
    // Selected before the connection is made, so this does not call selectTrendKey.
    trendList_->setCurrentRow(0);
    connect(trendList_, &QListWidget::currentRowChanged, this, [this](int index) {
        const auto& metrics = statuspage::trendMetrics();
        // currentRowChanged reports −1 when the selection is cleared, and such rows are ignored.
        if (index >= 0 && index < static_cast<int>(metrics.size())) {
            selectTrendKey(metrics[static_cast<std::size_t>(index)].key);
        }
    });
    row->addWidget(trendList_);

    auto* frame = new QFrame(content);
    frame->setObjectName("trendChartFrame");
    frame->setStyleSheet(QString("#trendChartFrame { border: 1px solid %1; }").arg(Theme::css(Theme::cardLine)));
    auto* inFrame = new QVBoxLayout(frame);
    inFrame->setContentsMargins(1, 1, 1, 1);
    trendChart_ = new LineChartView(frame);
    trendChart_->setCenterLatest(true);
    trendChart_->setResetToken(trendResetToken_);
    inFrame->addWidget(trendChart_);
    row->addWidget(frame, 1);
    return content;
}

QPushButton* CurrentStatusPageView::tabButton(int tab) const
{
    // Every button in the group is a QPushButton created in the constructor.
    return static_cast<QPushButton*>(tabGroup_->button(tab));
}

QWidget* CurrentStatusPageView::tabContent(int tab) const { return stack_->widget(tab); }

QString CurrentStatusPageView::valueText(int index) const
{
    return valueLabels_.at(static_cast<std::size_t>(index))->text();
}

QWidget* CurrentStatusPageView::badge(int index) const
{
    return asBadgeGrid(badgeGrid_)->badge(static_cast<std::size_t>(index));
}

void CurrentStatusPageView::selectTab(int tab)
{
    // Ids outside diagramTab … trendTab are ignored.
    if (tab < diagramTab || tab > trendTab) {
        return;
    }
    // Checked even for the current tab, so a call from code keeps the segment buttons in line with
    // the shown page.
    tabGroup_->button(tab)->setChecked(true);
    if (tab == selectedTab_) {
        return;
    }
    selectedTab_ = tab;
    stack_->setCurrentIndex(tab);
    // Entering the trend tab reloads the trend without resetting the view, which also settles any
    // pending stale mark.
    if (tab == trendTab) {
        trendStale_ = false;
        refreshTrendChart(false);
    }
}

void CurrentStatusPageView::selectTrendKey(const std::string& key)
{
    if (key == selectedTrendKey_) {
        return;
    }
    selectedTrendKey_ = key;
    const auto& metrics = statuspage::trendMetrics();
    const auto found = std::find_if(metrics.begin(), metrics.end(),
                                    [&](const statuspage::TrendMetric& m) { return key == m.key; });
    // Moves the list to the key's row with its signals blocked, so the row change does not call
    // back into this method.
    if (found != metrics.end() && trendList_->currentRow() != found - metrics.begin()) {
        const QSignalBlocker block(trendList_);
        trendList_->setCurrentRow(static_cast<int>(found - metrics.begin()));
    }
    trendChart_->setTitle(found != metrics.end() ? tr8(found->labelKey) : QString());
    trendChart_->setUnit(statuspage::trendUnit(key));
    // Computed from the previous metric's points; applyTrendPoints recomputes it once the new rows
    // arrive.
    trendChart_->setFixedYRange(statuspage::computeFixedYRange(selectedTrendKey_, trendPoints_,
                                                               viewModel_.identity().ratedVoltage,
                                                               viewModel_.identity().ratedBatteryVoltageMultiplier));
    ++trendResetToken_;
    trendChart_->setResetToken(trendResetToken_);
    // refreshTrendChart(true) bumps the token again and starts a load for the new key.
    refreshTrendChart(true);
}

void CurrentStatusPageView::retranslate()
{
    static const char* const tabKeys[] = {"圖示", "儀錶", "曲線"};
    for (int tab = 0; tab < 3; ++tab) {
        tabGroup_->button(tab)->setText(tr8(tabKeys[tab]));
    }
    const auto blocks = statuspage::valueBlocks(std::nullopt);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        valueCaptions_[i]->setText(tr8(blocks[i].labelKey));
    }
    flagsCaption_->setText(tr8("狀態旗標"));
    badgeGrid_->updateGeometry();  // the badges' widths follow their texts
    const auto& metrics = statuspage::trendMetrics();
    int widest = 0;
    for (std::size_t i = 0; i < metrics.size(); ++i) {
        trendList_->item(static_cast<int>(i))->setText(tr8(metrics[i].labelKey));
        // Measures each translated name to size the list.
        widest = std::max(widest, trendList_->fontMetrics().horizontalAdvance(tr8(metrics[i].labelKey)));
    }
    // 150 points, or wider for a language whose names need it.
    const int margins = 2 * (trendList_->frameWidth() + style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 4);
    // The margin is twice the sum of the frame, the focus margin and 4 more points. A widest name
    // of 160 with a frame of 1 and a focus margin of 2 gives 160 + 14 = 174.
    trendList_->setFixedWidth(std::max(150, widest + margins));
    // The title stays empty when the key matches no metric.
    QString title;
    for (const auto& metric : metrics) {
        if (selectedTrendKey_ == metric.key) {
            title = tr8(metric.labelKey);
        }
    }
    trendChart_->setTitle(title);
    trendChart_->setUnit(statuspage::trendUnit(selectedTrendKey_));
    // The diagram, badges and gauges carry translated texts too, so all of them are refreshed.
    refreshDiagram();
    refreshBadges();
    refreshGauges(true);
}

void CurrentStatusPageView::refreshDiagram()
{
    // When disconnected, the line shows the translated not-connected text, while the power-flow
    // view still gets the device label.
    const bool connected = viewModel_.connectionState() == protocol::UpsConnectionState::connected;
    const QString device = qs(l10n::shownText(viewModel_.connectionLabel().toStdString()));
    deviceLine_->setFullText(connected ? device : tr8("尚未連線裝置"));
    powerFlow_->setStatus(viewModel_.latestStatus());
    powerFlow_->setDeviceInfo(device);
    const auto blocks = statuspage::valueBlocks(viewModel_.latestStatus());
    // Index i matches the caption that retranslate wrote into valueCaptions_.
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        valueLabels_[i]->setText(blocks[i].value);
    }
}

void CurrentStatusPageView::refreshBadges()
{
    auto* grid = asBadgeGrid(badgeGrid_);
    const auto badges = statuspage::flagBadges(viewModel_.latestStatus(), viewModel_.latestThresholdWarnings());
    // Set if any badge reported a change.
    bool changed = false;
    for (std::size_t i = 0; i < badges.size(); ++i) {
        changed |= static_cast<StatusBadgeView*>(grid->badge(i))
                       ->setState(tr8(badges[i].labelKey), statuspage::badgeFillColor(badges[i]), badges[i].active);
    }
    // Measuring every badge's text is the costly part of a poll.
    if (changed) {
        grid->relayout();
    }
}

void CurrentStatusPageView::refreshGauges(bool withConfig)
{
    auto readings =
        statuspage::gaugeReadings(viewModel_.latestStatus(), viewModel_.latestThresholdWarnings(), viewModel_.identity(),
                                  viewModel_.batteryPercent());
    for (std::size_t i = 0; i < readings.size(); ++i) {
        if (withConfig) {
            // The gauge config is replaced only on a rated-value or language change; each poll
            // moves only values and alert marks. readings is local, so its configs can be moved
            // out.
            gauges_[i]->setConfig(std::move(readings[i].config));
        }
        gauges_[i]->setForceAlert(readings[i].forceAlert);
        gauges_[i]->setValue(readings[i].value);
    }
}

void CurrentStatusPageView::onStatusChanged()
{
    // While the window sits in the tray nothing here is seen: the next show
    // applies the latest status once (and reads the trend once).
    if (!isVisible()) {
        liveStale_ = true;
        // The trend is marked stale only when its tab is selected; otherwise selectTab reloads it
        // on entry.
        trendStale_ = trendStale_ || selectedTab_ == trendTab;
        return;
    }
    refreshLiveValues();
    if (selectedTab_ == trendTab) {
        // The trend tab is selected but the chart is not on screen, so the next show loads the
        // trend.
        if (trendChart_->isVisible()) {
            refreshTrendChart(false);
        } else {
            trendStale_ = true;
        }
    }
}

void CurrentStatusPageView::refreshLiveValues()
{
    // Cleared first, since the refreshes below bring every live value up to date.
    liveStale_ = false;
    refreshDiagram();
    refreshGauges(false);
    refreshBadges();
}

void CurrentStatusPageView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (liveStale_) {
        refreshLiveValues();
    }
    // The first show loads the trend with a fresh view whatever tab is selected, so the chart has
    // data before it is first opened.
    if (!shownOnce_) {
        shownOnce_ = true;
        trendStale_ = false;
        refreshTrendChart(true);
    } else if (trendStale_) {
        trendStale_ = false;
        refreshTrendChart(false);
    }
}

void CurrentStatusPageView::refreshTrendChart(bool resetView)
{
    if (resetView) {
        ++trendResetToken_;
        trendChart_->setResetToken(trendResetToken_);
    }
    store::DataLogger* logger = viewModel_.controller().dataLogger();
    // Without a data logger there is nothing to query, though the reset token has already moved.
    if (logger == nullptr) {
        return;
    }
    // Each request takes a new ticket, and results carrying an older ticket are dropped.
    const int ticket = ++trendTicket_;
    // The key and the time are copied, so the background job reads no members of the page.
    const std::string key = selectedTrendKey_;
    const auto now = now_();
    QPointer<CurrentStatusPageView> self(this);
    runInBackground_([self, logger, ticket, key, now] {
        // The last hour: 3600 seconds up to the copied now.
        auto rows = logger->queryMetrics(now - std::chrono::seconds(3600), now);
        // A failed query is dropped, and the chart keeps its current points.
        if (!rows) {
            return;
        }
        runOnUiThread(self, [ticket, key, rows = std::move(*rows)](CurrentStatusPageView& page) mutable {
            // A newer request was started while this one ran.
            if (ticket != page.trendTicket_) {
                return;
            }
            // Every metric other than the charge uses a multiplier of 1.0.
            if (key != "battpct") {
                page.applyTrendPoints(ticket, statuspage::trendPoints(rows, key, 1.0));
                return;
            }
            // The charge is estimated with the controller's own battery multiplier.
            page.viewModel_.controller().readIdentity(
                [target = QPointer<CurrentStatusPageView>(&page), ticket, key,
                 rows = std::move(rows)](IdentityValues identity) {
                    // readIdentity answers later, so a fresh guarded pointer is carried through to
                    // reach the page, which may be gone by then.
                    auto points = statuspage::trendPoints(rows, key, identity.ratedBatteryVoltageMultiplier);
                    runOnUiThread(target, [ticket, points = std::move(points)](CurrentStatusPageView& shown) mutable {
                        // applyTrendPoints checks the ticket again, since a newer request may have
                        // begun while readIdentity ran.
                        shown.applyTrendPoints(ticket, std::move(points));
                    });
                });
        });
    });
}

void CurrentStatusPageView::applyTrendPoints(int ticket, std::vector<DataPoint> points)
{
    // A load for a metric no longer selected would put its values under the
    // new metric's title; an older load would hide a newer row.
    if (ticket != trendTicket_) {
        return;
    }
    trendPoints_ = std::move(points);
    // Counts the loads that were actually applied.
    ++trendLoads_;
    // The fixed range follows the points just stored.
    trendChart_->setFixedYRange(statuspage::computeFixedYRange(selectedTrendKey_, trendPoints_,
                                                               viewModel_.identity().ratedVoltage,
                                                               viewModel_.identity().ratedBatteryVoltageMultiplier));
    trendChart_->setPoints(trendPoints_);
}

}  // namespace orvane::app
