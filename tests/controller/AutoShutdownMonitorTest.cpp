#include "controller/AutoShutdownMonitor.h"

#include <gtest/gtest.h>

using namespace orvane::controller;
using orvane::protocol::UpsStatus;
using namespace std::chrono;

namespace {

const AutoShutdownMonitor::TimePoint t0 = AutoShutdownMonitor::TimePoint{} + hours{24 * 365 * 50};

AutoShutdownMonitor::TimePoint at(double secondsAfterStart)
{
    return t0 + duration_cast<system_clock::duration>(duration<double>(secondsAfterStart));
}

UpsStatus status(bool utilityFail, bool batteryLow = false)
{
    UpsStatus s;
    s.utilityFailImmediate = utilityFail;
    s.batteryLow = batteryLow;
    return s;
}

const UpsStatus normal = status(false);
const UpsStatus onBattery = status(true);

}  // namespace

TEST(AutoShutdownMonitorTest, UtilityFailureTriggersOnceAfterTheDelay)
{
    AutoShutdownMonitor monitor;
    EXPECT_EQ(monitor.evaluate(onBattery, at(0), 90.0), ShutdownTrigger::none);
    EXPECT_EQ(monitor.remainingUtilityFailDelay(at(30)), 150.0);
    EXPECT_EQ(monitor.evaluate(onBattery, at(179.9), 90.0), ShutdownTrigger::none);
    EXPECT_EQ(monitor.evaluate(onBattery, at(180), 90.0), ShutdownTrigger::utilityFailTimeout);
    EXPECT_EQ(monitor.remainingUtilityFailDelay(at(181)), std::nullopt);
    EXPECT_EQ(monitor.evaluate(onBattery, at(200), 90.0), ShutdownTrigger::none);
    EXPECT_EQ(monitor.evaluate(status(true, true), at(210), 90.0), ShutdownTrigger::none);
}

TEST(AutoShutdownMonitorTest, RemainingDelayIsAbsentWhenNothingIsTimedAndNeverNegative)
{
    AutoShutdownMonitor monitor;
    EXPECT_EQ(monitor.remainingUtilityFailDelay(at(0)), std::nullopt);
    monitor.evaluate(onBattery, at(0), std::nullopt);
    monitor.utilityFailDelay = 60;
    EXPECT_EQ(monitor.remainingUtilityFailDelay(at(90)), 0.0);
}

TEST(AutoShutdownMonitorTest, BatteryLowTriggersAtOnceAndBeforeOtherRules)
{
    AutoShutdownMonitor monitor;
    monitor.batteryPercentTriggerEnabled = true;
    EXPECT_EQ(monitor.evaluate(status(true, true), at(0), 5.0), ShutdownTrigger::batteryLow);

    AutoShutdownMonitor onUtility;
    EXPECT_EQ(onUtility.evaluate(status(false, true), at(0), std::nullopt), ShutdownTrigger::batteryLow);
}

TEST(AutoShutdownMonitorTest, PercentRuleAtTheThreshold)
{
    struct Case {
        const char* name;
        bool enabled;
        std::optional<double> percent;
        ShutdownTrigger expected;
    };
    for (const Case& c : {Case{"exactly 20", true, 20.0, ShutdownTrigger::batteryPercentLow},
                          Case{"20.1", true, 20.1, ShutdownTrigger::none},
                          Case{"absent", true, std::nullopt, ShutdownTrigger::none},
                          Case{"disabled", false, 0.0, ShutdownTrigger::none}}) {
        SCOPED_TRACE(c.name);
        AutoShutdownMonitor monitor;
        monitor.batteryPercentTriggerEnabled = c.enabled;
        // On utility power: the percentage alone is enough.
        EXPECT_EQ(monitor.evaluate(normal, at(0), c.percent), c.expected);
    }
}

TEST(AutoShutdownMonitorTest, OneNormalStatusRearmsAndAReturningFailureRestartsTheDelay)
{
    AutoShutdownMonitor monitor;
    monitor.evaluate(onBattery, at(0), std::nullopt);
    ASSERT_EQ(monitor.evaluate(onBattery, at(180), std::nullopt), ShutdownTrigger::utilityFailTimeout);
    EXPECT_EQ(monitor.evaluate(normal, at(190), std::nullopt), ShutdownTrigger::none);
    EXPECT_FALSE(monitor.triggered());
    EXPECT_EQ(monitor.evaluate(onBattery, at(200), std::nullopt), ShutdownTrigger::none);
    EXPECT_EQ(monitor.evaluate(onBattery, at(379), std::nullopt), ShutdownTrigger::none);
    EXPECT_EQ(monitor.evaluate(onBattery, at(380), std::nullopt), ShutdownTrigger::utilityFailTimeout);

    AutoShutdownMonitor flicker;
    flicker.evaluate(onBattery, at(0), std::nullopt);
    flicker.evaluate(normal, at(100), std::nullopt);
    flicker.evaluate(onBattery, at(110), std::nullopt);
    EXPECT_EQ(flicker.utilityFailSince(), at(110));
    EXPECT_EQ(flicker.evaluate(onBattery, at(289), std::nullopt), ShutdownTrigger::none);
    EXPECT_EQ(flicker.evaluate(onBattery, at(290), std::nullopt), ShutdownTrigger::utilityFailTimeout);
}

TEST(AutoShutdownMonitorTest, ZeroDelayFiresOnTheFirstFailure)
{
    AutoShutdownMonitor monitor;
    monitor.utilityFailDelay = 0;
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
    for (const Case& c : {
             Case{ShutdownTrigger::batteryLow, false, 3, 20, "電池電量過低,即將自動關機以保護資料"},
             Case{ShutdownTrigger::batteryLow, true, 3, 20, "電池電量過低,即將自動休眠以保護資料"},
             Case{ShutdownTrigger::batteryPercentLow, false, 3, 25, "電池容量已低於 25%,即將自動關機以保護資料"},
             Case{ShutdownTrigger::batteryPercentLow, true, 3, 20, "電池容量已低於 20%,即將自動休眠以保護資料"},
             Case{ShutdownTrigger::utilityFailTimeout, false, 3, 20, "市電已中斷超過 3 分鐘,即將自動關機以保護資料"},
             Case{ShutdownTrigger::utilityFailTimeout, true, 0.5, 20, "市電已中斷超過 0 分鐘,即將自動休眠以保護資料"},
             Case{ShutdownTrigger::utilityFailTimeout, false, 2.9, 20, "市電已中斷超過 2 分鐘,即將自動關機以保護資料"},
             Case{ShutdownTrigger::none, false, 3, 20, ""},
         }) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(shutdownReasonText(c.trigger, c.hibernate, c.delayMinutes, c.threshold), c.expected);
    }
}
