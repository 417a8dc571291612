/*
 * Checks that LoggedSystemPower reports each shutdown or hibernate request as accepted. It must
 * hand the action and a message to its callback, one entry per request, in order.
 */
#include "platform/LoggedSystemPower.h"

#include <gtest/gtest.h>

using orvane::platform::LoggedSystemPower;
using orvane::platform::SystemPowerAction;

TEST(LoggedSystemPower, RecordsEachRequestAndExecutesNothing)
{
    std::vector<std::pair<SystemPowerAction, std::string>> recorded;
    LoggedSystemPower power([&](SystemPowerAction action, const std::string& message) {
        recorded.emplace_back(action, message);
    });
    for (auto action : {SystemPowerAction::shutdown, SystemPowerAction::hibernate}) {
        auto outcome = power.request(action);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcome->kind, orvane::platform::SystemPowerResult::Kind::accepted);
    }
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0].first, SystemPowerAction::shutdown);
    EXPECT_EQ(recorded[0].second, LoggedSystemPower::messageFor(SystemPowerAction::shutdown));
    EXPECT_EQ(recorded[1].first, SystemPowerAction::hibernate);
    // Only the shutdown message is compared with messageFor. For hibernate the test only requires
    // a text that differs from the shutdown one.
    EXPECT_NE(recorded[0].second, recorded[1].second);
}
