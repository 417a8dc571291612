// The price of events that survive a power cut: each event insert is
// flushed to the disk, each metric insert is not. Prints the mean and the
// slowest of each, on the disk that holds FOLDER (default: /var/tmp, which
// is a disk where /tmp may be memory).
//   event_durability_bench [FOLDER] [COUNT]

#include "store/DataLogger.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double meanMs;
    double slowestMs;
};

template <class Write>
Figures timeEach(int count, Write write)
{
    std::vector<double> ms;
    ms.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        if (!write(i)) {
            std::fprintf(stderr, "write %d failed\n", i);
            std::exit(1);
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    double sum = 0;
    for (double m : ms) {
        sum += m;
    }
    return {sum / count, *std::max_element(ms.begin(), ms.end())};
}

}  // namespace

int main(int argc, char** argv)
{
    const std::filesystem::path parent = argc > 1 ? argv[1] : "/var/tmp";
    const int count = argc > 2 ? std::atoi(argv[2]) : 200;
    std::string folder = (parent / "orvane-durability-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    {
        auto logger = orvane::store::DataLogger::open(std::filesystem::path(folder) / "upsdata.db",
                                                      {.upkeepInBackground = false});
        if (!logger) {
            std::fprintf(stderr, "%s\n", logger.error().description().c_str());
            return 1;
        }
        auto& log = **logger;
        orvane::protocol::UpsStatus status230;
        status230.inputVoltage = 230.0;
        status230.batteryVoltage = 27.0;
        const auto at = std::chrono::system_clock::now();
        // Warm the file up: tables, the first pages, the log.
        (void)log.logMetric(status230, at);
        (void)log.logEvent("狀態變化", "市電中斷", at);

        const auto metrics = timeEach(count, [&](int i) {
            return log.logMetric(status230, at + std::chrono::seconds(2 * i)).has_value();
        });
        const auto events = timeEach(count, [&](int i) {
            return log.logEvent("狀態變化", i % 2 ? "市電恢復" : "市電中斷", at + std::chrono::seconds(i)).has_value();
        });
        std::printf("folder %s, %d inserts each\n", parent.c_str(), count);
        std::printf("metric insert (not flushed): mean %.3f ms, slowest %.3f ms\n", metrics.meanMs, metrics.slowestMs);
        std::printf("event insert (flushed):      mean %.3f ms, slowest %.3f ms\n", events.meanMs, events.slowestMs);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
