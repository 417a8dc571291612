/*
 * Shows stored outage reports as rows in a tree and exports metrics, events or outages to CSV.
 * refresh and exportCsv both hand work to options_.runInBackground and return results through
 * runOnUiThread with a QPointer. Refresh results are applied only for the latest request. While an
 * export runs, the three buttons stay disabled until finishExport. Texts are set in retranslate,
 * which a language observer reruns; the observer is removed in the destructor.
 */
#include "pages/OutageListView.h"

#include "l10n/Loc.h"
#include "l10n/ShownText.h"
#include "pages/UiThread.h"
#include "shell/ShellStyle.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace orvane::app {

namespace {

using store::ShutdownOutcome;

// Gives the translation key for an outcome; nullptr, for none or a value outside the cases, is
// shown as a dash.
const char* shutdownKey(ShutdownOutcome outcome)
{
    switch (outcome) {
    case ShutdownOutcome::none: return nullptr;
    case ShutdownOutcome::warned: return "已警告";
    case ShutdownOutcome::withdrawn: return "警告已撤銷";
    case ShutdownOutcome::cancelled: return "已取消";
    case ShutdownOutcome::carriedOut: return "已執行";
    }
    return nullptr;
}

// The order must match the list built by outageRowTexts, and the count sets the tree's column
// count.
const char* const columnKeys[] = {"開始", "結束", "持續", "最低電量", "負載 (平均/最高)", "自動關機"};

// Zero decimals, e.g. 37.6 → "38%".
QString percent(double value) { return QString::number(value, 'f', 0) + "%"; }

// For example, events give "ups-events-" followed by the local time as yyyyMMdd-HHmm and ".csv".
QString suggestedName(OutageListView::ExportKind kind, std::chrono::system_clock::time_point now)
{
    const char* what = kind == OutageListView::ExportKind::metrics  ? "ups-data"
                       : kind == OutageListView::ExportKind::events ? "ups-events"
                                                                     : "ups-outages";
    return QString(what) + "-" + history::formatLocal(now, "yyyyMMdd-HHmm") + ".csv";
}

}  // namespace

QStringList outageRowTexts(const store::OutageReport& outage, const history::BatteryEstimator& batteryPercent,
                           std::chrono::system_clock::time_point now)
{
    // An outage still in progress is measured up to now, so its duration grows with each refresh.
    const auto end = outage.end.value_or(now);
    // An end on the same local day as the start shows the time only.
    const bool sameDay = history::localDay(end) == history::localDay(outage.start);
    QString endText = !outage.end ? tr8("進行中")
                                  : history::formatLocal(end, sameDay ? "HH:mm:ss" : "yyyy-MM-dd HH:mm:ss");
    // The " ?" suffix also marks the row for showOutages, which keys its tooltip on it.
    if (outage.end && !outage.endRecorded) {
        endText += " ?";
    }
    QStringList charge;
    // A percentage appears only when an estimator exists and yields one, and the lowest voltage
    // only when recorded. Both are joined with " · ", and neither gives a dash.
    if (const auto pct = store::lowestCharge(outage.stats, [&](double volts) {
            return batteryPercent ? batteryPercent(volts) : std::nullopt;
        })) {
        charge << percent(*pct);
    }
    if (const auto volts = outage.stats[store::Metric::batteryVoltage].lowest()) {
        charge << QString::number(*volts, 'f', 1) + " V";
    }
    const auto& load = outage.stats[store::Metric::loadPercent];
    // mean and highest are dereferenced only when the load has samples.
    const QString loadText = load.count ? percent(*load.mean()) + " / " + percent(*load.highest()) : QStringLiteral("—");
    const char* shutdown = shutdownKey(outage.shutdown);
    return {history::formatLocal(outage.start, "yyyy-MM-dd HH:mm:ss"), endText,
            history::durationText(std::chrono::duration<double>(end - outage.start).count()),
            charge.isEmpty() ? QStringLiteral("—") : charge.join(QStringLiteral(" · ")), loadText,
            shutdown ? tr8(shutdown) : QStringLiteral("—")};
}

// Without an injected chooseFile, a save dialog is used; an empty result means cancelled.
OutageListView::OutageListView(Options options, QWidget* parent) : QWidget(parent), options_(std::move(options))
{
    if (!options_.chooseFile) {
        options_.chooseFile = [this](const QString& suggested) {
            return QFileDialog::getSaveFileName(this, tr8("匯出 CSV"), suggested, "CSV (*.csv)");
        };
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    list_ = new QTreeWidget(this);
    list_->setObjectName("outageList");
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setColumnCount(static_cast<int>(std::size(columnKeys)));
    list_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    list_->header()->setStretchLastSection(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(list_, 1);
    empty_ = new QLabel(this);
    empty_->setAlignment(Qt::AlignCenter);
    column->addWidget(empty_);

    auto* exportRow = new QHBoxLayout();
    exportRow->setSpacing(8);
    exportCaption_ = new QLabel(this);
    exportRow->addWidget(exportCaption_);
    exportRange_ = new QComboBox(this);
    exportRange_->setObjectName("exportRange");
    // Items start empty and get their labels in retranslate, so a language change only relabels
    // them.
    for (int i = 0; i < history::rangeCount; ++i) {
        exportRange_->addItem(QString());
    }
    exportRange_->setCurrentIndex(3);
    exportCaption_->setBuddy(exportRange_);  // names the picker for assistive technology
    exportRow->addWidget(exportRange_);
    exportMetrics_ = new QPushButton(this);
    exportMetrics_->setObjectName("exportMetrics");
    exportEvents_ = new QPushButton(this);
    exportEvents_->setObjectName("exportEvents");
    exportOutages_ = new QPushButton(this);
    exportOutages_->setObjectName("exportOutages");
    for (auto [button, kind] : {std::pair{exportMetrics_, ExportKind::metrics}, std::pair{exportEvents_, ExportKind::events},
                                std::pair{exportOutages_, ExportKind::outages}}) {
        exportRow->addWidget(button);
        // kind is copied into the lambda, so each button exports its own kind.
        connect(button, &QPushButton::clicked, this, [this, kind = kind] { exportCsv(kind); });
    }
    exportRow->addStretch(1);
    column->addLayout(exportRow);
    exportStatus_ = new QLabel(this);
    exportStatus_->setObjectName("exportStatus");
    exportStatus_->setWordWrap(true);
    exportStatus_->setTextFormat(Qt::PlainText);
    exportStatus_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(exportStatus_);

    // Sets every text once now. Later language changes are run on the UI thread, and only while
    // the view still exists.
    retranslate();
    QPointer<OutageListView> self(this);
    languageToken_ = l10n::Loc::shared().addObserver([self](l10n::AppLanguage) {
        runOnUiThread(self, [](OutageListView& view) { view.retranslate(); });
    });
}

OutageListView::~OutageListView() { l10n::Loc::shared().removeObserver(languageToken_); }

void OutageListView::retranslate()
{
    QStringList headers;
    for (const char* key : columnKeys) {
        headers << tr8(key);
    }
    list_->setHeaderLabels(headers);
    empty_->setText(tr8("沒有停電紀錄"));
    exportCaption_->setText(tr8("匯出 CSV:"));
    for (int i = 0; i < history::rangeCount; ++i) {
        exportRange_->setItemText(i, tr8(history::rangeLabelKey(i)));
    }
    exportMetrics_->setText(tr8("匯出數據"));
    exportEvents_->setText(tr8("匯出事件"));
    exportOutages_->setText(tr8("匯出停電報告"));
    // Rows are rebuilt because their texts, such as the in-progress and shutdown labels, are
    // translated.
    showOutages();
}

// Without a logger nothing is read and outagesShown is not emitted.
void OutageListView::refresh()
{
    store::DataLogger* logger = options_.logger ? options_.logger() : nullptr;
    if (!logger) {
        return;
    }
    // Each call takes a new ticket. If request 1 finishes after request 2, its result is dropped
    // because 1 no longer matches.
    const int ticket = ++latestRefresh_;
    const auto now = options_.now();
    QPointer<OutageListView> self(this);
    options_.runInBackground([self, logger, ticket, now] {
        auto outages = store::readOutages(*logger, store::TimePoint{}, now);
        runOnUiThread(self, [ticket, outages = std::move(outages)](OutageListView& view) {
            // A failing read leaves the list as it was.
            if (ticket == view.latestRefresh_ && outages) {
                view.outages_ = *outages;
                view.showOutages();
            }
            // Emitted for every completed read, including stale and failed ones.
            emit view.outagesShown();
        });
    });
}

std::vector<QStringList> OutageListView::rowTexts() const
{
    std::vector<QStringList> rows;
    // The estimator and now are fetched once, so every row is built with the same ones.
    const auto estimate = options_.batteryEstimator ? options_.batteryEstimator() : history::BatteryEstimator{};
    const auto now = options_.now();
    for (const auto& outage : outages_) {
        rows.push_back(outageRowTexts(outage, estimate, now));
    }
    return rows;
}

void OutageListView::showOutages()
{
    list_->clear();
    for (const QStringList& texts : rowTexts()) {
        auto* item = new QTreeWidgetItem(list_, texts);
        // Only the end column of a row whose end was not recorded gets a tooltip.
        item->setToolTip(1, texts.value(1).endsWith(" ?") ? tr8("沒有記錄到市電恢復:以停電期間最後一筆數據的時間為準")
                                                          : QString());
    }
    empty_->setVisible(outages_.empty());
}

void OutageListView::setExportRangeIndex(int index) { exportRange_->setCurrentIndex(index); }

QString OutageListView::exportStatus() const { return exportStatus_->text(); }

void OutageListView::exportCsv(ExportKind kind)
{
    store::DataLogger* logger = options_.logger ? options_.logger() : nullptr;
    // A second click during an export is ignored. An outage export needs no logger, since it
    // writes the rows already loaded.
    if (exporting_ || (!logger && kind != ExportKind::outages)) {
        return;
    }
    const auto now = options_.now();
    QString path = options_.chooseFile(suggestedName(kind, now));
    if (path.isEmpty()) {
        return;
    }
    // A name with no suffix gets ".csv", e.g. "report" → "report.csv"; "a.txt" is kept.
    if (QFileInfo(path).suffix().isEmpty()) {
        path += ".csv";
    }
    exporting_ = true;
    for (QPushButton* button : {exportMetrics_, exportEvents_, exportOutages_}) {
        button->setEnabled(false);
    }
    exportStatus_->setText(tr8("正在匯出…"));

    // Bounds come from the range chosen at click time, measured from the same now used for the
    // file name.
    const auto bounds = history::rangeBounds(exportRange_->currentIndex(), now);
    const history::BatteryEstimator estimate = options_.batteryEstimator ? options_.batteryEstimator() : nullptr;
    const store::csv::BatteryPercent percent = [estimate](double volts) {
        return estimate ? estimate(volts) : std::nullopt;
    };
    QPointer<OutageListView> self(this);
    // outages_ is copied, so a refresh during the export cannot change what is written.
    options_.runInBackground([self, logger, kind, bounds, now, percent, outages = outages_, path,
                              file = std::filesystem::path(path.toStdString())] {
        std::expected<store::csv::ExportOutcome, store::csv::ExportError> outcome;
        switch (kind) {
        case ExportKind::metrics: outcome = store::csv::exportMetrics(*logger, bounds.from, bounds.to, file); break;
        case ExportKind::events: outcome = store::csv::exportEvents(*logger, bounds.from, bounds.to, file); break;
        case ExportKind::outages: outcome = store::csv::exportOutages(outages, percent, now, file); break;
        }
        runOnUiThread(self, [outcome, path](OutageListView& view) { view.finishExport(outcome, path); });
    });
}

// Runs on the UI thread after any export. It re-enables the buttons, shows the row count and path
// or an error with the path, and reports success through exportFinished.
void OutageListView::finishExport(const std::expected<store::csv::ExportOutcome, store::csv::ExportError>& outcome,
                                  const QString& path)
{
    exporting_ = false;
    for (QPushButton* button : {exportMetrics_, exportEvents_, exportOutages_}) {
        button->setEnabled(true);
    }
    if (outcome) {
        exportStatus_->setText(QString::fromStdString(
            l10n::formatted("已匯出 {0} 筆到 {1}", {std::to_string(outcome->rows), path.toStdString()})));
    } else {
        // Only writeFailed is reported as a write error; every other error kind is shown as a
        // failure to read history.
        const char* prefix = outcome.error().kind == store::csv::ExportError::Kind::writeFailed ? "無法寫入檔案: "
                                                                                              : "無法讀取歷史紀錄: ";
        exportStatus_->setText(tr8(prefix) + QString::fromStdString(outcome.error().reason) + " (" + path + ")");
    }
    emit exportFinished(outcome.has_value());
}

}  // namespace orvane::app
