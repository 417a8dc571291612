#include "sim/MegatecUps.h"

#include "protocol/BatteryEstimate.h"
#include "protocol/UpsInfo.h"
#include "protocol/UpsRating.h"
#include "protocol/UpsStatus.h"
#include "sim/SimBattery.h"
#include "sim/VirtualClock.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orvane::sim {
namespace {

using namespace std::chrono_literals;

std::chrono::milliseconds seconds(double s) { return std::chrono::milliseconds(std::llround(s * 1000)); }

class MegatecUpsTest : public ::testing::Test {
protected:
    protocol::UpsStatus status()
    {
        auto reply = ups.handleCommand("Q1");
        EXPECT_TRUE(reply);
        if (!reply) {
            return {};
        }
        EXPECT_EQ(reply->back(), '\r');
        auto parsed = protocol::UpsStatus::parse(reply->substr(0, reply->size() - 1));
        EXPECT_TRUE(parsed) << *reply;
        return parsed.value_or(protocol::UpsStatus{});
    }

    VirtualClock clock;
    MegatecUps ups{clock};
};

TEST_F(MegatecUpsTest, OnUtilityPower)
{
    auto s = status();
    EXPECT_EQ(s.inputVoltage, 220.0);
    EXPECT_EQ(s.outputVoltage, 220.0);
    EXPECT_EQ(s.outputCurrentPercent, 25);
    EXPECT_EQ(s.inputFrequency, 60.0);
    EXPECT_FALSE(s.utilityFailImmediate);
    EXPECT_FALSE(s.batteryLow);
    EXPECT_TRUE(s.beeperOn);
    EXPECT_GT(*s.batteryVoltage, 26.0);
}

TEST_F(MegatecUpsTest, BatteryDrainsOnBatteryAndRecoversOnUtility)
{
    ups.setLoadPercent(50);
    double charged = *status().batteryVoltage;
    ups.setUtilityPower(false);
    auto onBattery = status();
    EXPECT_TRUE(onBattery.utilityFailImmediate);
    EXPECT_EQ(onBattery.inputVoltage, 0.0);
    EXPECT_EQ(onBattery.outputVoltage, 220.0);
    EXPECT_LT(*onBattery.batteryVoltage, charged);

    // The simulator tells when the flag will rise and the output stop, and
    // both come then (to the second of its integration step).
    const double toLow = ups.secondsUntilBatteryLow().value_or(0);
    const double toEmpty = ups.secondsUntilExhausted().value_or(0);
    EXPECT_GT(toLow, 10 * 60.0);  // about 11 minutes at half load
    EXPECT_GT(toEmpty, toLow + 30);
    clock.advanceBy(seconds(toLow - 2));
    EXPECT_FALSE(status().batteryLow);
    EXPECT_LT(*status().batteryVoltage, *onBattery.batteryVoltage);
    clock.advanceBy(3s);
    EXPECT_TRUE(status().batteryLow);
    clock.advanceBy(seconds(toEmpty - toLow - 3));
    EXPECT_EQ(status().outputVoltage, 220.0);

    // Exhausted: the output stops, and comes back with utility power.
    clock.advanceBy(3s);
    EXPECT_EQ(status().outputVoltage, 0.0);
    ups.setUtilityPower(true);
    EXPECT_EQ(status().outputVoltage, 220.0);
    EXPECT_FALSE(status().batteryLow);
    EXPECT_LT(ups.state().stateOfCharge, 0.2);
    clock.advanceBy(10h);
    EXPECT_EQ(ups.state().stateOfCharge, 1.0);
}

TEST_F(MegatecUpsTest, SelfTests)
{
    struct Case {
        const char* command;
        std::chrono::seconds runs;
    };
    const Case cases[] = {{"T", 10s}, {"T02", 120s}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_FALSE(ups.handleCommand(c.command));  // not answered
        clock.advanceBy(c.runs - 1s);
        EXPECT_TRUE(status().testInProgress);
        clock.advanceBy(2s);
        EXPECT_FALSE(status().testInProgress);
    }

    EXPECT_FALSE(ups.handleCommand("T"));
    EXPECT_FALSE(ups.handleCommand("CT"));
    EXPECT_FALSE(status().testInProgress);

    // Until battery low: drains to the low mark (under 5 minutes at full
    // load from a full battery), then ends on its own.
    ups.setStateOfCharge(1.0);
    ups.setLoadPercent(100);
    EXPECT_FALSE(ups.handleCommand("TL"));
    const double toLow = ups.secondsUntilBatteryLow().value_or(0);
    EXPECT_GT(toLow, 3 * 60.0);
    clock.advanceBy(seconds(toLow - 2));
    EXPECT_TRUE(status().testInProgress);
    EXPECT_FALSE(status().utilityFailImmediate);
    clock.advanceBy(3s);
    EXPECT_FALSE(status().testInProgress);
    EXPECT_FALSE(status().batteryLow);
    EXPECT_LT(ups.state().stateOfCharge, 0.3);
}

TEST_F(MegatecUpsTest, BeeperToggle)
{
    EXPECT_TRUE(status().beeperOn);
    EXPECT_FALSE(ups.handleCommand("Q"));
    EXPECT_FALSE(status().beeperOn);
    ups.handleCommand("Q");
    EXPECT_TRUE(status().beeperOn);
}

TEST_F(MegatecUpsTest, OutputOffAndRestore)
{
    EXPECT_FALSE(ups.handleCommand("S.5R0002"));
    EXPECT_TRUE(status().shutdownActive);
    clock.advanceBy(29s);
    EXPECT_EQ(status().outputVoltage, 220.0);
    clock.advanceBy(2s);
    EXPECT_EQ(status().outputVoltage, 0.0);
    EXPECT_EQ(status().outputCurrentPercent, 0);
    clock.advanceBy(2min);
    EXPECT_EQ(status().outputVoltage, 220.0);
    EXPECT_FALSE(status().shutdownActive);

    // Cancelled while pending.
    ups.handleCommand("S01");
    clock.advanceBy(30s);
    EXPECT_FALSE(ups.handleCommand("C"));
    clock.advanceBy(1min);
    EXPECT_EQ(status().outputVoltage, 220.0);

    // Without a restore time: off until utility power returns.
    ups.handleCommand("S.2");
    ups.setUtilityPower(false);
    clock.advanceBy(1h);
    EXPECT_EQ(status().outputVoltage, 0.0);
    ups.setUtilityPower(true);
    EXPECT_EQ(status().outputVoltage, 220.0);
}

TEST_F(MegatecUpsTest, IdentityAndRating)
{
    ups.setIdentity({"ACME POWER", "LX-2000", "V1.03"});
    ups.setRating({230.0, 9, 36.0, 50.0});
    auto info = ups.handleCommand("I");
    ASSERT_TRUE(info);
    auto parsedInfo = protocol::UpsInfo::parse(info->substr(0, info->size() - 1));
    EXPECT_EQ(parsedInfo.companyName, "ACME POWER");
    EXPECT_EQ(parsedInfo.model, "LX-2000");
    EXPECT_EQ(parsedInfo.version, "V1.03");
    auto rating = ups.handleCommand("F");
    ASSERT_TRUE(rating);
    EXPECT_EQ(protocol::UpsRating::parse(rating->substr(0, rating->size() - 1)),
              (protocol::UpsRating{230.0, 9, 36.0, 50.0}));
    EXPECT_EQ(status().outputVoltage, 220.0);
    // A 36 V battery: 18 cells.
    EXPECT_GT(*status().batteryVoltage, 36.0);
}

TEST_F(MegatecUpsTest, UnknownCommandsAndUnpluggedUnitAnswerNothing)
{
    EXPECT_FALSE(ups.handleCommand("X"));
    EXPECT_FALSE(ups.handleCommand("q1"));
    ups.unplug();
    EXPECT_FALSE(ups.handleCommand("Q1"));
    ups.replug();
    EXPECT_TRUE(ups.handleCommand("Q1"));
}

// Runtime from full to the cut-off of a 24 V bank on the default 1.3 kVA
// rating, at `loadPercent`.
double runtimeSeconds(SimBatteryModel model, int loadPercent)
{
    const SimBattery battery(model, 24.0);
    return battery.secondsUntilExhausted(MegatecUps::batteryWatts({}, loadPercent), loadPercent / 100.0).value_or(0);
}

TEST(SimBatteryTest, RuntimeFollowsLoadSizeAndAge)
{
    const SimBatteryModel standard;
    // Peukert: twice the load, less than half the time.
    EXPECT_LT(runtimeSeconds(standard, 100), runtimeSeconds(standard, 50) / 2);
    EXPECT_LT(runtimeSeconds(standard, 50), runtimeSeconds(standard, 25) / 2);
    // A bank twice the size lasts more than twice as long (its rate is lower).
    SimBatteryModel large = standard;
    large.ampHours = 18;
    EXPECT_GT(runtimeSeconds(large, 50), 2 * runtimeSeconds(standard, 50));
    // An aged bank holds 60 %, and its higher resistance reaches the
    // cut-off a little earlier still.
    SimBatteryModel aged = standard;
    aged.health = 0.6;
    const double ratio = runtimeSeconds(aged, 50) / runtimeSeconds(standard, 50);
    EXPECT_LT(ratio, 0.6);
    EXPECT_GT(ratio, 0.45);
}

TEST(SimBatteryTest, VoltageSagsUnderLoadAndRecoversAtRest)
{
    SimBattery battery({}, 24.0);
    const double halfLoad = MegatecUps::batteryWatts({}, 50);
    const double rest = battery.restVolts();
    const double loaded = *battery.terminalVolts(halfLoad);
    EXPECT_LT(loaded, rest - 0.5);
    EXPECT_LT(*battery.terminalVolts(2 * halfLoad), loaded - 0.5);

    // Under load the polarisation builds up: the voltage falls faster in
    // the first minute than later.
    battery.discharge(60, halfLoad);
    const double afterOneMinute = *battery.terminalVolts(halfLoad);
    battery.discharge(60, halfLoad);
    const double afterTwoMinutes = *battery.terminalVolts(halfLoad);
    EXPECT_GT(loaded - afterOneMinute, 1.3 * (afterOneMinute - afterTwoMinutes));

    // Off load it springs back at once, then recovers further over minutes.
    const double openAtOnce = *battery.terminalVolts(0);
    EXPECT_GT(openAtOnce, afterTwoMinutes + 0.5);
    battery.rest(300);
    EXPECT_GT(*battery.terminalVolts(0), openAtOnce + 0.05);
    EXPECT_LT(*battery.terminalVolts(0), rest);
}

TEST(SimBatteryTest, ChargeEstimateOfTheTwelveVoltCurveStaysSensible)
{
    // The controller's charge estimate reads this bank's voltage through
    // its 12 V-block curve: full on the charger, most of the way down to
    // the battery-low mark on battery, and a low figure there.
    VirtualClock clock;
    MegatecUps ups{clock};
    auto percent = [&] {
        return protocol::estimateBatteryPercent(ups.state().batteryVoltage, 2.0).value_or(-1);
    };
    EXPECT_EQ(percent(), 100.0);
    ups.setUtilityPower(false);
    EXPECT_GT(percent(), 60.0);
    EXPECT_LT(percent(), 90.0);
    clock.advanceBy(seconds(ups.secondsUntilBatteryLow().value_or(0) + 2));
    ASSERT_TRUE(ups.state().batteryLow);
    EXPECT_GT(percent(), 5.0);
    EXPECT_LT(percent(), 40.0);
}

TEST(VirtualClockTest, EventsRunInTimeOrderAndWaitsStopAtTheSignal)
{
    VirtualClock clock;
    auto start = clock.now();
    std::vector<int> order;
    transport::ReportSignal signal;
    clock.schedule(start + 2s, [&] { order.push_back(2); });
    clock.schedule(start + 1s, [&] { order.push_back(1); signal.release(); });
    clock.schedule(start + 1s, [&] { order.push_back(3); });
    EXPECT_TRUE(clock.acquireUntil(signal, start + 5s));
    EXPECT_EQ(clock.now(), start + 1s);
    EXPECT_EQ(order, (std::vector<int>{1}));
    EXPECT_FALSE(clock.acquireUntil(signal, start + 1500ms));
    EXPECT_EQ(clock.now(), start + 1500ms);
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
    clock.sleepFor(10s);
    EXPECT_EQ(order, (std::vector<int>{1, 3, 2}));
    EXPECT_EQ(clock.now(), start + 11500ms);
    EXPECT_FALSE(clock.nextEventTime());
}

}  // namespace
}  // namespace orvane::sim
