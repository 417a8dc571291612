#pragma once

#include "pages/HistoryPageModel.h"
#include "pages/QueryRunner.h"
#include "store/HistoryCsv.h"
#include "store/OutageReport.h"

#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QTreeWidget;

namespace orvane::app {

// The history page's outage tab: every utility failure the history holds,
// newest first, and the export of a range of readings or events, or of the
// outage list, to a CSV file chosen in a file dialog.
//
// Threads: the list is read, and every file written, by a job handed to
// `runInBackground`; the result comes back to the UI thread. One export
// runs at a time (its buttons are disabled meanwhile). The logger must
// outlive the jobs, as for the history page.
class OutageListView : public QWidget {
    Q_OBJECT
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    using BackgroundRunner = app::BackgroundRunner;
    // The file to write, from a save dialog that suggests `suggestedName`;
    // empty when the user cancels.
    using FileChooser = std::function<QString(const QString& suggestedName)>;
    enum class ExportKind { metrics, events, outages };

    struct Options {
        std::function<store::DataLogger*()> logger;
        std::function<history::BatteryEstimator()> batteryEstimator;
        Clock now;
        BackgroundRunner runInBackground;
        FileChooser chooseFile;  // default: the save dialog
    };

    OutageListView(Options options, QWidget* parent = nullptr);
    ~OutageListView() override;

    void refresh();
    // Asks for a file and writes the export into it: readings or events of
    // the chosen range, or the outage list as shown.
    void exportCsv(ExportKind kind);
    void setExportRangeIndex(int index);

    const std::vector<store::OutageReport>& outages() const { return outages_; }
    // The rows as shown, one list of cell texts per outage.
    std::vector<QStringList> rowTexts() const;
    QString exportStatus() const;
    bool isExporting() const { return exporting_; }
    void retranslate();

signals:
    void outagesShown();
    void exportFinished(bool succeeded);

private:
    void showOutages();
    void finishExport(const std::expected<store::csv::ExportOutcome, store::csv::ExportError>& outcome,
                      const QString& path);

    Options options_;
    int latestRefresh_ = 0;
    std::vector<store::OutageReport> outages_;
    bool exporting_ = false;
    int languageToken_ = 0;

    QTreeWidget* list_ = nullptr;
    QLabel* empty_ = nullptr;
    QLabel* exportCaption_ = nullptr;
    QComboBox* exportRange_ = nullptr;
    QPushButton* exportMetrics_ = nullptr;
    QPushButton* exportEvents_ = nullptr;
    QPushButton* exportOutages_ = nullptr;
    QLabel* exportStatus_ = nullptr;
};

// The texts of one outage's row: start, end, duration, lowest charge (with
// the battery voltage), load (mean / highest) and the automatic shutdown.
QStringList outageRowTexts(const store::OutageReport& outage, const history::BatteryEstimator& batteryPercent,
                           std::chrono::system_clock::time_point now);

}  // namespace orvane::app
