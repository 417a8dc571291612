#pragma once

#include "store/MetricSummary.h"

#include <array>
#include <string>

// The SQL of the summary tables, shared by the logger (which creates them
// and reads them) and the upkeep (which builds them for older rows). Only
// the core's store uses it.
//
// Tables "metrics_by_minute" and "metrics_by_hour": `bucket` is the UTC
// start of the span in Unix seconds; for each reading of the metrics table
// (input_voltage, output_voltage, load_percent, frequency, battery_voltage,
// temperature, battery_charge) four columns <name>_n, <name>_sum, <name>_min, <name>_max.
// A row counts a reading when its time reads back in the stored format and
// the value is not NULL (a load also within 32 bits), exactly the rows and
// values the readers of the metrics table return.
//
// The newest minute of metrics_by_minute is the open one: an hour counts
// every minute of its span but that one, which its hour gains when a row
// of a later minute arrives. So the insert of every poll changes one
// summary row, not two, and its hour once a minute; a row older than the
// open minute goes to its minute and its hour at once.
namespace orvane::store::summarysql {

// Creates the two tables, the triggers that keep them as rows are
// inserted, and "summary_backfill" (next_rowid, first_rowid, last_rowid):
// while it holds a row, the metric rows with rowids from first_rowid to
// next_rowid still await their summaries. Only IF NOT EXISTS statements.
std::string schema();

// Rebuilds the hour of the open minute from its other minutes: brings
// summaries whose hours counted every minute to the form above.
std::string leaveOpenMinuteOutOfItsHour();

// Adds the rows with rowid in (?1, ?2] to the summaries: statements to
// run in this order, in one transaction.
std::array<std::string, 3> addRowsByRowid();

// bucket and the four statistic columns of each reading in metric order, for buckets with
// ?1 <= bucket <= ?2, oldest first. For hours the open minute follows as
// a row of its hour's bucket of its own, to be merged with that hour's.
std::string selectBuckets(Resolution resolution);

const char* tableName(Resolution resolution);

}  // namespace orvane::store::summarysql
