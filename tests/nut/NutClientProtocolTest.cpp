#include "nut/NutClientProtocol.h"

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::nut;

namespace {

TEST(NutClientProtocol, StatusWordsToTheEightFlags)
{
    // flags: utility fail, battery low, bypass, failed, standby, test, shutdown, beeper
    const struct {
        const char* words;
        const char* flags;
    } cases[] = {
        {"OL", "00000000"},        {"OB", "10000000"},          {"OB LB", "11000000"},
        {"OL TRIM", "00100000"},   {"OL BOOST", "00100000"},    {"OL BYPASS", "00100000"},
        {"ALARM OL", "00010000"},  {"OB CAL", "10000100"},      {"OL FSD", "00000010"},
        {"OL CHRG RB", "00000000"}, {"OB DISCHRG LB FSD", "11000010"},
    };
    for (const auto& c : cases) {
        const UpsReading reading = readUps({{"ups.status", c.words}});
        ASSERT_TRUE(reading.status.has_value()) << c.words;
        const protocol::UpsStatus& s = *reading.status;
        const std::string flags = {char('0' + s.utilityFailImmediate), char('0' + s.batteryLow),
                                   char('0' + s.bypassActive),         char('0' + s.upsFailed),
                                   char('0' + s.upsTypeStandby),       char('0' + s.testInProgress),
                                   char('0' + s.shutdownActive),       char('0' + s.beeperOn)};
        EXPECT_EQ(flags, c.flags) << c.words;
        EXPECT_EQ(reading.forcedShutdown, s.shutdownActive) << c.words;
    }
}

// What this monitor's own driver socket publishes reads back as the same
// records.
TEST(NutClientProtocol, OurOwnVariablesReadBackAsTheSameRecords)
{
    UpsFacts facts;
    protocol::UpsStatus& s = facts.status.emplace();
    s.inputVoltage = 0;
    s.inputFaultVoltage = 140;
    s.outputVoltage = 229.5;
    s.outputCurrentPercent = 31;
    s.inputFrequency = 50;
    s.batteryVoltage = 25.75;
    s.temperature = 31.5;
    s.utilityFailImmediate = s.batteryLow = s.upsTypeStandby = s.beeperOn = true;
    facts.identity = protocol::UpsInfo{"ACME", "Line 1500", "V2.1", ""};
    facts.rating = protocol::UpsRating{230, 6.5, 24, 50};
    facts.batteryChargePercent = 40;
    facts.runtimeSeconds = 420;

    const UpsReading reading = readUps(composeVariables(facts));
    ASSERT_TRUE(reading.status.has_value());
    protocol::UpsStatus expected = s;
    expected.rawResponse = "OB LB";
    EXPECT_EQ(*reading.status, expected);
    EXPECT_EQ(reading.identity, facts.identity);
    EXPECT_EQ(reading.rating, facts.rating);
    EXPECT_EQ(reading.batteryChargePercent, 40);
    EXPECT_EQ(reading.runtimeSeconds, 420);
    EXPECT_FALSE(reading.forcedShutdown);
}

TEST(NutClientProtocol, WhatTheServerDoesNotSayStaysAbsent)
{
    const UpsReading bare = readUps({{"ups.status", "OL"}, {"input.voltage", "n/a"}, {"device.model", "Box"}});
    ASSERT_TRUE(bare.status.has_value());
    EXPECT_FALSE(bare.status->inputVoltage);
    EXPECT_FALSE(bare.status->outputVoltage);
    EXPECT_FALSE(bare.status->outputCurrentPercent);
    EXPECT_FALSE(bare.status->batteryVoltage);
    EXPECT_FALSE(bare.status->temperature);
    EXPECT_FALSE(bare.rating);
    EXPECT_FALSE(bare.batteryChargePercent);
    EXPECT_FALSE(bare.runtimeSeconds);
    ASSERT_TRUE(bare.identity.has_value());
    EXPECT_EQ(bare.identity->model, "Box");
    EXPECT_EQ(bare.identity->companyName, "");

    EXPECT_FALSE(readUps({{"battery.charge", "90"}}).status);  // no status without ups.status
}

TEST(NutClientProtocol, ListsAndOneLineReplies)
{
    ListReader vars({"VAR", "ups"});
    EXPECT_FALSE(vars.take("BEGIN LIST VAR ups").has_value());
    EXPECT_FALSE(vars.take("VAR ups ups.status \"OB LB\"").has_value());
    EXPECT_FALSE(vars.take("VAR ups ups.load \"25\"").has_value());
    auto done = vars.take("END LIST VAR ups");
    ASSERT_TRUE(done.has_value() && done->has_value());
    EXPECT_EQ(**done, (std::vector<std::vector<std::string>>{{"ups.status", "OB LB"}, {"ups.load", "25"}}));

    EXPECT_EQ(ListReader({"VAR", "nas"}).take("ERR UNKNOWN-UPS"),
              std::unexpected(ReplyError(ServerError{"UNKNOWN-UPS"})));
    EXPECT_EQ(ListReader({"VAR", "nas"}).take("BEGIN LIST VAR ups"),
              std::unexpected(ReplyError(ProtocolError{"BEGIN LIST VAR ups"})));
    ListReader cmds({"CMD", "ups"});
    cmds.take("BEGIN LIST CMD ups");
    EXPECT_EQ(cmds.take("VAR ups x 1"), std::unexpected(ReplyError(ProtocolError{"VAR ups x 1"})));

    EXPECT_EQ(readOk("OK"), std::vector<std::string>{});
    EXPECT_EQ(readOk("OK TRACKING 1bd3"), (std::vector<std::string>{"TRACKING", "1bd3"}));
    EXPECT_EQ(readOk("ERR ACCESS-DENIED"), std::unexpected(ReplyError(ServerError{"ACCESS-DENIED"})));
    EXPECT_EQ(readOk("PONG"), std::unexpected(ReplyError(ProtocolError{"PONG"})));

    EXPECT_EQ(readNumLogins("NUMLOGINS ups 2", "ups"), 2);
    EXPECT_EQ(readNumLogins("ERR DATA-STALE", "ups"), std::unexpected(ReplyError(ServerError{"DATA-STALE"})));
    for (const char* wrong : {"NUMLOGINS nas 2", "NUMLOGINS ups -1", "NUMLOGINS ups 1.5", "NUMLOGINS ups"}) {
        EXPECT_EQ(readNumLogins(wrong, "ups"), std::unexpected(ReplyError(ProtocolError{wrong}))) << wrong;
    }

    EXPECT_EQ(request({"USERNAME", "admin"}), "USERNAME admin\n");
    EXPECT_EQ(request({"PASSWORD", "pa ss\"word"}), "PASSWORD \"pa ss\\\"word\"\n");
}

}  // namespace
