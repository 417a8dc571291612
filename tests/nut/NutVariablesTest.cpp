/*
 * Checks how a polled UPS status becomes NUT's status words, and how the gathered facts become the
 * variable list a NUT client reads. A compact flag string builds each status. Every case compares
 * the output of composeStatus or composeVariables with exact text, so any change in formatting
 * shows up here.
 */
#include "nut/NutVariables.h"

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::nut;

namespace {

// Each of the first eight characters of flags sets one boolean, in the order assigned below, with
// '1' meaning set. For example, "11000000" marks a utility failure and a low battery. The string
// must hold at least eight characters.
protocol::UpsStatus status(double in, double out, const char* flags)
{
    protocol::UpsStatus s;
    s.inputVoltage = in;
    s.outputVoltage = out;
    s.utilityFailImmediate = flags[0] == '1';
    s.batteryLow = flags[1] == '1';
    s.bypassActive = flags[2] == '1';
    s.upsFailed = flags[3] == '1';
    s.upsTypeStandby = flags[4] == '1';
    s.testInProgress = flags[5] == '1';
    s.shutdownActive = flags[6] == '1';
    s.beeperOn = flags[7] == '1';
    return s;
}

// With the bypass flag set, the input and output voltages pick the word. 250 in and 230 out gives
// TRIM, 200 in and 230 out gives BOOST, and close values give BYPASS. 230 in with 100 out adds
// nothing. The forced argument adds FSD even when the shutdown flag is clear.
TEST(NutVariables, StatusWordsAsNutsMegatecDriversComposeThem)
{
    const struct {
        const char* name;
        protocol::UpsStatus status;
        bool forced;
        const char* words;
    } cases[] = {
        {"utility power", status(230, 230, "00000001"), false, "OL"},
        {"on battery and low", status(0, 229, "11000000"), false, "OB LB"},
        {"bypass flag, output below input: trim", status(250, 230, "00100000"), false, "OL TRIM"},
        {"bypass flag, output as input: bypass", status(230, 231, "00100000"), false, "OL BYPASS"},
        {"bypass flag, output above input: boost", status(200, 230, "00100000"), false, "OL BOOST"},
        {"bypass flag, nonsense ratio: nothing", status(230, 100, "00100000"), false, "OL"},
        {"self-test", status(0, 230, "10000100"), false, "OB CAL"},
        {"shutdown active", status(0, 230, "10000010"), false, "OB FSD"},
        {"forced by the monitor", status(0, 230, "11000000"), true, "OB LB FSD"},
        {"no output: off", status(230, 0, "00000000"), false, "OL OFF"},
        {"fault", status(230, 230, "00010000"), false, "ALARM OL"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(composeStatus(c.status, c.forced), c.words) << c.name;
    }
}

TEST(NutVariables, EveryKnownFactAndNothingInvented)
{
    UpsFacts facts;
    facts.status = status(229.8, 230.1, "00001001");
    facts.status->inputFaultVoltage = 140;
    facts.status->outputCurrentPercent = 25;
    facts.status->inputFrequency = 50;
    facts.status->batteryVoltage = 27.4;
    // The fourth identity field is empty, and no variable in the expected list carries it.
    facts.identity = protocol::UpsInfo{"ACME", "Line 1500", "V2.1", ""};
    facts.rating = protocol::UpsRating{230, 6.5, 24, 50};
    // Rounding differs by field: a charge of 96.6 is expected as 97, while a runtime of 1234.9 is
    // expected as 1234. Voltages keep one decimal, except the battery's, which keeps two.
    facts.batteryChargePercent = 96.6;
    facts.runtimeSeconds = 1234.9;
    facts.driverName = "orvane-upsd";
    facts.driverVersion = "1.2.0";

    const Variables expected = {
        {"device.type", "ups"},
        {"device.mfr", "ACME"},
        {"device.model", "Line 1500"},
        {"driver.name", "orvane-upsd"},
        {"driver.version", "1.2.0"},
        {"ups.status", "OL"},
        {"ups.beeper.status", "enabled"},
        {"ups.type", "offline / line interactive"},
        {"ups.mfr", "ACME"},
        {"ups.model", "Line 1500"},
        {"ups.firmware", "V2.1"},
        {"ups.load", "25"},
        {"input.voltage", "229.8"},
        {"input.voltage.fault", "140.0"},
        {"output.voltage", "230.1"},
        {"input.frequency", "50.0"},
        {"battery.voltage", "27.40"},
        {"battery.charge", "97"},
        {"battery.runtime", "1234"},
        {"input.voltage.nominal", "230.0"},
        {"input.current.nominal", "6.5"},
        {"battery.voltage.nominal", "24.0"},
        {"input.frequency.nominal", "50.0"},
    };
    EXPECT_EQ(composeVariables(facts), expected);  // no temperature: the UPS did not report one

    // Only the input voltage rating is nonzero here, so the zero ratings and every absent fact add
    // nothing beyond device.type.
    UpsFacts bare;
    bare.rating = protocol::UpsRating{230, 0, 0, 0};
    EXPECT_EQ(composeVariables(bare), (Variables{{"device.type", "ups"}, {"input.voltage.nominal", "230.0"}}));
}

}  // namespace
