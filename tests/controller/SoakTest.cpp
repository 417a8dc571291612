// Six virtual hours of trouble through the real transports: the same run
// as the week-long benchmark, short enough for every build.

#include "SoakRun.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

TEST(SoakTest, SixHoursOfTroubleBreakNoInvariant)
{
    // The run's history in memory where possible: the disk's flushes would
    // only slow it.
    if (std::filesystem::is_directory("/dev/shm")) {
        ::setenv("TMPDIR", "/dev/shm", 1);
    }
    std::ostringstream log;
    const auto result = orvane::soak::runSoak({.days = 0.25, .seed = 8}, log);
    for (const auto& f : result.failures) {
        ADD_FAILURE() << f;
    }
    // The run did inject trouble, and expected warnings and events.
    EXPECT_GT(result.faults, 10) << result.summaryLine();
    EXPECT_GT(result.triggersExpected, 0) << result.summaryLine();
    EXPECT_GT(result.eventsExpected, 0) << result.summaryLine();
    EXPECT_EQ(result.triggersSpurious + result.triggersMissed + result.eventsLost + result.metricGaps, 0)
        << result.summaryLine();
    // Every warning seen is told apart once: one for each failure that
    // expected one and got it, the rest where the run could not judge them.
    const auto& seen = result.seenWarnings;
    EXPECT_EQ(seen.expected, result.triggersExpected - result.triggersMissed);
    EXPECT_EQ(seen.expected + seen.troubled + seen.contactLost + seen.unexpected + result.triggersSpurious,
              result.triggersSeen);
}
