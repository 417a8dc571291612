#pragma once

#include "controller/AutoShutdownMonitor.h"
#include "controller/CommandFailure.h"
#include "controller/ControllerClock.h"
#include "controller/Effects.h"
#include "controller/MonitorSnapshot.h"
#include "l10n/AppLanguage.h"
#include "platform/SystemPower.h"
#include "protocol/UpsStatus.h"
#include "store/AppSettings.h"

#include <cstdint>
#include <optional>
#include <string>

namespace orvane::controller {

// Turns the auto-shutdown policy's answers into the warning, its decision,
// its withdrawal and the shutdown. Holds the policy for the life of the
// controller and refreshes its parameters from the settings each time.
// While a warning is open no second one is raised; the power is still
// followed, so that a return of stable utility power withdraws a warning
// still waiting for its decision and a new failure warns again after a
// cancel. Lost contact on battery is judged when no status came by the
// policy's deadline.
//
// A plain value; its owner (the controller) feeds it on one context.
class ShutdownCoordinator {
public:
    // What a decision reads besides the status.
    struct Context {
        // The policy's parameters, the action, the grace, the e-mail switch.
        const store::AppSettings& settings;
        // Of the warning e-mail's subject.
        l10n::AppLanguage language = l10n::AppLanguage::zh;
        // A warning can be shown; otherwise a trigger shuts down at once.
        bool interfaceListening = false;
        // Stamps the events.
        TimePoint now;
        // Times the policy.
        SteadyTimePoint steadyNow;
        // The UPS's NUT server announces that the power of every computer
        // on the UPS will be cut (FSD): warned of and carried out like the
        // policy's own decisions, whatever its rules, and never withdrawn
        // while the announcement stands.
        bool forcedShutdown = false;
    };

    // A parsed status; `batteryPercent` is the device-scaled estimate,
    // `runtimeLowerSeconds` the lower end of the remaining runtime's range
    // (none without an estimate).
    Effects statusSeen(const protocol::UpsStatus& status, std::optional<double> batteryPercent, const Context& context,
                       std::optional<double> runtimeLowerSeconds = std::nullopt);
    // When silence from now on counts as lost contact on battery; none when
    // no utility failure is being timed.
    std::optional<SteadyTimePoint> contactLossDeadline(const store::AppSettings& settings);
    // A utility failure began at `since`, before this process started (see
    // AutoShutdownMonitor::resumeUtilityFailure).
    void resumeUtilityFailure(SteadyTimePoint since) { policy_.resumeUtilityFailure(since); }
    // No status arrived by the deadline.
    Effects contactLost(const Context& context);
    // The user's decision on warning `serial`: a cancel's message and
    // event, or the shutdown. Nothing for a warning withdrawn or decided.
    Effects decide(uint64_t serial, bool proceed, TimePoint now);
    // The shutdown request has returned (the process goes on after a
    // refused request or a hibernation).
    void shutdownFinished();

    const ShutdownWarningState& warning() const { return warning_; }
    const AutoShutdownMonitor& policy() const { return policy_; }

    // The texts of the shutdown itself, in the order they are logged.
    // The output-off command's outcome: `failure` none when it went out (an
    // unanswered command counts as sent). Sent, it states the delays that
    // apply: the minutes the command carried, or the UPS's side's own (a NUT
    // server's, in seconds), and no number for a delay the server does not
    // report.
    static Effects outputOffOutcome(const std::optional<CommandFailure>& failure, double delayMinutes,
                                    l10n::AppLanguage language, TimePoint now);
    static Effects outputOffOutcome(const std::optional<CommandFailure>& failure,
                                    const transport::UpsTransport::OwnOutputDelays& ownDelays,
                                    l10n::AppLanguage language, TimePoint now);
    // Logged before the request. `simulated`: the request is only recorded
    // (the demo), and the history says so.
    static LogEvent shutdownRequested(const std::string& reason, bool hibernate, bool simulated, TimePoint now);
    // The text of a refused or unstartable request; none when it was
    // accepted (or still running after the wait).
    static std::optional<std::string> shutdownRequestFailure(const platform::SystemPowerOutcome& outcome,
                                                             bool hibernate);

    // The UPS restores its output this many minutes after utility power
    // returns.
    static constexpr int64_t outputRestoreMinutes = 3;

private:
    static Effects outputOffOutcome(const std::optional<CommandFailure>& failure, const std::string& sentText,
                                    l10n::AppLanguage language, TimePoint now);
    void refresh(const store::AppSettings& settings);
    Effects raise(ShutdownTrigger trigger, const Context& context);

    AutoShutdownMonitor policy_;
    ShutdownWarningState warning_;
    // The current announcement has been acted on (a cancel does not bring
    // the same one back).
    bool forcedShutdownSeen_ = false;
};

}  // namespace orvane::controller
