/*
 * Checks the battery helpers. estimateBatteryPercent maps a per-block voltage to a percent, scaled
 * by the block count. ratedBatteryVoltageMultiplier derives that count of 12 V blocks from the
 * rated voltage, and criticalBatteryVoltage uses it too. isOutputOff treats output below 5 V as
 * off.
 */
#include "protocol/BatteryEstimate.h"

#include <gtest/gtest.h>

#include <string>

using namespace orvane::protocol;

TEST(BatteryEstimateTest, BatteryEstimate)
{
    struct Case {
        std::optional<double> volts;
        double multiplier;
        std::optional<double> percent;
    };
    // Per block, 13.2 V and above is 100 and 10.8 V and below is 0. The points 11.1, 11.0 and 10.9
    // V give 15, 10 and 5. Between 11.1 and 13.2 V the line rises from 15 to 100, so 12.15 V gives
    // 15 + 85 × 1.05/2.1 = 57.5. With multiplier 2 every voltage doubles, so 24.0 V gives the same
    // 51.43 as 12.0 V.
    for (const Case& c : {
             Case{std::nullopt, 2, std::nullopt}, Case{13.2, 1, 100.0}, Case{14.0, 1, 100.0}, Case{12.15, 1, 57.5},
             Case{12.0, 1, 51.428571}, Case{11.1, 1, 15.0}, Case{11.0, 1, 10.0}, Case{10.9, 1, 5.0},
             Case{10.8, 1, 0.0}, Case{5.0, 1, 0.0}, Case{27.0, 2, 100.0}, Case{24.0, 2, 51.428571},
             Case{22.2, 2, 15.0}, Case{22.0, 2, 10.0}, Case{21.8, 2, 5.0}, Case{21.6, 2, 0.0},
         }) {
        SCOPED_TRACE(c.volts ? std::to_string(*c.volts) + " V x" + std::to_string(c.multiplier) : "none");
        const auto p = estimateBatteryPercent(c.volts, c.multiplier);
        ASSERT_EQ(p.has_value(), c.percent.has_value());
        if (p) {
            EXPECT_NEAR(*p, *c.percent, 1e-4);
        }
    }
}

// The 12 V blocks of the rated bank: the multiplier of the estimate and of
// the critical voltage (11 V a block).
TEST(BatteryEstimateTest, BlocksOfTheRatedBankScaleTheEstimateAndTheCriticalVoltage)
{
    struct Case {
        std::optional<double> rated;
        double multiplier;
    };
    // Ratings map to the nearest whole number of 12 V blocks and never below one. 17.9 V (1.49
    // blocks) gives 1 and 18.0 V (1.5) gives 2. A missing, zero or negative rating gives 1.
    for (const Case& c : {Case{std::nullopt, 1}, Case{0.0, 1}, Case{-24.0, 1}, Case{6.0, 1}, Case{12.0, 1},
                          Case{17.9, 1}, Case{18.0, 2}, Case{24.0, 2}, Case{36.0, 3}, Case{48.0, 4}}) {
        SCOPED_TRACE(c.rated ? std::to_string(*c.rated) : "no rating");
        EXPECT_EQ(ratedBatteryVoltageMultiplier(c.rated), c.multiplier);
        // The critical voltage is 11 V per block, so a 48 V rating gives exactly 44 V.
        EXPECT_EQ(criticalBatteryVoltage(c.rated), 11.0 * c.multiplier);
    }
}

TEST(BatteryEstimateTest, OutputIsOffBelowFiveVolts)
{
    EXPECT_FALSE(isOutputOff(std::nullopt));
    EXPECT_TRUE(isOutputOff(0.0));
    EXPECT_TRUE(isOutputOff(4.99));
    EXPECT_FALSE(isOutputOff(5.0));
    EXPECT_FALSE(isOutputOff(230.0));
}
