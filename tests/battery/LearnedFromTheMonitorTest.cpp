// The battery learned from what the controller writes to the history: the
// simulated UPS behind the real HID transport, on virtual time.

#include "../controller/VirtualHarness.h"
#include "battery/CapacityLog.h"
#include "battery/DischargeHistory.h"
#include "battery/RuntimeEstimator.h"
#include "controller/UpsPollController.h"
#include "sim/MegatecUps.h"
#include "sim/SimHidBackend.h"
#include "support/TempDir.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::controller;
using namespace orvane::controller::testing;

namespace {

// The simulated UPS behind the real HID transport and a controller over a
// data folder of its own, connected.
struct MonitoredUps {
    VirtualHarness harness;
    sim::MegatecUps ups{harness.simClock};
    sim::SimHidBackend hidBus{harness.simClock};
    UsbDeviceDiscovery discovery{transport::UsbAccess{&hidBus, nullptr, &harness.simClock}};
    orvane::test::TempDir dir;
    std::unique_ptr<UpsPollController> controller;

    MonitoredUps()
    {
        hidBus.attachUps(ups);
        start();
    }
    ~MonitoredUps() { controller.reset(); }

    void start()
    {
        controller = std::make_unique<UpsPollController>(ControllerEnvironment{
            harness.context.get_executor(), &harness.clock, &harness.worker, &discovery, dir.path(), nullptr});
        EXPECT_TRUE(harness.runUntil(
            [&] { return controller->snapshot().connectionState == protocol::UpsConnectionState::connected; },
            seconds(10)));
        harness.runFor(seconds(10));
    }
    void restart()
    {
        controller.reset();
        start();
    }
    MonitorSnapshot snapshot() const { return controller->snapshot(); }

    // A self-test until battery low at `load`, then an hour to recharge.
    void testUntilLow(int load)
    {
        ups.setLoadPercent(load);
        asio::co_spawn(harness.context, controller->triggerSelfTestUntilBatteryLowAsync(), asio::detached);
        ASSERT_TRUE(harness.runUntil([&] { return ups.state().testInProgress; }, seconds(30)));
        ASSERT_TRUE(harness.runUntil([&] { return !ups.state().testInProgress; }, seconds(3 * 3600)));
        harness.runFor(seconds(60));
        ups.setStateOfCharge(1.0);
        harness.runFor(seconds(3600));
    }
};

}  // namespace

TEST(LearnedFromTheMonitorTest, SelfTestAndOutageInTheHistoryTeachTheEstimator)
{
    VirtualHarness harness;
    sim::MegatecUps ups{harness.simClock};
    sim::SimHidBackend hidBus{harness.simClock};
    hidBus.attachUps(ups);
    UsbDeviceDiscovery discovery(transport::UsbAccess{&hidBus, nullptr, &harness.simClock});
    orvane::test::TempDir dir;
    auto controller = std::make_unique<UpsPollController>(ControllerEnvironment{
        harness.context.get_executor(), &harness.clock, &harness.worker, &discovery, dir.path(), nullptr});
    ASSERT_TRUE(harness.runUntil([&] { return controller->snapshot().connectionState == protocol::UpsConnectionState::connected; },
                                 seconds(10)));
    harness.runFor(seconds(60));

    // A self-test until battery low at half load, then a six-minute outage
    // at a quarter load soon after.
    ups.setLoadPercent(50);
    asio::co_spawn(harness.context, controller->triggerSelfTestUntilBatteryLowAsync(), asio::detached);
    ASSERT_TRUE(harness.runUntil([&] { return ups.state().testInProgress; }, seconds(30)));
    ASSERT_TRUE(harness.runUntil([&] { return !ups.state().testInProgress; }, seconds(30 * 60)));
    harness.runFor(seconds(600));
    ups.setStateOfCharge(1.0);
    ups.setLoadPercent(25);
    ups.setUtilityPower(false);
    harness.runFor(seconds(6 * 60));
    ups.setUtilityPower(true);
    harness.runFor(seconds(30));

    const auto discharges =
        battery::readDischarges(*controller->dataLogger(), harness.clock.origin(), harness.clock.now());
    ASSERT_TRUE(discharges);
    ASSERT_EQ(discharges->size(), 2u);
    const auto& test = (*discharges)[0];
    const auto& outage = (*discharges)[1];
    EXPECT_EQ(test.kind, battery::DischargeKind::selfTest);
    EXPECT_GT(test.samples.size(), 150u);  // every poll of a test is kept
    EXPECT_EQ(test.samples.front().loadPercent, 50);
    EXPECT_EQ(outage.kind, battery::DischargeKind::outage);
    EXPECT_NEAR(outage.samples.back().seconds, 6 * 60, 6);
    EXPECT_NEAR(*outage.restedSeconds, 600, 10);
    EXPECT_TRUE(test.ended && outage.ended);

    const auto estimator = battery::RuntimeEstimator::learn(controller->snapshot().identity.ratedBatteryVoltage, *discharges);
    ASSERT_TRUE(estimator);
    EXPECT_EQ(estimator->basis(), battery::RuntimeBasis::learned);
    ASSERT_EQ(estimator->capacityHistory().size(), 1u);  // the outage was too short to measure

    ups.setStateOfCharge(1.0);
    const double truth = ups.secondsUntilExhausted().value_or(0);
    const auto e = estimator->fromFullCharge(25, ups.state().batteryVoltage, harness.clock.now());
    ASSERT_TRUE(e);
    EXPECT_NEAR(e->expectedSeconds / truth, 1.0, 0.10);
    EXPECT_LE(e->lowerSeconds, truth);
    EXPECT_GE(e->upperSeconds, truth);
    controller.reset();
}

// The snapshot carries the remaining runtime while on battery, none on
// utility power; its range narrows once a discharge has been seen, and the
// runtime rule shuts down on its lower end.
TEST(LearnedFromTheMonitorTest, SnapshotRuntimeOnBatteryAndTheRuntimeRule)
{
    MonitoredUps m;
    EXPECT_FALSE(m.snapshot().remainingRuntime);

    auto outageEstimate = [&](int load) {
        m.ups.setStateOfCharge(1.0);
        m.ups.setLoadPercent(load);
        m.ups.setUtilityPower(false);
        m.harness.runFor(seconds(60));
        const double truth = m.ups.secondsUntilExhausted().value_or(0);
        const auto shown = m.snapshot().remainingRuntime;
        m.ups.setUtilityPower(true);
        m.harness.runFor(seconds(30));
        EXPECT_FALSE(m.snapshot().remainingRuntime);
        m.ups.setStateOfCharge(1.0);
        m.harness.runFor(seconds(3600));
        return std::pair{shown, truth};
    };

    const auto [before, truthBefore] = outageEstimate(40);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->basis, battery::RuntimeBasis::generic);
    EXPECT_LE(before->lowerSeconds, truthBefore);
    EXPECT_GE(before->upperSeconds, truthBefore);

    m.testUntilLow(50);
    const auto [after, truthAfter] = outageEstimate(40);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->basis, battery::RuntimeBasis::learned);
    EXPECT_NEAR(after->expectedSeconds / truthAfter, 1.0, 0.15);
    EXPECT_LT(after->upperSeconds / after->lowerSeconds, before->upperSeconds / before->lowerSeconds);

    // What was learned is read back from the history by the next start.
    m.restart();
    const auto [restarted, truthRestarted] = outageEstimate(40);
    ASSERT_TRUE(restarted);
    EXPECT_EQ(restarted->basis, battery::RuntimeBasis::learned);

    // The rule at a threshold above the lower end fires on battery at once,
    // with its own reason.
    m.controller->updateSettings([](store::AppSettings& s) {
        s.runtimeShutdownEnabled = true;
        s.runtimeShutdownMinutes = 24 * 60;
        s.shutdownDelayMinutes = 60;
    });
    const uint64_t warningsBefore = m.snapshot().shutdownWarning.serial;
    m.ups.setUtilityPower(false);
    ASSERT_TRUE(m.harness.runUntil([&] { return m.snapshot().shutdownWarning.serial > warningsBefore; }, seconds(30)));
    EXPECT_EQ(m.snapshot().shutdownWarning.reason, "剩餘供電時間可能已不足 1440 分鐘,即將自動關機以保護資料");
}

// No rated battery voltage: no runtime, not a guess.
TEST(LearnedFromTheMonitorTest, NoRuntimeWithoutARatedBatteryVoltage)
{
    MonitoredUps m;
    sim::SimRating rating;
    rating.batteryVoltage = 0;
    m.ups.setRating(rating);
    m.restart();
    m.ups.setUtilityPower(false);
    m.harness.runFor(seconds(60));
    ASSERT_TRUE(m.snapshot().status);
    EXPECT_TRUE(m.snapshot().status->utilityFailImmediate);
    EXPECT_FALSE(m.snapshot().remainingRuntime);
}

// Each self-test until battery low measures the capacity; the log keeps
// them past a restart, and the snapshot shows the latest against the first.
TEST(LearnedFromTheMonitorTest, CapacityMeasuredAtEachFullDischargeAndKept)
{
    MonitoredUps m;
    m.controller->updateSettings([](store::AppSettings& s) { s.historyRawRetentionDays = 0; });
    m.testUntilLow(50);
    EXPECT_FALSE(m.snapshot().batteryHealth);  // one measurement tells nothing of wear
    // A year on, the battery has lost a third of its capacity.
    m.harness.clock.setWallClockBy(std::chrono::days(365));
    sim::SimBatteryModel aged;
    aged.health = 0.67;
    m.ups.setBattery(aged);
    m.testUntilLow(50);
    m.restart();
    const auto log = battery::CapacityLog::loadChecked(m.dir.path() / "battery-capacity.json");
    EXPECT_FALSE(log.damaged);
    EXPECT_EQ(log.value.measurements.size(), 2u);
    const auto health = m.snapshot().batteryHealth;
    ASSERT_TRUE(health);
    EXPECT_EQ(health->measurements, 2);
    EXPECT_NEAR(health->fractionOfFirst, 0.67, 0.07);
}
