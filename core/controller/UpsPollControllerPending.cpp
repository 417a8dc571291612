// Steps of a successful poll that are called at their place in the order of
// work but are not built yet: status evaluation (events, e-mails, threshold
// warnings, metric rows), schedules and the automatic shutdown. Each does
// nothing so far; until they are built no history rows, warnings,
// scheduled commands or shutdowns come from a poll.

#include "controller/UpsPollController.h"

namespace orvane::controller {

// Not built yet: status-change events, power e-mails, self-test run records.
void UpsPollController::logStatusTransitions(const protocol::UpsStatus&, TimePoint) {}

// Not built yet: the six threshold rules and the battery-voltage alarm.
void UpsPollController::updateThresholdWarnings(const protocol::UpsStatus&, TimePoint) {}

// Not built yet: one metric row at most every 2 seconds.
void UpsPollController::logMetricIfDue(const protocol::UpsStatus&, TimePoint) {}

// Not built yet: the weekly UPS shutdown-and-restore entries.
asio::awaitable<void> UpsPollController::checkScheduledPowerAsync(TimePoint) { co_return; }

// Not built yet: the weekly self-test entries.
asio::awaitable<void> UpsPollController::checkScheduledSelfTestAsync(TimePoint) { co_return; }

// Not built yet: feeding the auto-shutdown policy and acting on its trigger.
void UpsPollController::checkAutoShutdown(const protocol::UpsStatus&, TimePoint) {}

}  // namespace orvane::controller
