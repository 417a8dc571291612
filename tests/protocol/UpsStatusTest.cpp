/*
 * Tests the parsers for three kinds of UPS reply, together with the texts their results print.
 * UpsStatus::parse reads the eight-field status line. UpsInfo::parse reads the identity line, and
 * UpsRating::parse reads the rating line. A bad number in one status field only empties that
 * field's optional. The whole status reply fails with a ParseError only on a wrong field count, a
 * wrong flag length or an empty reply. Parsed results are compared as whole structs against
 * sampleStatus(), with rawResponse set to the exact input.
 */
#include "protocol/UpsInfo.h"
#include "protocol/UpsRating.h"
#include "protocol/UpsStatus.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

using orvane::protocol::UpsInfo;
using orvane::protocol::UpsRating;
using orvane::protocol::UpsStatus;
using ParseError = UpsStatus::ParseError;

namespace {

// Seven numbers and an eight-character flag string. In "00001001" only index 4 and index 7 are
// '1', so only upsTypeStandby and beeperOn are set.
const char* kSample = "(230.0 230.0 230.0 025 50.0 27.0 30.0 00001001\r";

// The values kSample parses to. rawResponse is left unset here because each case must supply its
// own exact input.
UpsStatus sampleStatus()
{
    UpsStatus s;
    s.inputVoltage = 230.0;
    s.inputFaultVoltage = 230.0;
    s.outputVoltage = 230.0;
    // The reply's "025" reads as the integer 25, so leading zeros are dropped.
    s.outputCurrentPercent = 25;
    s.inputFrequency = 50.0;
    s.batteryVoltage = 27.0;
    s.temperature = 30.0;
    s.upsTypeStandby = true;
    s.beeperOn = true;
    return s;
}

}  // namespace

// The parser accepts any number of leading "(", runs of blanks between fields, and white space
// around the line, and each form yields the same values as kSample.
TEST(UpsStatusParse, SampleAndItsPrefixVariantsParseToTheSameValues)
{
    struct Case {
        const char* name;
        std::string raw;
    } cases[] = {
        {"one paren", kSample},
        {"no paren", "230.0 230.0 230.0 025 50.0 27.0 30.0 00001001\r"},
        {"two parens", "((230.0 230.0 230.0 025 50.0 27.0 30.0 00001001\r"},
        {"double blanks", "(230.0  230.0 230.0  025 50.0 27.0 30.0   00001001\r"},
        {"surrounding white space", " \t\n(230.0 230.0 230.0 025 50.0 27.0 30.0 00001001\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = UpsStatus::parse(c.raw);
        // ASSERT rather than EXPECT, so *parsed is never read when parsing failed; the error's
        // text is printed instead.
        ASSERT_TRUE(parsed.has_value()) << parsed.error().description();
        UpsStatus expected = sampleStatus();
        expected.rawResponse = c.raw;  // kept untrimmed, with its "(" and CR
        EXPECT_EQ(*parsed, expected);
    }
}

// Each malformed number leaves only its own field empty. "25.5" fails as a load because the load
// is an integer. "+2.3e2" reads as 230.0 and "0x1p3" as 1×2³ = 8.0. A number that overflows int64,
// a lone "-", or any trailing unit such as "V", "%" or "C" rejects the whole token.
TEST(UpsStatusParse, UnavailableAndMalformedFieldsBecomeAbsentOnly)
{
    struct Case {
        const char* name;
        const char* raw;
        std::optional<double> inputVoltage;
        std::optional<int64_t> load;
        std::optional<double> temperature;
    } cases[] = {
        {"@ voltage", "(@@@.@ 230.0 230.0 025 50.0 27.0 30.0 00001001", std::nullopt, 25, 30.0},
        {"fractional load", "(230.0 230.0 230.0 25.5 50.0 27.0 30.0 00001001", 230.0, std::nullopt, 30.0},
        {"dashes", "(--.- 230.0 230.0 025 50.0 27.0 --.- 00001001", std::nullopt, 25, std::nullopt},
        {"signed and exponent", "(+2.3e2 230.0 230.0 -5 50.0 27.0 -1.5 00001001", 230.0, -5, -1.5},
        {"hex float", "(0x1p3 230.0 230.0 +7 50.0 27.0 30.0 00001001", 8.0, 7, 30.0},
        {"trailing junk", "(230.0V 230.0 230.0 25% 50.0 27.0 30C 00001001", std::nullopt, std::nullopt, std::nullopt},
        {"load overflow", "(230.0 230.0 230.0 99999999999999999999 50.0 27.0 30.0 00001001", 230.0, std::nullopt,
         30.0},
        {"lone sign", "(230.0 230.0 230.0 - 50.0 27.0 30.0 00001001", 230.0, std::nullopt, 30.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = UpsStatus::parse(c.raw);
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(s->inputVoltage, c.inputVoltage);
        EXPECT_EQ(s->outputCurrentPercent, c.load);
        EXPECT_EQ(s->temperature, c.temperature);
        // outputVoltage stays 230.0 in every case, so a bad field never shifts its neighbours.
        EXPECT_EQ(s->outputVoltage, 230.0);
    }
}

TEST(UpsStatusParse, NumbersIgnoreTheProcessLocale)
{
    // A locale with a decimal comma must not change how "50.0" reads.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // setlocale returns static storage that the next call may overwrite, so the old name is copied
    // before switching.
    std::string saved = previous ? previous : "C";
    // The test tries two decimal-comma locales. If neither is installed, it still runs but checks
    // only the C locale.
    bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
    auto s = UpsStatus::parse(kSample);
    // The locale is restored before any assertion, so a failed ASSERT cannot leave later tests in
    // the changed locale.
    std::setlocale(LC_NUMERIC, saved.c_str());
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->inputFrequency, 50.0);
    if (!switched) {
        GTEST_LOG_(INFO) << "no decimal-comma locale installed; checked in the C locale only";
    }
}

// A tab is not a field separator inside the line, so the first two numbers join and the count is
// 7, not 8. Blanks and a CR alone trim to nothing, which gives emptyReply. "(((" is not empty
// before its parens are stripped, so it fails as 0 fields instead.
TEST(UpsStatusParse, WholeReplyFailures)
{
    struct Case {
        const char* name;
        std::string raw;
        ParseError expected;
    } cases[] = {
        {"tab separator", "(230.0\t230.0 230.0 025 50.0 27.0 30.0 00001001",
         ParseError::unexpectedFieldCount(8, 7, "(230.0\t230.0 230.0 025 50.0 27.0 30.0 00001001")},
        {"nine pieces", "(230.0 230.0 230.0 025 50.0 27.0 30.0 1 00001001\r",
         ParseError::unexpectedFieldCount(8, 9, "(230.0 230.0 230.0 025 50.0 27.0 30.0 1 00001001\r")},
        {"seven flag characters", "(230.0 230.0 230.0 025 50.0 27.0 30.0 0000100",
         ParseError::badFlagsLength(8, 7, "0000100")},
        {"blanks only", "   \r", ParseError::emptyReply()},
        {"empty", "", ParseError::emptyReply()},
        {"parens only", "(((", ParseError::unexpectedFieldCount(8, 0, "(((")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = UpsStatus::parse(c.raw);
        // The error may only be read after checking that no value came back.
        ASSERT_FALSE(s.has_value());
        EXPECT_EQ(s.error(), c.expected);
    }
}

// Flag order follows the string: index 0 is utilityFailImmediate and index 7 is beeperOn. Only '1'
// sets a flag, so every 'x' reads as false.
TEST(UpsStatusParse, FlagPositionsAndNonOneCharacters)
{
    auto s = UpsStatus::parse("(1 1 1 1 1 1 1 1x1x1x1x");
    ASSERT_TRUE(s.has_value());
    EXPECT_TRUE(s->utilityFailImmediate);
    EXPECT_FALSE(s->batteryLow);
    EXPECT_TRUE(s->bypassActive);
    EXPECT_FALSE(s->upsFailed);
    EXPECT_TRUE(s->upsTypeStandby);
    EXPECT_FALSE(s->testInProgress);
    EXPECT_TRUE(s->shutdownActive);
    EXPECT_FALSE(s->beeperOn);

    // Eight user-perceived characters, one of them non-ASCII, is a valid length.
    auto wide = UpsStatus::parse("(1 1 1 1 1 1 1 0000000\xC3\xA9");
    // This flag string is nine bytes but eight characters. The length is therefore counted in
    // characters, and the final non-'1' character leaves beeperOn false.
    ASSERT_TRUE(wide.has_value());
    EXPECT_FALSE(wide->beeperOn);
}

TEST(UpsStatusText, DescriptionsAndErrorTexts)
{
    auto s = UpsStatus::parse(kSample);
    ASSERT_TRUE(s.has_value());
    // Voltages, frequency and temperature print with one decimal and the load as an integer. Only
    // four flags appear in the brackets. The third label prints the opposite of upsTypeStandby:
    // false for kSample, and true for the default-constructed status below.
    EXPECT_EQ(s->description(),
              "輸入=230.0V 輸出=230.0V 負載=25% 頻率=50.0Hz 電池=27.0V 溫度=30.0°C "
              "[市電中斷=false 電池低=false 在線式=false 故障=false]");

    // An absent number prints as "@" in front of its unit.
    UpsStatus absent;
    absent.utilityFailImmediate = true;
    EXPECT_EQ(absent.description(), "輸入=@V 輸出=@V 負載=@% 頻率=@Hz 電池=@V 溫度=@°C "
                                    "[市電中斷=true 電池低=false 在線式=true 故障=false]");
    UpsStatus fraction;
    fraction.inputVoltage = 229.4;
    // Only the prefix is compared, measured in bytes, because the label is multi-byte UTF-8 text.
    EXPECT_EQ(fraction.description().substr(0, std::string("輸入=229.4V").size()), "輸入=229.4V");

    // Error texts quote the raw reply as it came, with its CR kept.
    EXPECT_EQ(ParseError::unexpectedFieldCount(8, 9, "(a b\r").description(),
              "預期 8 個欄位,實際收到 9 個。原始內容: \"(a b\r\"");
    EXPECT_EQ(ParseError::badFlagsLength(8, 7, "0000100").description(), "狀態旗標長度應為 8,實際為 7: \"0000100\"");
    EXPECT_EQ(ParseError::emptyReply().description(), "回應內容為空");
}

// Readings below 25.0, and a missing reading, are shown as 25.0. NaN passes through, so the floor
// cannot hide it.
TEST(UpsStatusText, DisplayTemperatureHasAFloor)
{
    EXPECT_EQ(UpsStatus::displayTemperature(std::nullopt), 25.0);
    EXPECT_EQ(UpsStatus::displayTemperature(12.0), 25.0);
    EXPECT_EQ(UpsStatus::displayTemperature(25.0), 25.0);
    EXPECT_EQ(UpsStatus::displayTemperature(31.5), 31.5);
    EXPECT_TRUE(std::isnan(UpsStatus::displayTemperature(std::numeric_limits<double>::quiet_NaN())));
}

// A reply of at least 26 characters after "#" is cut into fixed columns, which are then trimmed.
// Anything past the columns is dropped. Shorter replies are split on white space into company,
// model and version, and extra pieces are ignored. looksValid is false for a blank or non-ASCII
// company and for empty input. A single piece lands whole in companyName.
TEST(UpsInfoParse, ColumnsShortFormAndValidity)
{
    struct Case {
        const char* name;
        std::string raw;
        const char* company;
        const char* model;
        const char* version;
        bool valid;
    } cases[] = {
        {"fixed columns", "#ACME POWER      LINE-1000  V2.10     \r", "ACME POWER", "LINE-1000", "V2.10", true},
        {"columns ignore surplus", "#ACME POWER      LINE-1000  V2.10      EXTRA", "ACME POWER", "LINE-1000", "V2.10",
         true},
        {"exactly 26 characters", "#ABCDEFGHIJKLMNO 0123456789", "ABCDEFGHIJKLMNO", "0123456789", "", true},
        {"short form", "#ACME  UPS1 1.0 extra", "ACME", "UPS1", "1.0", true},
        {"short form, two pieces", "ACME UPS1", "ACME", "UPS1", "", true},
        {"blank company column", "#                LINE-1000  V2.10     ", "", "LINE-1000", "V2.10", false},
        {"non-ASCII company", "#ACME\xC3\xA9POWER      LINE-1000  V2.10     ", "ACME\xC3\xA9POWER", "LINE-1000", "V2.10",
         false},
        {"empty", "", "", "", "", false},
        {"garbage bytes", "\xff\xfe\x01", "\xff\xfe\x01", "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpsInfo info = UpsInfo::parse(c.raw);
        EXPECT_EQ(info.companyName, c.company);
        EXPECT_EQ(info.model, c.model);
        EXPECT_EQ(info.version, c.version);
        // rawResponse always holds the untrimmed input, including "#" and CR.
        EXPECT_EQ(info.rawResponse, c.raw);
        EXPECT_EQ(info.looksValid(), c.valid);
    }
}

TEST(UpsInfoText, DisplayNameAndDescription)
{
    // The initialiser order is company, model, version and raw reply. displayName leaves out an
    // empty model, and description joins the three parts with " / ".
    UpsInfo info{"ACME", "", "1.0", ""};
    EXPECT_EQ(info.displayName(), "ACME");
    info.model = "UPS1";
    EXPECT_EQ(info.displayName(), "ACME UPS1");
    EXPECT_EQ(info.description(), "ACME / UPS1 / 1.0");
}

// Four numbers follow an optional "#", and any further pieces are ignored. Blanks and tabs are
// trimmed but CR is not, so "50.0\r" fails as a number. One zero voltage (first or third number)
// is accepted, but both zero, or either negative, gives no rating.
TEST(UpsRatingParse, UsableAndUnusableReplies)
{
    struct Case {
        const char* name;
        const char* raw;
        std::optional<UpsRating> expected;
    } cases[] = {
        {"typical", "#220.0 000 024.0 50.0", UpsRating{220.0, 0.0, 24.0, 50.0}},
        {"surplus pieces ignored, blanks trimmed", "\t#230.0 004 012.0 60.0 9 \t", UpsRating{230.0, 4.0, 12.0, 60.0}},
        {"battery only", "#000.0 000 024.0 50.0", UpsRating{0.0, 0.0, 24.0, 50.0}},
        {"both voltages zero", "#000.0 000 000.0 00.0", std::nullopt},
        {"three numbers", "#220.0 000 024.0", std::nullopt},
        {"@ is not a number", "#220.0 @@@ 024.0 50.0", std::nullopt},
        {"negative voltages", "#-220.0 000 -24.0 50.0", std::nullopt},
        {"line break is not trimmed", "#220.0 000 024.0 50.0\r", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UpsRating::parse(c.raw), c.expected);
    }
}
