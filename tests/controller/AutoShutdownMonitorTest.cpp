/*
 * Drives AutoShutdownMonitor with hand-made UPS statuses at chosen virtual times and checks the
 * trigger each evaluate() returns. These tests fix its rules: a utility failure fires once after
 * its delay, 180 s unless set; the battery-low flag, the percentage rule and the runtime rule act
 * only on battery, in that order of precedence; one normal status rearms; three normal statuses in
 * a row through follow() withdraw an open warning; and lost contact on battery sets a deadline.
 * The reason text for each trigger is checked last.
 */
#include "controller/AutoShutdownMonitor.h"

#include "UtilityStatus.h"

#include <gtest/gtest.h>

using namespace orvane::controller;
using orvane::controller::testing::normal;
using orvane::controller::testing::onBattery;
using orvane::controller::testing::status;
using orvane::protocol::UpsStatus;

namespace {

// A fixed origin fifty years after the clock's epoch; every time in these tests is an offset from
// it.
const AutoShutdownMonitor::TimePoint t0 = AutoShutdownMonitor::TimePoint{} + std::chrono::hours{24 * 365 * 50};

AutoShutdownMonitor::TimePoint at(double secondsAfterStart)
{
    using namespace std::chrono;
    // Converts fractional seconds to clock ticks with truncation, so at(179.9) lies just before
    // the 180 s mark.
    return t0 + duration_cast<system_clock::duration>(duration<double>(secondsAfterStart));
}

}  // namespace

TEST(AutoShutdownMonitorTest, UtilityFailureTriggersOnceAfterTheDelay)
{
    AutoShutdownMonitor monitor;
    EXPECT_EQ(monitor.evaluate(onBattery, at(0), 90.0), ShutdownTrigger::none);
    // The default 180 s delay less the 30 s since the first failing status gives 150.
    EXPECT_EQ(monitor.remainingUtilityFailDelay(at(30)), 150.0);
    EXPECT_EQ(monitor.evaluate(onBattery, at(179.9), 90.0), ShutdownTrigger::none);
    EXPECT_EQ(monitor.evaluate(onBattery, at(180), 90.0), ShutdownTrigger::utilityFailTimeout);
    // Once the trigger has fired the delay is no longer timed, and later failing statuses return
    // none instead of firing again.
    EXPECT_EQ(monitor.remainingUtilityFailDelay(at(181)), std::nullopt);
    EXPECT_EQ(monitor.evaluate(onBattery, at(200), 90.0), ShutdownTrigger::none);
    // Even the battery-low flag fires no second trigger while the first one stands.
    EXPECT_EQ(monitor.evaluate(status(true, true), at(210), 90.0), ShutdownTrigger::none);
}

TEST(AutoShutdownMonitorTest, RemainingDelayIsAbsentWhenNothingIsTimedAndNeverNegative)
{
    AutoShutdownMonitor monitor;
    EXPECT_EQ(monitor.remainingUtilityFailDelay(at(0)), std::nullopt);
    monitor.evaluate(onBattery, at(0), std::nullopt);
    monitor.utilityFailDelay = 60;
    // With the delay cut to 60 s, 90 s into the failure would leave -30; it is clamped to 0.
    EXPECT_EQ(monitor.remainingUtilityFailDelay(at(90)), 0.0);
}

TEST(AutoShutdownMonitorTest, BatteryRulesActOnlyWhileUtilityPowerHasFailed)
{
    struct Case {
        const char* name;
        UpsStatus status;
        std::optional<double> percent;
        ShutdownTrigger expected;
    };
    // On battery the low flag wins over a percentage that is also low; on utility power neither
    // fires, and triggered() stays false.
    for (const Case& c : {
             Case{"low flag on battery, before the percentage", status(true, true), 5.0, ShutdownTrigger::batteryLow},
             Case{"low percentage on battery", status(true), 5.0, ShutdownTrigger::batteryPercentLow},
             // A battery test ending with the flag, or sagging a bank, on utility power.
             Case{"low flag on utility power", status(false, true), 90.0, ShutdownTrigger::none},
             Case{"low percentage on utility power", status(false), 5.0, ShutdownTrigger::none},
         }) {
        SCOPED_TRACE(c.name);
        AutoShutdownMonitor monitor;
        monitor.batteryPercentTriggerEnabled = true;
        EXPECT_EQ(monitor.evaluate(c.status, at(0), c.percent), c.expected);
        EXPECT_EQ(monitor.triggered(), c.expected != ShutdownTrigger::none);
    }
}

TEST(AutoShutdownMonitorTest, PercentRuleAtTheThreshold)
{
    struct Case {
        const char* name;
        bool enabled;
        std::optional<double> percent;
        ShutdownTrigger expected;
    };
    // The default threshold is 20 and inclusive: 20 fires, 20.1 does not, a missing reading never
    // fires, and a disabled rule ignores even 0.
    for (const Case& c : {Case{"exactly 20", true, 20.0, ShutdownTrigger::batteryPercentLow},
                          Case{"20.1", true, 20.1, ShutdownTrigger::none},
                          Case{"absent", true, std::nullopt, ShutdownTrigger::none},
                          Case{"disabled", false, 0.0, ShutdownTrigger::none}}) {
        SCOPED_TRACE(c.name);
        AutoShutdownMonitor monitor;
        monitor.batteryPercentTriggerEnabled = c.enabled;
        // The first status of the failure: the percentage does not wait for the delay.
        EXPECT_EQ(monitor.evaluate(onBattery, at(0), c.percent), c.expected);
    }
}

// The runtime rule reads the lower end of the estimate's range, below the
// threshold (5 minutes here), only on battery; the percentage rule and the
// battery-low flag go first.
TEST(AutoShutdownMonitorTest, RuntimeRuleBelowTheThresholdOnlyOnBattery)
{
    struct Case {
        const char* name;
        bool enabled;
        UpsStatus status;
        std::optional<double> percent;
        std::optional<double> lowerSeconds;
        ShutdownTrigger expected;
    };
    // The 5-minute threshold is 300 s, so 299 fires and exactly 300 does not.
    for (const Case& c : {
             Case{"below on battery", true, onBattery, 90.0, 299.0, ShutdownTrigger::runtimeLow},
             Case{"exactly the threshold", true, onBattery, 90.0, 300.0, ShutdownTrigger::none},
             Case{"no estimate", true, onBattery, 90.0, std::nullopt, ShutdownTrigger::none},
             Case{"disabled", false, onBattery, 90.0, 10.0, ShutdownTrigger::none},
             Case{"on utility power (a self-test)", true, normal, 90.0, 10.0, ShutdownTrigger::none},
             Case{"the low flag first", true, status(true, true), 90.0, 10.0, ShutdownTrigger::batteryLow},
             Case{"the percentage first", true, onBattery, 10.0, 10.0, ShutdownTrigger::batteryPercentLow},
         }) {
        SCOPED_TRACE(c.name);
        AutoShutdownMonitor monitor;
        monitor.batteryPercentTriggerEnabled = true;
        monitor.runtimeTriggerEnabled = c.enabled;
        EXPECT_EQ(monitor.evaluate(c.status, at(0), c.percent, c.lowerSeconds), c.expected);
    }
}

// On virtual time through one outage: the runtime falls with the minutes,
// the rule fires at the first status below the threshold and before the
// utility-failure delay, and only once.
TEST(AutoShutdownMonitorTest, RuntimeRuleFiresOnceAsTheRuntimeFalls)
{
    AutoShutdownMonitor monitor;
    monitor.utilityFailDelay = 30 * 60;
    monitor.runtimeTriggerEnabled = true;
    monitor.runtimeThresholdMinutes = 8;
    std::optional<double> firedAt;
    // A status every 3 s. With the threshold at 8 minutes, 480 s, the lower estimate 720 - t first
    // drops below it at t = 243, since at t = 240 it equals 480. The 30-minute delay keeps the
    // utility rule out of the way.
    for (double t = 0; t < 20 * 60; t += 3) {
        const double lower = 12 * 60 - t;  // twelve minutes at the start
        if (monitor.evaluate(onBattery, at(t), 90.0, lower) == ShutdownTrigger::runtimeLow) {
            // A second runtimeLow would mean the rule fired twice in one outage.
            ASSERT_FALSE(firedAt);
            firedAt = t;
        }
    }
    ASSERT_TRUE(firedAt);
    EXPECT_EQ(*firedAt, 4 * 60 + 3);
}

TEST(AutoShutdownMonitorTest, OneNormalStatusRearmsAndAReturningFailureRestartsTheDelay)
{
    AutoShutdownMonitor monitor;
    monitor.evaluate(onBattery, at(0), std::nullopt);
    ASSERT_EQ(monitor.evaluate(onBattery, at(180), std::nullopt), ShutdownTrigger::utilityFailTimeout);
    // One normal status clears the trigger; the failure that starts at 200 then fires at 380, 180
    // s after its own start.
    EXPECT_EQ(monitor.evaluate(normal, at(190), std::nullopt), ShutdownTrigger::none);
    EXPECT_FALSE(monitor.triggered());
    EXPECT_EQ(monitor.evaluate(onBattery, at(200), std::nullopt), ShutdownTrigger::none);
    EXPECT_EQ(monitor.evaluate(onBattery, at(379), std::nullopt), ShutdownTrigger::none);
    EXPECT_EQ(monitor.evaluate(onBattery, at(380), std::nullopt), ShutdownTrigger::utilityFailTimeout);

    AutoShutdownMonitor flicker;
    flicker.evaluate(onBattery, at(0), std::nullopt);
    flicker.evaluate(normal, at(100), std::nullopt);
    flicker.evaluate(onBattery, at(110), std::nullopt);
    // The flicker to normal at 100 restarts the timing from 110, so the delay ends at 290, not at
    // 180.
    EXPECT_EQ(flicker.utilityFailSince(), at(110));
    EXPECT_EQ(flicker.evaluate(onBattery, at(289), std::nullopt), ShutdownTrigger::none);
    EXPECT_EQ(flicker.evaluate(onBattery, at(290), std::nullopt), ShutdownTrigger::utilityFailTimeout);
}

TEST(AutoShutdownMonitorTest, WhileAWarningIsOpenPowerBackRearmsAndThreeInARowWithdraw)
{
    AutoShutdownMonitor monitor;
    monitor.evaluate(onBattery, at(0), std::nullopt);
    ASSERT_EQ(monitor.evaluate(onBattery, at(180), std::nullopt), ShutdownTrigger::utilityFailTimeout);

    // One status with power back ends the incident; a failure that follows
    // is timed from its own first status, and interrupts the run.
    EXPECT_FALSE(monitor.follow(normal, at(182)));
    EXPECT_FALSE(monitor.triggered());
    EXPECT_FALSE(monitor.follow(normal, at(184)));
    EXPECT_FALSE(monitor.follow(onBattery, at(186)));
    EXPECT_EQ(monitor.utilityFailSince(), at(186));
    EXPECT_FALSE(monitor.follow(normal, at(188)));
    EXPECT_FALSE(monitor.follow(normal, at(190)));
    // The third normal status in a row (188, 190, 192) withdraws the warning; the failing status
    // at 186 had reset the run begun at 182.
    EXPECT_TRUE(monitor.follow(normal, at(192)));
    // follow() reports the withdrawal only once; a fourth normal status returns false.
    EXPECT_FALSE(monitor.follow(normal, at(194)));

    // After a cancel the next failure warns after its own delay.
    EXPECT_EQ(monitor.evaluate(onBattery, at(200), std::nullopt), ShutdownTrigger::none);
    EXPECT_EQ(monitor.evaluate(onBattery, at(380), std::nullopt), ShutdownTrigger::utilityFailTimeout);
    // A new trigger counts its own run from zero.
    EXPECT_FALSE(monitor.follow(normal, at(382)));
    EXPECT_FALSE(monitor.follow(normal, at(384)));
    EXPECT_TRUE(monitor.follow(normal, at(386)));
}

TEST(AutoShutdownMonitorTest, ContactLossDeadlineIsTheRestOfTheDelayButAtLeastAMinute)
{
    struct Case {
        const char* name;
        std::vector<std::pair<double, UpsStatus>> statuses;
        std::optional<double> deadline;
    };
    // The deadline is the later of the delay's end and one minute after the last status: 180 beats
    // 20 + 60; 170 + 60 = 230 beats 180; a failure starting at 10 ends at 190. A normal last
    // status, a trigger already fired or no status at all give no deadline.
    const std::vector<Case> cases = {
        {"silent 20 s into the failure", {{0, onBattery}, {20, onBattery}}, 180},
        {"silent 170 s into the failure", {{0, onBattery}, {170, onBattery}}, 230},
        {"one status into a failure after power", {{0, normal}, {10, onBattery}}, 190},
        {"last status normal", {{0, onBattery}, {20, normal}}, std::nullopt},
        {"already triggered", {{0, status(true, true)}}, std::nullopt},
        {"nothing seen", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AutoShutdownMonitor monitor;
        for (const auto& [t, s] : c.statuses) {
            monitor.evaluate(s, at(t), std::nullopt);
        }
        if (!c.deadline) {
            EXPECT_EQ(monitor.contactLossDeadline(), std::nullopt);
            EXPECT_EQ(monitor.evaluateContactLoss(at(100000)), ShutdownTrigger::none);
            continue;
        }
        EXPECT_EQ(monitor.contactLossDeadline(), at(*c.deadline));
        EXPECT_EQ(monitor.evaluateContactLoss(at(*c.deadline - 0.5)), ShutdownTrigger::none);
        EXPECT_EQ(monitor.evaluateContactLoss(at(*c.deadline)), ShutdownTrigger::contactLostOnBattery);
        // Contact loss fires once; the deadline is then cleared and later checks return none.
        EXPECT_EQ(monitor.evaluateContactLoss(at(*c.deadline + 60)), ShutdownTrigger::none);
        EXPECT_EQ(monitor.contactLossDeadline(), std::nullopt);
    }
}

TEST(AutoShutdownMonitorTest, ZeroDelayFiresOnTheFirstFailure)
{
    AutoShutdownMonitor monitor;
    monitor.utilityFailDelay = 0;
    // With no delay the first failing status fires at once.
    EXPECT_EQ(monitor.evaluate(onBattery, at(0), std::nullopt), ShutdownTrigger::utilityFailTimeout);
}

TEST(AutoShutdownMonitorTest, ReasonTexts)
{
    struct Case {
        ShutdownTrigger trigger;
        bool hibernate;
        double delayMinutes;
        int64_t threshold;
        const char* expected;
    };
    // The delay is shown in whole minutes, truncated, so 0.5 shows 0 and 2.9 shows 2; the none
    // trigger has an empty text.
    for (const Case& c : {
             Case{ShutdownTrigger::batteryLow, false, 3, 20, "電池電量過低,即將自動關機以保護資料"},
             Case{ShutdownTrigger::batteryLow, true, 3, 20, "電池電量過低,即將自動休眠以保護資料"},
             Case{ShutdownTrigger::batteryPercentLow, false, 3, 25, "電池容量已低於 25%,即將自動關機以保護資料"},
             Case{ShutdownTrigger::batteryPercentLow, true, 3, 20, "電池容量已低於 20%,即將自動休眠以保護資料"},
             Case{ShutdownTrigger::utilityFailTimeout, false, 3, 20, "市電已中斷超過 3 分鐘,即將自動關機以保護資料"},
             Case{ShutdownTrigger::utilityFailTimeout, true, 0.5, 20, "市電已中斷超過 0 分鐘,即將自動休眠以保護資料"},
             Case{ShutdownTrigger::utilityFailTimeout, false, 2.9, 20, "市電已中斷超過 2 分鐘,即將自動關機以保護資料"},
             Case{ShutdownTrigger::contactLostOnBattery, false, 3, 20, "電池供電中與 UPS 失去聯繫,即將自動關機以保護資料"},
             Case{ShutdownTrigger::contactLostOnBattery, true, 3, 20, "電池供電中與 UPS 失去聯繫,即將自動休眠以保護資料"},
             Case{ShutdownTrigger::runtimeLow, false, 3, 7, "剩餘供電時間可能已不足 7 分鐘,即將自動關機以保護資料"},
             Case{ShutdownTrigger::runtimeLow, true, 3, 7, "剩餘供電時間可能已不足 7 分鐘,即將自動休眠以保護資料"},
             Case{ShutdownTrigger::none, false, 3, 20, ""},
         }) {
        SCOPED_TRACE(c.expected);
        // The one threshold goes to both rules; each text takes its own.
        EXPECT_EQ(shutdownReasonText(c.trigger, c.hibernate, c.delayMinutes, c.threshold, c.threshold), c.expected);
    }
}
