// Opens the history page over a history database of 30 days of metric rows
// (one every 2 s) and switches through the time ranges, printing for each
// step the longest time the UI thread went without turning its event loop
// and the time until the chart had its data. For comparison it also prints
// how long the same query takes when made directly, as it would block the
// UI thread if it ran there, and the process's peak memory after the page's
// queries and after the direct ones (which hold every row of a range).
//
//   history_page_bench [--days N] [--db PATH]
//
// Runs offscreen unless QT_QPA_PLATFORM says otherwise.

#include "app/shell/FakeMonitorPort.h"
#include "pages/HistoryPageModel.h"
#include "pages/HistoryPageView.h"
#include "shell/AppViewModel.h"
#include "support/HistoryRows.h"
#include "support/TempDir.h"
#include "support/UiStallProbe.h"

#include <QApplication>
#include <QElapsedTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/resource.h>

using namespace orvane;
using namespace std::chrono;

namespace {

// The process's peak resident memory so far.
double peakMegabytes()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int days = 30;
    std::filesystem::path dbPath;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--days") == 0 && i + 1 < argc) {
            days = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--db") == 0 && i + 1 < argc) {
            dbPath = argv[++i];
        }
    }
    QApplication app(argc, argv);

    test::TempDir dir;
    const bool fresh = dbPath.empty() || !std::filesystem::exists(dbPath);
    if (dbPath.empty()) {
        dbPath = dir / "upsdata.db";
    }
    auto logger = store::DataLogger::open(dbPath);
    if (!logger) {
        std::fprintf(stderr, "open: %s\n", logger.error().description().c_str());
        return 1;
    }
    const auto end = system_clock::now();
    const int64_t rows = static_cast<int64_t>(days) * 86400 / 2;
    if (fresh) {
        QElapsedTimer fill;
        fill.start();
        if (!test::fillMetricRows(dbPath, rows, end)) {
            std::fprintf(stderr, "fill failed\n");
            return 1;
        }
        std::printf("filled %lld rows (%d days) in %.1f s\n", static_cast<long long>(rows), days,
                    static_cast<double>(fill.elapsed()) / 1000.0);
    }

    test::FakeMonitorPort port;
    port.logger = logger->get();
    {
        app::AppViewModel viewModel(port);
        test::UiStallProbe probe;
        std::unique_ptr<app::HistoryPageView> page;
        QElapsedTimer wall;

        probe.start();
        wall.start();
        const bool opened = test::UiStallProbe::runInLoop(
            [&] {
                page = std::make_unique<app::HistoryPageView>(viewModel);
                page->resize(760, 560);
                page->show();
            },
            [&] { return page && page->pendingQueries() == 0; }, 120000);
        std::printf("open page (range 1, month events, self-test runs): data after %lld ms, longest UI stall %.1f ms%s\n",
                    static_cast<long long>(wall.elapsed()), probe.longestMs(), opened ? "" : " (timed out)");

        for (int index : {0, 2, 3, 1, 3}) {
            probe.start();
            wall.start();
            const bool done = test::UiStallProbe::runInLoop([&] { page->setChartRangeIndex(index); },
                                                            [&] { return page->pendingQueries() == 0; }, 120000);
            std::printf("switch to range %d: %zu input points drawn, data after %lld ms, longest UI stall %.1f ms%s\n",
                        index, page->chartSeries()[0].points.size(), static_cast<long long>(wall.elapsed()),
                        probe.longestMs(), done ? "" : " (timed out)");
        }

        // Quick switching: each change overtakes the last; only the final range is drawn.
        probe.start();
        wall.start();
        const bool done = test::UiStallProbe::runInLoop(
            [&] {
                for (int index : {3, 2, 3, 0, 3}) {
                    page->setChartRangeIndex(index);
                }
            },
            [&] { return page->pendingQueries() == 0; }, 120000);
        std::printf("five quick switches ending on range 3: data after %lld ms, longest UI stall %.1f ms%s\n",
                    static_cast<long long>(wall.elapsed()), probe.longestMs(), done ? "" : " (timed out)");
        probe.stop();
        page.reset();
    }
    std::printf("peak memory after the page's queries: %.1f MB\n", peakMegabytes());

    for (int index = 0; index < app::history::rangeCount; ++index) {
        QElapsedTimer direct;
        direct.start();
        const auto now = system_clock::now();
        const auto records = (*logger)->queryMetrics(now - app::history::rangeSpan(index), now);
        std::printf("direct queryMetrics, range %d: %zu rows in %lld ms (a UI-thread block if run there)\n", index,
                    records ? records->size() : 0, static_cast<long long>(direct.elapsed()));
    }

    std::printf("peak memory after the direct queries: %.1f MB\n", peakMegabytes());
    return 0;
}
