#pragma once

#include "controller/CommandFailure.h"
#include "controller/ControllerClock.h"
#include "controller/Effects.h"
#include "l10n/AppLanguage.h"
#include "store/ScheduleStore.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace orvane::controller {

// One schedule entry that is due, and what firing it means.
struct ScheduleFiring {
    enum class Kind { power, selfTest };
    Kind kind = Kind::power;
    // The entry's position in its list.
    size_t index = 0;
    // The history event of the firing; for a power entry its message is
    // also what the message line shows once the command went out.
    LogEvent event;
    // Power entries: the restore delay of the shutdown-and-restore command,
    // in minutes (1...9999).
    int64_t restoreMinutes = 0;
    // Self-test entries: the test to start.
    store::SelfTestType testType = store::SelfTestType::tenSeconds;
    int64_t testMinutes = 0;

    bool operator==(const ScheduleFiring&) const = default;
};

// The weekly schedules, decided on the wall clock in the local calendar. An
// entry is due in the first 61 seconds from its set time on one of its
// days, at most once per calendar day; a window missed (not running, not
// connected, a clock set past it) is not made up. Power entries are visited
// before self-test entries, each list in order.
namespace ScheduleRunner {

// Where a check goes on after an entry fired: the owner awaits each firing
// before looking further, and the lists may change meanwhile (entries are
// addressed by position).
struct Position {
    bool inSelfTests = false;
    size_t index = 0;
};

// The first entry due at `now` from `position` on, with `position` moved
// past it; none when nothing more is due. Texts are built in `language`.
std::optional<ScheduleFiring> nextDue(const store::ScheduleStore& schedules, Position& position, TimePoint now,
                                      l10n::AppLanguage language);

// Marks the fired entry with `now`. The owner saves the schedules before
// it sends anything, so that neither a later check in the window nor a
// restart within it fires the entry again.
void markFired(store::ScheduleStore& schedules, const ScheduleFiring& firing, TimePoint now);

// What a power entry's command ended in: its message when sent (a command
// the UPS leaves unanswered counts as sent), else the failure's text shown
// and logged. `failure`: none when sent.
Effects shutdownCommandOutcome(const ScheduleFiring& firing, const std::optional<CommandFailure>& failure,
                               TimePoint now);

// Seconds since local midnight of `time`.
int64_t clockTime(TimePoint time);

}  // namespace ScheduleRunner

}  // namespace orvane::controller
