#pragma once

#include "controller/ControllerClock.h"
#include "protocol/UpsStatus.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvane::controller {

// What the controller's decisions ask for, as values. The pure parts
// (failure policy, status evaluator, schedule runner, shutdown coordinator)
// return them; the controller performs them in order. Plain data: what a
// second process can be told.

// A history event, stored as given (category and message are final).
struct LogEvent {
    std::string category;
    std::string message;
    TimePoint time;
    bool operator==(const LogEvent&) const = default;
};

// A notification e-mail, subject and body in the interface language. Only
// decided when the settings turn notifications on.
struct SendMail {
    std::string subject;
    std::string body;
    bool operator==(const SendMail&) const = default;
};

// The message line; an empty text clears it.
struct ShowMessage {
    std::string text;
    bool operator==(const ShowMessage&) const = default;
};

// A dialog: the threshold warnings that rose in one evaluation (one line
// each), or the battery-voltage alarm.
struct RaiseAlert {
    enum class Kind { thresholdWarning, batteryVoltageCritical };
    Kind kind = Kind::thresholdWarning;
    std::string text;
    bool operator==(const RaiseAlert&) const = default;
};

// A self-test run, as seen in the status flags.
struct RecordSelfTestRun {
    TimePoint start;
    TimePoint end;
    bool operator==(const RecordSelfTestRun&) const = default;
};

// A metric row of the status, with the charge the UPS's side reports.
struct RecordMetric {
    protocol::UpsStatus status;
    TimePoint time;
    std::optional<double> batteryCharge;
    bool operator==(const RecordMetric&) const = default;
};

// The connection is given up: the transport is closed and the connection
// state reset; the automatic reconnection tries again.
struct TearDownConnection {
    bool operator==(const TearDownConnection&) const = default;
};

// The shutdown warning for the user: a countdown of `graceSeconds`, then
// the shutdown (or hibernation) unless the user cancels. Its decision is
// addressed to `serial`.
struct OpenShutdownWarning {
    uint64_t serial = 0;
    std::string reason;
    bool hibernate = false;
    int64_t graceSeconds = 0;
    bool operator==(const OpenShutdownWarning&) const = default;
};

// Utility power came back and stayed: warning `serial` is closed unanswered.
struct WithdrawShutdownWarning {
    uint64_t serial = 0;
    bool operator==(const WithdrawShutdownWarning&) const = default;
};

// The shutdown goes ahead: the UPS output-off command when the settings ask
// for it, then the computer's shutdown or hibernation request.
struct StartShutdown {
    std::string reason;
    bool operator==(const StartShutdown&) const = default;
};

using Effect = std::variant<LogEvent, SendMail, ShowMessage, RaiseAlert, RecordSelfTestRun, RecordMetric,
                            TearDownConnection, OpenShutdownWarning, WithdrawShutdownWarning, StartShutdown>;
using Effects = std::vector<Effect>;

}  // namespace orvane::controller
