// soak_bench [--days N] [--seed S]: the controller through days of virtual
// trouble. Prints each broken invariant with its seed and the run's log
// before it, then the summary line. Exit status 1 when an invariant broke.

#include "SoakRun.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    orvane::soak::SoakOptions options;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--days") == 0) {
            options.days = std::stod(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--seed") == 0) {
            options.seed = std::stoull(argv[i + 1]);
        } else {
            std::cerr << "usage: soak_bench [--days N] [--seed S]\n";
            return 2;
        }
    }
    // The history's file is the soak's, not the disk's, to measure: keep it
    // in memory where the system offers a memory folder.
    if (std::getenv("TMPDIR") == nullptr && std::filesystem::is_directory("/dev/shm")) {
        ::setenv("TMPDIR", "/dev/shm", 1);
    }
    std::cout << "seed " << options.seed << "\n";
    const auto started = std::chrono::steady_clock::now();
    const auto result = orvane::soak::runSoak(options, std::cout);
    const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    for (const auto& f : result.failures) {
        std::cout << f << "\n";
    }
    const auto& seen = result.seenWarnings;
    std::cout << "real time " << real << " s, status events " << result.eventsExpected << " checked, duplicated "
              << result.eventsDuplicated << "\n"
              << "warnings seen " << result.triggersSeen << ": " << seen.expected << " for failures expecting one, "
              << seen.troubled << " in failures with contact trouble, " << seen.contactLost
              << " after power returned with contact lost, " << seen.unexpected
              << " in other failures (delay changed, ended first, warning open), " << result.triggersSpurious
              << " spurious\n";
    std::cout << result.summaryLine() << std::endl;
    return result.clean() ? 0 : 1;
}
