// The outage tab: the list as shown, and exports that say what they did.

#include "pages/OutageListView.h"

#include "HistoryTestSupport.h"
#include "support/TempDir.h"

#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

using namespace orvane;
using namespace std::chrono;
using app::OutageListView;
using test::localTime;

namespace {

// An outage from 9:00 to 9:10 the same day, with a metric at 9:01 and a cancelled auto-shutdown at
// 9:02, plus a manual event whose message starts with "=" and holds quotes and a comma. The clock
// is fixed at 20:00.
struct OutageTab : ::testing::Test {
    test::TempDir dir;
    std::unique_ptr<store::DataLogger> logger;
    store::TimePoint now = localTime(2024, 5, 1, 20, 0);
    QString chosen;

    void SetUp() override
    {
        auto opened = store::DataLogger::open(dir.path() / "upsdata.db", {.upkeepInBackground = false});
        ASSERT_TRUE(opened);
        logger = std::move(*opened);
        const auto at = [](int h, int m) { return localTime(2024, 5, 1, h, m); };
        protocol::UpsStatus s;
        s.outputCurrentPercent = 40;
        s.batteryVoltage = 24.0;
        ASSERT_TRUE(logger->logEvent(store::EventCategory::statusChange, "市電中斷", at(9, 0)));
        ASSERT_TRUE(logger->logMetric(s, at(9, 1)));
        ASSERT_TRUE(logger->logEvent(store::EventCategory::autoShutdown, "使用者取消本次自動關機", at(9, 2)));
        ASSERT_TRUE(logger->logEvent(store::EventCategory::statusChange, "市電恢復", at(9, 10)));
        ASSERT_TRUE(logger->logEvent("手動操作", "=1+1, \"quoted\"", at(19, 0)));
    }

    // The options give the logger, a converter that doubles the voltage (24.0 V becomes 48%), the
    // fixed clock, a runner that runs each job at once, and a file chooser that returns `chosen`.
    // An empty `chosen` counts as a cancelled dialog.
    std::unique_ptr<OutageListView> open()
    {
        auto view = std::make_unique<OutageListView>(OutageListView::Options{
            [this] { return logger.get(); },
            [] { return [](std::optional<double> v) { return v ? std::optional(*v * 2) : std::nullopt; }; },
            [this] { return now; }, [](std::function<void()> job) { job(); },
            [this](const QString&) { return chosen; }});
        // Results may be posted through the event loop, so it is drained before the view is read.
        view->refresh();
        QCoreApplication::processEvents();
        return view;
    }
};

TEST_F(OutageTab, ListsEachOutageWithItsShutdownOutcome)
{
    test::LanguageScope english(l10n::AppLanguage::en);
    auto view = open();
    const auto rows = view->rowTexts();
    ASSERT_EQ(rows.size(), 1u);
    // The row reads start, end time, duration, charge and voltage from the 9:01 metric, load, and
    // the shutdown outcome.
    EXPECT_EQ(rows[0], (QStringList{"2024-05-01 09:00:00", "09:10:00", "10.0 min", "48% · 24.0 V", "40% / 40%",
                                    "Cancelled"}));
}

TEST_F(OutageTab, ExportsWriteTheChosenFileAndSaySo)
{
    auto view = open();
    // All four events lie within 24 hours of 20:00, so the status reports 4.
    view->setExportRangeIndex(1);  // the last 24 hours
    chosen = QString::fromStdString((dir.path() / "events").string());  // no suffix: .csv is added
    view->exportCsv(OutageListView::ExportKind::events);
    QCoreApplication::processEvents();
    EXPECT_FALSE(view->isExporting());
    std::ifstream in(dir.path() / "events.csv", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("狀態變化,市電中斷"), std::string::npos) << text;
    // The leading "=" gets an apostrophe, the inner quotes are doubled, and the comma makes the
    // whole field quoted.
    EXPECT_NE(text.find("\"'=1+1, \"\"quoted\"\"\""), std::string::npos) << text;
    EXPECT_EQ(view->exportStatus(), "已匯出 4 筆到 " + chosen + ".csv");

    // Cancelling the dialog writes nothing and keeps the last message.
    chosen.clear();
    // An empty `chosen` acts as a cancelled dialog.
    const QString before = view->exportStatus();
    view->exportCsv(OutageListView::ExportKind::outages);
    EXPECT_EQ(view->exportStatus(), before);

    // A folder that cannot hold the file: the failure and the path are shown.
    std::ofstream(dir.path() / "plain") << "x";
    // `plain` is a file, so no folder can be made under it and the write fails.
    chosen = QString::fromStdString((dir.path() / "plain" / "outages.csv").string());
    view->exportCsv(OutageListView::ExportKind::outages);
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->exportStatus().startsWith("無法寫入檔案: ")) << view->exportStatus().toStdString();
    EXPECT_TRUE(view->exportStatus().contains(chosen));
}

}  // namespace
