#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::actions {

// The power events a user's action can answer.
enum class ActionEvent {
    utilityFailure,
    utilityRestored,
    batteryLow,
    contactLost,
    contactRestored,
    shutdownWarning,
    shutdownProceeding,
    shutdownCancelled,
    selfTest,
    thresholdWarning,
    forcedShutdown,
    batteryHealth,
};

inline constexpr std::array allActionEvents{
    ActionEvent::utilityFailure,   ActionEvent::utilityRestored,   ActionEvent::batteryLow,
    ActionEvent::contactLost,      ActionEvent::contactRestored,   ActionEvent::shutdownWarning,
    ActionEvent::shutdownProceeding, ActionEvent::shutdownCancelled, ActionEvent::selfTest,
    ActionEvent::thresholdWarning, ActionEvent::forcedShutdown,    ActionEvent::batteryHealth,
};

// The key of an event in the settings file and in UPS_EVENT.
std::string_view eventKey(ActionEvent event);
std::optional<ActionEvent> eventFromKey(std::string_view key);

// What a web request's body carries: the event's facts as a JSON object,
// or its text alone (for push services that take plain text).
enum class RequestBody { json, text };

// One action of the user's: a program to run or a web request to send when
// one of its events happens. Exactly one of `run` and `post` is set.
struct EventAction {
    std::string name;
    std::vector<ActionEvent> events;
    // The program's absolute path followed by its arguments.
    std::vector<std::string> run;
    // The address a web request is sent to.
    std::string post;
    RequestBody body = RequestBody::json;
    // Sent with the request as they are.
    std::vector<std::pair<std::string, std::string>> headers;
    // A header whose value is a secret (a token): kept where the mail
    // password is kept, never in the settings file. Empty: none.
    std::string secretHeader;
    // A plain http:// address beyond this computer; off, only https:// and
    // loopback addresses are accepted.
    bool allowPlainHttp = false;
    int64_t timeLimitSeconds = defaultTimeLimitSeconds;

    static constexpr int64_t defaultTimeLimitSeconds = 30;
    // Actions that run before the shutdown may take longer than the others.
    static constexpr int64_t maxTimeLimitSeconds = 60;
    static constexpr int64_t maxBeforeShutdownSeconds = 600;

    bool isProgram() const { return !run.empty(); }
    bool answers(ActionEvent event) const;
    int64_t timeLimitCap() const;

    bool operator==(const EventAction&) const = default;
};

// Why a list of actions in the settings was refused.
struct EventActionError {
    enum class Kind {
        notAList,        // "EventActions" is not a list of objects
        wrongType,       // `key` holds a value of another type
        noName,          // an action without a name
        sameName,        // two actions of the same name
        noEvents,        // an action that answers no event
        unknownEvent,    // `detail` is not an event key
        noTarget,        // neither "Run" nor "Post", or both
        badProgram,      // "Run" is empty or its program is not an absolute path
        badAddress,      // `detail` is not an https:// address (or http:// to this computer)
        badBody,         // "Body" is neither "json" nor "text"
        badHeader,       // the header `detail` has an unusable name or value
        badTimeLimit,    // outside 1 s .. the action's cap
    };
    Kind kind = Kind::notAList;
    std::string action{};  // the action's name, when it has one
    std::string key{};     // the offending key, for wrongType
    std::string detail{};

    // What is wrong, in English, for the log.
    std::string logText() const;
    bool operator==(const EventActionError&) const = default;
};

// Decodes the "EventActions" list of the settings file: every action is
// checked, and the first fault refuses the whole list.
std::expected<std::vector<EventAction>, EventActionError> decodeEventActions(const nlohmann::json& list);
nlohmann::ordered_json encodeEventActions(const std::vector<EventAction>& actions);

// Whether `url` may be a web request's address: https://, or http:// to a
// loopback host, or any http:// when `allowPlainHttp`.
bool acceptableAddress(std::string_view url, bool allowPlainHttp);

}  // namespace orvane::actions
