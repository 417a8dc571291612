// The weekly schedules, run inside every successful poll: the schedule
// runner says what is due, the controller marks it, saves and sends.

#include "controller/UpsPollController.h"

namespace orvane::controller {

asio::awaitable<void> UpsPollController::runSchedules(TimePoint now)
{
    // Each firing is awaited before the next entry is looked at; the pages
    // may change the lists meanwhile, so entries go by position.
    ScheduleRunner::Position position;
    while (transport_) {
        const std::optional<ScheduleFiring> firing =
            ScheduleRunner::nextDue(schedules_, position, now, currentLanguage());
        if (!firing) {
            co_return;
        }
        updateSchedules([&](store::ScheduleStore& s) { ScheduleRunner::markFired(s, *firing, now); });
        apply({firing->event});
        if (firing->kind == ScheduleFiring::Kind::power) {
            co_await sendScheduledShutdown(*firing, now);
        } else if (firing->testType == store::SelfTestType::forMinutes) {
            co_await triggerSelfTestMinutesAsync(firing->testMinutes);
        } else {
            co_await triggerSelfTest10SecondsAsync();
        }
    }
}

// The UPS switches its output off 12 s later and back on by its own timer;
// the computer is not shut down.
asio::awaitable<void> UpsPollController::sendScheduledShutdown(const ScheduleFiring& firing, TimePoint now)
{
    const TransportPtr connection = transport_;
    std::optional<CommandFailure> failure;
    const auto command = protocol::MegatecCommands::shutdownAndRestore(0.2, firing.restoreMinutes);
    if (!command) {
        failure = classifyFailure(command.error());
    } else {
        const CommandResult reply = co_await sendCommandSpaced(connection, *command, std::nullopt);
        if (!reply) {
            failure = classifyFailure(reply.error());
        }
    }
    if (failure && failure->unanswered) {
        failure.reset();  // action commands are not answered: sent
    }
    apply(ScheduleRunner::shutdownCommandOutcome(firing, failure, now));
}

}  // namespace orvane::controller
