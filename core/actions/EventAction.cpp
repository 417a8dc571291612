/*
 * Decodes and encodes the "EventActions" list of the settings file. decodeEventActions walks the
 * array and hands each entry to decodeOne. decodeOne checks it key by key and throws a private
 * Refusal carrying an EventActionError at the first fault. The outer catch turns that into
 * std::unexpected, so one bad entry refuses the whole list. Event keys map to ActionEvent through
 * a table indexed by enumerator value. acceptableAddress decides which web addresses Post may use,
 * and encodeEventActions writes actions back in a fixed key order, leaving out keys that hold no
 * value.
 */
#include "actions/EventAction.h"

#include "net/Http.h"
#include "store/JsonDecode.h"

#include <algorithm>
#include <cctype>
#include <set>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace orvane::actions {

namespace {

// eventKey indexes this table by enumerator value, so the keys must stay in ActionEvent's order.
constexpr std::array<std::string_view, allActionEvents.size()> kEventKeys{
    "utilityFailure", "utilityRestored",    "batteryLow",        "contactLost",
    "contactRestored", "shutdownWarning",   "shutdownProceeding", "shutdownCancelled",
    "selfTest",       "thresholdWarning",   "forcedShutdown",    "batteryHealth",
};

using Kind = EventActionError::Kind;

// A type of its own, so the catch in decodeEventActions takes only refusals and lets any other
// exception pass.
struct Refusal {
    EventActionError error;
};

// Note that the parameters come as detail then key, while the error stores key before detail.
[[noreturn]] void refuse(Kind kind, const std::string& action, std::string detail = {}, std::string key = {})
{
    throw Refusal{{kind, action, std::move(key), std::move(detail)}};
}

const nlohmann::json* member(const nlohmann::json& object, const char* key)
{
    auto it = object.find(key);
    // A JSON null counts as absent, so "Post": null next to "Run" decodes as a program action.
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// `key` is used only in the wrongType refusal, to name the offending key.
std::string text(const nlohmann::json& v, const char* key, const std::string& action)
{
    if (!v.is_string()) {
        refuse(Kind::wrongType, action, {}, key);
    }
    return v.get<std::string>();
}

// A header field name: an HTTP token.
bool isToken(std::string_view name)
{
    // For example, "X-Api-Key" passes, while "X Api" (a space) and an empty name fail.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    });
}

// A value that cannot end its line early or start another header.
bool isHeaderValue(std::string_view value)
{
    // CR, LF and NUL are refused; tabs and all other bytes pass.
    return std::none_of(value.begin(), value.end(), [](unsigned char c) { return c == '\r' || c == '\n' || c == 0; });
}

// This computer's own name or a loopback address literal: plain http://
// never leaves the machine.
bool isLoopbackHost(const std::string& host)
{
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        return IN6_IS_ADDR_LOOPBACK(&v6);
    }
    // This is an exact, case-sensitive match.
    return host == "localhost";
}

EventAction decodeOne(const nlohmann::json& v)
{
    if (!v.is_object()) {
        refuse(Kind::notAList, {});
    }
    EventAction a;
    if (const auto* name = member(v, "Name")) {
        a.name = text(*name, "Name", {});
    }
    // A missing, null or empty name gives noName with no action name, so the log says "an event
    // action".
    if (a.name.empty()) {
        refuse(Kind::noName, {});
    }
    const std::string& n = a.name;
    if (const auto* events = member(v, "Events")) {
        if (!events->is_array()) {
            refuse(Kind::wrongType, n, {}, "Events");
        }
        for (const auto& e : *events) {
            const std::string key = text(e, "Events", n);
            const auto event = eventFromKey(key);
            if (!event) {
                refuse(Kind::unknownEvent, n, key);
            }
            // A repeated event key is dropped, and the first occurrence keeps its place.
            if (!a.answers(*event)) {
                a.events.push_back(*event);
            }
        }
    }
    if (a.events.empty()) {
        refuse(Kind::noEvents, n);
    }
    const auto* run = member(v, "Run");
    const auto* post = member(v, "Post");
    // This is true when both keys are absent or both present, so exactly one of them is required.
    if ((run == nullptr) == (post == nullptr)) {
        refuse(Kind::noTarget, n);
    }
    if (run) {
        if (!run->is_array()) {
            refuse(Kind::wrongType, n, {}, "Run");
        }
        for (const auto& part : *run) {
            a.run.push_back(text(part, "Run", n));
        }
        // Only the leading '/' is checked here; an empty list reports an empty detail.
        if (a.run.empty() || !a.run.front().starts_with('/')) {
            refuse(Kind::badProgram, n, a.run.empty() ? std::string() : a.run.front());
        }
    } else {
        a.post = text(*post, "Post", n);
        if (const auto* plain = member(v, "AllowPlainHttp")) {
            if (!plain->is_boolean()) {
                refuse(Kind::wrongType, n, {}, "AllowPlainHttp");
            }
            a.allowPlainHttp = plain->get<bool>();
        }
        if (!acceptableAddress(a.post, a.allowPlainHttp)) {
            refuse(Kind::badAddress, n, a.post);
        }
        if (const auto* body = member(v, "Body")) {
            const std::string b = text(*body, "Body", n);
            if (b != "json" && b != "text") {
                refuse(Kind::badBody, n, b);
            }
            a.body = b == "text" ? RequestBody::text : RequestBody::json;
        }
        if (const auto* headers = member(v, "Headers")) {
            if (!headers->is_object()) {
                refuse(Kind::wrongType, n, {}, "Headers");
            }
            for (const auto& [name, value] : headers->items()) {
                const std::string valueText = text(value, "Headers", n);
                // The name comes from a JSON object key, so it is always a string; only its
                // characters are checked.
                if (!isToken(name) || !isHeaderValue(valueText)) {
                    refuse(Kind::badHeader, n, name);
                }
                a.headers.emplace_back(name, valueText);
            }
        }
        if (const auto* secret = member(v, "SecretHeader")) {
            a.secretHeader = text(*secret, "SecretHeader", n);
            // An empty value is accepted and means no secret header.
            if (!a.secretHeader.empty() && !isToken(a.secretHeader)) {
                refuse(Kind::badHeader, n, a.secretHeader);
            }
        }
    }
    // When the key is absent, the default of 30 s applies. Under Run, the keys read only for Post
    // (Body, Headers, SecretHeader, AllowPlainHttp) are never looked at.
    if (const auto* limit = member(v, "TimeLimitSeconds")) {
        try {
            a.timeLimitSeconds = store::jsondecode::asInt(*limit, "TimeLimitSeconds");
        } catch (const store::jsondecode::JsonTypeError&) {
            refuse(Kind::wrongType, n, {}, "TimeLimitSeconds");
        }
    }
    // Checked after Events because the cap depends on them: a limit of 120 is accepted only when
    // the action answers shutdownProceeding (cap 600), and otherwise the cap is 60.
    if (a.timeLimitSeconds < 1 || a.timeLimitSeconds > a.timeLimitCap()) {
        refuse(Kind::badTimeLimit, n, std::to_string(a.timeLimitSeconds));
    }
    return a;
}

}  // namespace

std::string_view eventKey(ActionEvent event) { return kEventKeys[static_cast<size_t>(event)]; }

// This is a linear, case-sensitive search; an unknown key gives nullopt.
std::optional<ActionEvent> eventFromKey(std::string_view key)
{
    for (ActionEvent e : allActionEvents) {
        if (eventKey(e) == key) {
            return e;
        }
    }
    return std::nullopt;
}

bool EventAction::answers(ActionEvent event) const
{
    return std::find(events.begin(), events.end(), event) != events.end();
}

int64_t EventAction::timeLimitCap() const
{
    return answers(ActionEvent::shutdownProceeding) ? maxBeforeShutdownSeconds : maxTimeLimitSeconds;
}

std::string EventActionError::logText() const
{
    // A sameName error always carries the name, so its message is built from `action` directly.
    const std::string who = action.empty() ? "an event action" : "event action \"" + action + "\"";
    switch (kind) {
    case Kind::notAList: return "EventActions is not a list of objects";
    case Kind::wrongType: return who + ": " + key + " has a value of the wrong type";
    case Kind::noName: return who + " has no name";
    case Kind::sameName: return "two event actions are named \"" + action + "\"";
    case Kind::noEvents: return who + " answers no event";
    case Kind::unknownEvent: return who + ": \"" + detail + "\" is not an event";
    case Kind::noTarget: return who + " needs either Run or Post";
    case Kind::badProgram: return who + ": the program must be given by its absolute path";
    case Kind::badAddress: return who + ": \"" + detail + "\" is not an https:// address";
    case Kind::badBody: return who + ": Body must be \"json\" or \"text\"";
    case Kind::badHeader: return who + ": the header \"" + detail + "\" cannot be sent";
    case Kind::badTimeLimit: return who + ": a time limit of " + detail + " s is outside what it may have";
    }
    return who;
}

std::expected<std::vector<EventAction>, EventActionError> decodeEventActions(const nlohmann::json& list)
{
    if (!list.is_array()) {
        return std::unexpected(EventActionError{Kind::notAList});
    }
    std::vector<EventAction> out;
    std::set<std::string> names;
    try {
        for (const auto& v : list) {
            EventAction a = decodeOne(v);
            // This runs after decodeOne, so a duplicate entry is reported only if it is otherwise
            // valid.
            if (!names.insert(a.name).second) {
                refuse(Kind::sameName, a.name);
            }
            out.push_back(std::move(a));
        }
    } catch (const Refusal& r) {
        return std::unexpected(r.error);
    }
    return out;
}

nlohmann::ordered_json encodeEventActions(const std::vector<EventAction>& actions)
{
    // ordered_json keeps insertion order: Name, Events, then Run, or Post with its extras, and
    // TimeLimitSeconds last.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const EventAction& a : actions) {
        nlohmann::ordered_json o;
        o["Name"] = a.name;
        nlohmann::ordered_json events = nlohmann::ordered_json::array();
        for (ActionEvent e : a.events) {
            events.push_back(std::string(eventKey(e)));
        }
        o["Events"] = std::move(events);
        if (a.isProgram()) {
            o["Run"] = a.run;
        } else {
            o["Post"] = a.post;
            if (a.allowPlainHttp) {
                o["AllowPlainHttp"] = true;
            }
            // Body is always written for Post, even at its json default; AllowPlainHttp is written
            // only when true.
            o["Body"] = a.body == RequestBody::text ? "text" : "json";
            if (!a.headers.empty()) {
                nlohmann::ordered_json headers = nlohmann::ordered_json::object();
                for (const auto& [name, value] : a.headers) {
                    headers[name] = value;
                }
                o["Headers"] = std::move(headers);
            }
            if (!a.secretHeader.empty()) {
                o["SecretHeader"] = a.secretHeader;
            }
        }
        o["TimeLimitSeconds"] = a.timeLimitSeconds;
        list.push_back(std::move(o));
    }
    return list;
}

bool acceptableAddress(std::string_view url, bool allowPlainHttp)
{
    constexpr std::string_view https = "https://";
    constexpr std::string_view http = "http://";
    if (url.starts_with(https)) {
        return net::parseHttpsAddress(url).has_value();
    }
    if (!url.starts_with(http)) {
        return false;
    }
    // Checked as the same address over https, for its form and its host.
    const auto address = net::parseHttpsAddress(std::string(https) + std::string(url.substr(http.size())));
    if (!address) {
        return false;
    }
    return allowPlainHttp || isLoopbackHost(address->host);
}

}  // namespace orvane::actions
