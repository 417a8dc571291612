#pragma once

// A long run of the controller against the simulated UPS, through the real
// transports and discovery, on virtual time, with seeded random trouble:
// unplugged cables, silent and garbled devices, split and stale replies,
// No-Ack storms, power failures from flickers to hours, self-tests, wall
// clock jumps, a mail server that is down or slow, settings changed while
// running. What should have happened is worked out from the injected
// trouble alone and compared with what the controller did.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace orvane::soak {

struct SoakOptions {
    double days = 7;
    uint64_t seed = 1;
};

struct SoakResult {
    double days = 0;
    int faults = 0;
    int triggersExpected = 0;
    int triggersSeen = 0;
    int triggersSpurious = 0;
    int triggersMissed = 0;
    // Where the warnings seen fall: each one is in exactly one of these or
    // spurious. Only a failure whose timing the run can judge expects a
    // warning, so seen exceeds expected by the warnings of the others.
    struct SeenWarnings {
        int expected = 0;     // answered a failure that expected one
        int troubled = 0;     // in a failure with contact trouble or a self-test: not judged
        int contactLost = 0;  // after power came back, contact lost on battery
        int unexpected = 0;   // in a failure expecting none (the delay changed, it ended first,
                              // the previous warning still open), on time all the same
    } seenWarnings;
    int eventsExpected = 0;
    int eventsLost = 0;
    int eventsDuplicated = 0;
    int metricGaps = 0;
    int statusesLate = 0;  // an outage not shown by the first poll after it began
    // The heap at the end against the heap half way through the run.
    double memoryGrowthPercent = 0;
    // Each broken invariant with its time and the run's log just before it.
    std::vector<std::string> failures;

    bool clean() const { return failures.empty(); }
    // "days D, faults F, triggers expected E seen S spurious P missed M,
    // events lost L, metric gaps G, memory growth X%"
    std::string summaryLine() const;
};

// Runs the soak; progress and failures go to `log`.
SoakResult runSoak(const SoakOptions& options, std::ostream& log);

}  // namespace orvane::soak
