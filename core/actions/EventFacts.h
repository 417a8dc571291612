#pragma once

#include "actions/EventAction.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::actions {

// What an action is told about the event it answers. A value that is not
// known is left out of what the action receives, never sent as empty or 0.
struct EventFacts {
    ActionEvent event = ActionEvent::utilityFailure;
    std::string text;  // what happened, in the user's language
    std::chrono::system_clock::time_point time;
    std::string status;  // NUT's status words, e.g. "OB LB"
    std::optional<double> chargePercent;
    std::optional<double> runtimeSeconds;
    std::optional<double> runtimeLowSeconds;
    std::optional<double> inputVoltage;
    std::optional<double> outputVoltage;
    std::optional<double> loadPercent;
    std::string upsName;   // the UPS's label
    std::string hostName;  // this computer's name
};

// The facts as a program's environment variables (UPS_EVENT, UPS_TIME, ...).
std::vector<std::pair<std::string, std::string>> programEnvironment(const EventFacts& facts);

// The facts as a web request's body: a JSON object with the same values
// under lower-case names without the prefix, or the event's text alone.
std::string requestBody(const EventFacts& facts, RequestBody body);

}  // namespace orvane::actions
