/*
 * Turns an event's facts into one ordered list in which each fact carries its environment-variable
 * name, its JSON field name, its text and its JSON value. programEnvironment and requestBody each
 * build that list afresh and read the half they need, so both outputs hold the same facts in the
 * same order and leave out the same unknown values.
 */
#include "actions/EventFacts.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <ctime>

namespace orvane::actions {

namespace {

// One fact under its two names: the environment's and the JSON body's.
struct Fact {
    const char* variable;
    const char* field;
    std::string text;
    nlohmann::ordered_json value;
};

// Formats in UTC with a trailing Z and whole seconds only; the 20-character result fits the
// 32-byte buffer, and gmtime_r writes into the local tm rather than a shared one.
std::string rfc3339(std::chrono::system_clock::time_point t)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Whole numbers as such (charge, seconds, load); voltages with a decimal.
Fact number(const char* variable, const char* field, double value, int decimals)
{
    // Rounds before printing so that the text and the JSON value agree: 229.96 with one decimal
    // gives 2299.6, then 2300, then 230.0, both as text "230.0" and as value; 99.5 with none gives
    // 100.
    const double rounded = std::round(value * std::pow(10, decimals)) / std::pow(10, decimals);
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, rounded);
    // With no decimals the JSON value is an integer, so a charge of 87 is written as 87 and not
    // 87.0.
    return decimals == 0 ? Fact{variable, field, text, static_cast<int64_t>(rounded)}
                         : Fact{variable, field, text, rounded};
}

std::vector<Fact> factsOf(const EventFacts& f)
{
    // Event, text and time are always present, even when the text is empty; status, name and host
    // are left out when empty.
    std::vector<Fact> out{
        {"UPS_EVENT", "event", std::string(eventKey(f.event)), std::string(eventKey(f.event))},
        {"UPS_EVENT_TEXT", "event_text", f.text, f.text},
        {"UPS_TIME", "time", rfc3339(f.time), rfc3339(f.time)},
    };
    if (!f.status.empty()) {
        out.push_back({"UPS_STATUS", "status", f.status, f.status});
    }
    // Holds references into f, so the table lives only within this call; its order fixes the order
    // of the variables and the JSON fields.
    const struct {
        const char* variable;
        const char* field;
        const std::optional<double>& value;
        int decimals;
    } numbers[] = {
        {"UPS_CHARGE", "charge", f.chargePercent, 0},
        {"UPS_RUNTIME", "runtime", f.runtimeSeconds, 0},
        {"UPS_RUNTIME_LOW", "runtime_low", f.runtimeLowSeconds, 0},
        {"UPS_INPUT_VOLTAGE", "input_voltage", f.inputVoltage, 1},
        {"UPS_OUTPUT_VOLTAGE", "output_voltage", f.outputVoltage, 1},
        {"UPS_LOAD", "load", f.loadPercent, 0},
    };
    for (const auto& n : numbers) {
        // An unknown, NaN or infinite reading is left out, so neither output ever carries nan or
        // inf.
        if (n.value && std::isfinite(*n.value)) {
            out.push_back(number(n.variable, n.field, *n.value, n.decimals));
        }
    }
    if (!f.upsName.empty()) {
        out.push_back({"UPS_NAME", "name", f.upsName, f.upsName});
    }
    if (!f.hostName.empty()) {
        out.push_back({"UPS_HOST", "host", f.hostName, f.hostName});
    }
    return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> programEnvironment(const EventFacts& facts)
{
    std::vector<std::pair<std::string, std::string>> out;
    // factsOf returns a temporary, so its texts can be moved out instead of copied.
    for (Fact& f : factsOf(facts)) {
        out.emplace_back(f.variable, std::move(f.text));
    }
    return out;
}

std::string requestBody(const EventFacts& facts, RequestBody body)
{
    // In text mode the body is the event's text alone, with none of the other facts.
    if (body == RequestBody::text) {
        return facts.text;
    }
    // ordered_json keeps the insertion order of factsOf in the dumped object.
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (Fact& f : factsOf(facts)) {
        object[f.field] = std::move(f.value);
    }
    // Text from the UPS or the user that is not UTF-8 is replaced, not fatal.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace orvane::actions
