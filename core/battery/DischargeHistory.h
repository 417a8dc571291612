#pragma once

#include "battery/Discharge.h"
#include "store/DataLogger.h"

#include <expected>
#include <vector>

namespace orvane::battery {

// The discharges the history database holds between `from` and `now`,
// oldest first, each with the metric rows written along it:
// - outages, from a "市電中斷" event to the next "市電恢復" (the status-change
//   events the controller writes); an outage with no restoration yet is
//   under way (`ended` false) while its rows reach to within a minute of
//   `now`;
// - self-tests, the self-test runs that lie outside every outage.
// The rows stop at the first gap of more than five minutes (the monitor
// was not watching, so what the battery gave then is unknown); a discharge
// without a single row is left out.
//
// Nothing is stored beyond the rows and events the history already has,
// so every database, however old, can be read.
std::expected<std::vector<Discharge>, store::DataLoggerError> readDischarges(const store::DataLogger& history,
                                                                            TimePoint from, TimePoint now);

}  // namespace orvane::battery
