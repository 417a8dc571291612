// The battery learned from what the controller writes to the history: the
// simulated UPS behind the real HID transport, on virtual time.

#include "../controller/VirtualHarness.h"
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
