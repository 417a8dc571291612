#pragma once

#include "store/DataLogger.h"
#include "store/MetricSummary.h"

#include <expected>
#include <optional>
#include <vector>

namespace orvane::store {

// How far an automatic shutdown went during an outage, in rising order:
// a later step outranks an earlier one.
enum class ShutdownOutcome { none, warned, withdrawn, cancelled, carriedOut };

// One utility failure, read back from the history.
struct OutageReport {
    TimePoint start;
    // None while the outage is still running.
    std::optional<TimePoint> end;
    // False when the restoration was never recorded (the monitor stopped
    // during the outage, e.g. because it shut the computer down): `end` is
    // then the last reading taken while it lasted. True while running.
    bool endRecorded = true;
    // The readings taken during the outage.
    MetricStats stats;
    ShutdownOutcome shutdown = ShutdownOutcome::none;

    bool operator==(const OutageReport&) const = default;
};

// The outages that began in [from, now], newest first.
//
// Derived from what every history holds, so that a database written before
// these reports existed has them too, and retention (which keeps events and
// summaries) never takes them away: an outage runs from a "市電中斷" status
// event to the next "市電恢復". The monitor writes neither when it starts,
// so an outage that spans a restart of the application stays one outage.
// A second failure without a restoration between means the restoration was
// missed; the first then ends at its last reading. The readings are
// summed from the per-minute summaries and the automatic-shutdown events
// that fall in the outage (or shortly after it, where a warning is
// withdrawn) give its shutdown outcome.
//
// Thread safety: as the logger's queries; it takes a few small reads per
// outage, so call it off the interface thread.
std::expected<std::vector<OutageReport>, DataLoggerError> readOutages(const DataLogger& history, TimePoint from,
                                                                     TimePoint now);

}  // namespace orvane::store
