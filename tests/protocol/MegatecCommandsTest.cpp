/*
 * Checks the Megatec command strings, each ending in a carriage return. Commands that take numbers
 * check their ranges. Out-of-range input returns a MegatecCommandError that must equal one of the
 * three constants below.
 */
#include "protocol/MegatecCommands.h"

#include <gtest/gtest.h>

#include <limits>

namespace cmd = orvane::protocol::MegatecCommands;
using orvane::protocol::MegatecCommandError;

namespace {
const MegatecCommandError kMinutesRange{"範圍須為 1~99"};
const MegatecCommandError kDelayRange{"範圍須為 0.2~10 分鐘"};
const MegatecCommandError kRestoreRange{"範圍須為 1~9999"};
}  // namespace

TEST(MegatecCommands, FixedCommands)
{
    EXPECT_EQ(cmd::statusInquiry(), "Q1\r");
    EXPECT_EQ(cmd::test10Seconds(), "T\r");
    EXPECT_EQ(cmd::testUntilBatteryLow(), "TL\r");
    EXPECT_EQ(cmd::toggleBeeper(), "Q\r");
    EXPECT_EQ(cmd::cancelShutdown(), "C\r");
    EXPECT_EQ(cmd::cancelTest(), "CT\r");
    EXPECT_EQ(cmd::upsInformation(), "I\r");
    EXPECT_EQ(cmd::upsRatingInformation(), "F\r");
}

TEST(MegatecCommands, TestForMinutes)
{
    EXPECT_EQ(cmd::testForMinutes(1), "T01\r");
    EXPECT_EQ(cmd::testForMinutes(5), "T05\r");
    EXPECT_EQ(cmd::testForMinutes(99), "T99\r");
    // Every value outside 1 to 99 gives the same range error, including the int64 maximum. Valid
    // minutes are written as two digits, so 5 gives T05.
    for (int64_t bad : {int64_t{0}, int64_t{100}, int64_t{-1}, std::numeric_limits<int64_t>::max()}) {
        SCOPED_TRACE(bad);
        auto r = cmd::testForMinutes(bad);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), kMinutesRange);
        EXPECT_EQ(r.error().description(), "範圍須為 1~99");
    }
}

TEST(MegatecCommands, ShutdownDelaysAndRounding)
{
    // Delays under a minute are written as S. plus one tenths digit, rounded half up, so 0.25
    // gives S.3. From 0.95 the tenths round to 10, so the command switches to whole minutes, also
    // rounded half up: 1.5 gives S02 and 2.5 gives S03.
    struct Case {
        double minutes;
        const char* expected;
    } cases[] = {
        {0.2, "S.2\r"},  {0.25, "S.3\r"}, {0.5, "S.5\r"}, {0.94, "S.9\r"}, {0.95, "S01\r"},
        {0.99, "S01\r"}, {1, "S01\r"},    {1.4, "S01\r"}, {1.5, "S02\r"},  {2.5, "S03\r"},
        {3, "S03\r"},    {10, "S10\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.minutes);
        EXPECT_EQ(cmd::shutdown(c.minutes), c.expected);
    }
    // NaN and infinity fail the range check like 0.19 and 10.01.
    for (double bad : {0.19, 10.01, -1.0, std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(cmd::shutdown(bad), std::unexpected(kDelayRange));
    }
}

TEST(MegatecCommands, ShutdownAndRestore)
{
    // The restore value is written as four digits after R, so 3 gives R0003. The delay part is
    // written as it is by shutdown.
    EXPECT_EQ(cmd::shutdownAndRestore(0.2, 9999), "S.2R9999\r");
    EXPECT_EQ(cmd::shutdownAndRestore(2, 3), "S02R0003\r");
    EXPECT_EQ(cmd::shutdownAndRestore(0.2, 480), "S.2R0480\r");
    EXPECT_EQ(cmd::shutdownAndRestore(10, 1), "S10R0001\r");
    // The restore range is checked first.
    EXPECT_EQ(cmd::shutdownAndRestore(0.1, 0), std::unexpected(kRestoreRange));
    EXPECT_EQ(cmd::shutdownAndRestore(2, 10000), std::unexpected(kRestoreRange));
    // With a valid restore value, the delay range is checked next.
    EXPECT_EQ(cmd::shutdownAndRestore(0.19, 5), std::unexpected(kDelayRange));
    EXPECT_EQ(cmd::shutdownAndRestore(10.01, 5), std::unexpected(kDelayRange));
}
