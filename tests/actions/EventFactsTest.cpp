// What an action is told: the program's variables and the web request's
// body, with unknown values left out.

#include "actions/ActionProgram.h"
#include "actions/EventFacts.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orvane::actions;

namespace {

// Every field is filled in. inputVoltage is a real reading of zero, which differs from an unknown
// value. The time carries 700 ms past the minute, and the output shows whole seconds only.
EventFacts lowBattery()
{
    EventFacts f;
    f.event = ActionEvent::batteryLow;
    f.text = "Battery low";
    f.time = std::chrono::sys_days{std::chrono::year{2026} / 12 / 15} + std::chrono::hours{2} +
             std::chrono::minutes{36} + std::chrono::milliseconds{700};
    f.status = "OB LB";
    f.chargePercent = 18.4;
    f.runtimeSeconds = 301.6;
    f.runtimeLowSeconds = 240;
    f.inputVoltage = 0;
    f.outputVoltage = 229.54;
    f.loadPercent = 35;
    f.upsName = "rack UPS";
    f.hostName = "nas";
    return f;
}

TEST(EventFacts, AProgramSeesEveryVariable)
{
    // The shell prints only the UPS_ variables and sorts them, so the expected text has a fixed
    // order. Charge 18.4 gives 18 and runtime 301.6 gives 302, so those are rounded to the nearest
    // whole number. Voltages keep one decimal: 229.54 gives 229.5 and 0 gives 0.0.
    const auto outcome = runProgram(
        {.command = {"/bin/sh", "-c", "env | grep '^UPS_' | sort"}, .environment = programEnvironment(lowBattery())});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->outputTail,
              "UPS_CHARGE=18\n"
              "UPS_EVENT=batteryLow\n"
              "UPS_EVENT_TEXT=Battery low\n"
              "UPS_HOST=nas\n"
              "UPS_INPUT_VOLTAGE=0.0\n"
              "UPS_LOAD=35\n"
              "UPS_NAME=rack UPS\n"
              "UPS_OUTPUT_VOLTAGE=229.5\n"
              "UPS_RUNTIME=302\n"
              "UPS_RUNTIME_LOW=240\n"
              "UPS_STATUS=OB LB\n"
              "UPS_TIME=2026-12-15T02:36:00Z\n");
}

TEST(EventFacts, UnknownValuesAreLeftOut)
{
    EventFacts f;
    f.event = ActionEvent::contactLost;
    f.text = "lost";
    // A NaN charge counts as unknown, just like the fields left at their defaults.
    f.chargePercent = std::nan("");
    std::vector<std::string> names;
    for (const auto& [name, value] : programEnvironment(f)) {
        names.push_back(name);
    }
    // Only event, text and time survive, so those three are always present.
    EXPECT_EQ(names, (std::vector<std::string>{"UPS_EVENT", "UPS_EVENT_TEXT", "UPS_TIME"}));
    // size() of the parsed object is its key count, the same three as the variables.
    EXPECT_EQ(nlohmann::json::parse(requestBody(f, RequestBody::json)).size(), 3u);
}

TEST(EventFacts, RequestBodies)
{
    const EventFacts f = lowBattery();
    EXPECT_EQ(requestBody(f, RequestBody::text), "Battery low");
    // The text body is the event text alone. The JSON body is compared after parsing, so key order
    // and spacing do not matter.
    EXPECT_EQ(nlohmann::json::parse(requestBody(f, RequestBody::json)), nlohmann::json::parse(R"({
        "event": "batteryLow", "event_text": "Battery low", "time": "2026-12-15T02:36:00Z", "status": "OB LB",
        "charge": 18, "runtime": 302, "runtime_low": 240, "input_voltage": 0.0, "output_voltage": 229.5,
        "load": 35, "name": "rack UPS", "host": "nas"})"));
}

}  // namespace
