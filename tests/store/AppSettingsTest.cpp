/*
 * Checks how AppSettings builds its defaults per brand, decodes JSON leniently about missing, null
 * or unknown keys but strictly about types, encodes keys in a fixed order, and saves and loads a
 * file. The decode tests run tables of cases against the orvane defaults, and the encode tests
 * compare emitted key order with kKeysInOrder through keysOf. Several tests close the loop by
 * dumping encode() to text, parsing it back, and expecting decode to give an equal object. The
 * file tests use a TempDir for the save, replace, reject and failure paths.
 */
#include "store/AppSettings.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using orvane::brand::AppBrand;
using orvane::store::AppSettings;
using orvane::test::readText;
using orvane::test::TempDir;
using orvane::test::writeText;
using nlohmann::json;

namespace {

// The 41 keys encode() emits, in order, once the three LastConnected keys are set; without them 38
// remain. NutPassword never appears, and RuntimeCalibration and EventActions, when present, come
// after all of these.
const char* const kKeysInOrder[] = {
    "ShutdownDelayMinutes", "ShutdownActionIsHibernate", "ShutdownGraceSeconds", "BatteryPercentShutdownEnabled",
    "BatteryPercentShutdownThreshold", "RuntimeShutdownEnabled", "RuntimeShutdownMinutes", "TurnOffUpsOutputOnShutdown", "UpsOutputOffDelayMinutes", "AutoStartOnBoot",
    "LoadWarningPercent", "TemperatureWarningCelsius", "InputVoltageWarningVolt", "OutputVoltageWarningVolt",
    "FrequencyWarningHz", "BatteryCapacityWarningPercent", "LoadWarningEnabled", "TemperatureWarningEnabled",
    "InputVoltageWarningEnabled", "OutputVoltageWarningEnabled", "FrequencyWarningEnabled",
    "BatteryCapacityWarningEnabled", "LastConnectedKind", "LastConnectedVendorId", "LastConnectedProductId", "Language",
    "EmailNotificationsEnabled", "SmtpHost", "SmtpPort", "SmtpUseSsl", "SmtpUsername", "SmtpPassword",
    "EmailToAddress", "HistoryRawRetentionDays", "BatteryHealthWarningEnabled", "BatteryHealthWarningPercent",
    "UpsSource", "NutHost", "NutPort", "NutUpsName", "NutUser"};

// Takes an ordered_json, whose iteration follows insertion order, so the result shows the order in
// which encode() wrote its keys. A plain json would list them sorted, and the order comparison
// against kKeysInOrder would mean nothing.
std::vector<std::string> keysOf(const nlohmann::ordered_json& j)
{
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) {
        keys.push_back(it.key());
    }
    return keys;
}

}  // namespace

TEST(AppSettingsDefaults, MatchTheTableAndTheEditionLanguage)
{
    // The no-brand checks here pin the orvane numbers that the decode table below treats as its
    // baseline.
    AppSettings s(AppBrand::orvane);
    EXPECT_EQ(s.shutdownDelayMinutes, 3.0);
    EXPECT_EQ(s.shutdownGraceSeconds, 60);
    EXPECT_EQ(s.batteryPercentShutdownThreshold, 20);
    EXPECT_EQ(s.upsOutputOffDelayMinutes, 2.0);
    EXPECT_TRUE(s.autoStartOnBoot);
    EXPECT_EQ(s.loadWarningPercent, 90);
    EXPECT_EQ(s.temperatureWarningCelsius, 45.0);
    EXPECT_EQ(s.inputVoltageWarningVolt, 130.0);
    EXPECT_EQ(s.outputVoltageWarningVolt, 130.0);
    EXPECT_EQ(s.frequencyWarningHz, 63.0);
    EXPECT_EQ(s.batteryCapacityWarningPercent, 20);
    EXPECT_EQ(s.smtpPort, 587);
    EXPECT_TRUE(s.smtpUseSsl);
    EXPECT_FALSE(s.lastConnectedKind.has_value());

    // Decoding an empty object must fill every field from that brand's defaults, so it equals the
    // brand constructor, language included.
    for (AppBrand b : AppBrand::allCases()) {
        SCOPED_TRACE(std::string(b.rawValue()));
        auto decoded = AppSettings::decode(json::object(), b);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, AppSettings(b));
        EXPECT_EQ(decoded->language, b.defaultLanguageCode());
    }
    EXPECT_EQ(AppSettings(AppBrand::brimvolt).language, "zh");
    EXPECT_EQ(AppSettings(AppBrand::kelmar).language, "en");
}

TEST(AppSettingsDecode, LenientRules)
{
    // Each case names a text and a change applied to a copy of these orvane defaults; a null
    // change means decode must return nullopt. The lenient rows are nulls, unknown keys, whole
    // numbers where reals go, integral reals where integers go, and unchecked ranges. A wrong type
    // fails the whole record, even beside a valid key, as in the LoadWarningPercent row that also
    // sets SmtpPort.
    AppSettings defaults(AppBrand::orvane);
    struct Case {
        const char* name;
        const char* text;
        std::function<void(AppSettings&)> expectedChange;  // applied to the defaults; none = decoding fails
    } cases[] = {
        {"only the port", R"({"SmtpPort": 465})", [](AppSettings& s) { s.smtpPort = 465; }},
        {"nulls are missing keys",
         R"({"AutoStartOnBoot": null, "SmtpUseSsl": null, "LoadWarningEnabled": null, "Language": null,
             "LastConnectedKind": null, "ShutdownDelayMinutes": null, "UpsSource": null, "NutPort": null})",
         [](AppSettings&) {}},
        {"unknown keys ignored", R"({"Whatever": [1, 2], "SmtpHost": "mail.example.org"})",
         [](AppSettings& s) { s.smtpHost = "mail.example.org"; }},
        {"whole numbers for reals and integral reals for integers",
         R"({"ShutdownDelayMinutes": 5, "ShutdownGraceSeconds": 30.0})",
         [](AppSettings& s) {
             s.shutdownDelayMinutes = 5;
             s.shutdownGraceSeconds = 30;
         }},
        {"remembered device", R"({"LastConnectedKind": "hid", "LastConnectedVendorId": 1637, "LastConnectedProductId": 20833})",
         [](AppSettings& s) {
             s.lastConnectedKind = "hid";
             s.lastConnectedVendorId = 1637;
             s.lastConnectedProductId = 20833;
         }},
        {"values are not range-checked", R"({"ShutdownGraceSeconds": -5, "Language": "fr"})",
         [](AppSettings& s) {
             s.shutdownGraceSeconds = -5;
             s.language = "fr";
         }},
        {"a NUT server as the UPS source",
         R"({"UpsSource": "nut", "NutHost": "nas.local", "NutPort": 3494, "NutUpsName": "myups", "NutUser": "mon"})",
         [](AppSettings& s) {
             s.upsSource = "nut";
             s.nutHost = "nas.local";
             s.nutPort = 3494;
             s.nutUpsName = "myups";
             s.nutUser = "mon";
         }},
        // Read, and ignored: the NUT password never comes from the file.
        {"a NUT password in the file", R"({"NutPassword": "s3cret"})", [](AppSettings&) {}},
        {"a NUT port as text", R"({"NutPort": "3493"})", nullptr},
        {"string where an integer belongs", R"({"LoadWarningPercent": "90", "SmtpPort": 465})", nullptr},
        {"fractional integer", R"({"SmtpPort": 465.5})", nullptr},
        {"number where a bool belongs", R"({"AutoStartOnBoot": 1})", nullptr},
        {"bool where a real belongs", R"({"FrequencyWarningHz": true})", nullptr},
        {"integer beyond 64 bits", R"({"SmtpPort": 18446744073709551615})", nullptr},
        {"number where a text belongs", R"({"SmtpHost": 5})", nullptr},
        {"not an object", R"([1, 2, 3])", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = AppSettings::decode(json::parse(c.text), AppBrand::orvane);
        // No expected change: the record must be refused as a whole, not decoded around the bad
        // key.
        if (!c.expectedChange) {
            EXPECT_FALSE(decoded.has_value());
            continue;
        }
        // A fresh copy per case, so one case's change cannot leak into the next.
        AppSettings expected = defaults;
        c.expectedChange(expected);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, expected);
    }
}

TEST(AppSettingsEncode, KeysInTableOrderAndOptionalDeviceKeys)
{
    AppSettings s(AppBrand::orvane);
    // Default settings have no remembered device, so the three LastConnected keys are left out
    // entirely rather than written as null: 41 minus 3 gives 38.
    auto keys = keysOf(s.encode());
    EXPECT_EQ(keys.size(), 38u);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "LastConnectedKind"), 0);

    s.lastConnectedKind = "hid";
    s.lastConnectedVendorId = 0x0665;
    s.lastConnectedProductId = 0x5161;
    keys = keysOf(s.encode());
    ASSERT_EQ(keys.size(), 41u);
    // With the device set, all 41 keys must appear exactly in table order.
    EXPECT_EQ(keys, std::vector<std::string>(std::begin(kKeysInOrder), std::end(kKeysInOrder)));
    // Dumping to text and parsing again goes the same way as the file does, so the decoded object
    // must equal the one that was encoded.
    EXPECT_EQ(AppSettings::decode(json::parse(s.encode().dump()), AppBrand::orvane), s);
}

// A file from before the history kept its rows for a set time: the
// default of 90 days applies; a written value is read back.
TEST(AppSettingsDecode, HistoryRetentionDefaultsToNinetyDays)
{
    // A file without the key gets 90; an explicit 0 is read back as 0 rather than replaced by the
    // default.
    EXPECT_EQ(AppSettings::decode(json::parse(R"({"SmtpHost": "a"})"), AppBrand::orvane)->historyRawRetentionDays, 90);
    EXPECT_EQ(AppSettings::decode(json::parse(R"({"HistoryRawRetentionDays": 0})"), AppBrand::orvane)
                  ->historyRawRetentionDays,
              0);
}

// A file from before the runtime rule and the battery health warning: the
// rule stays off, the warning takes its default; written values read back.
TEST(AppSettingsDecode, RuntimeRuleAndHealthWarningFromOlderFiles)
{
    // A file lacking both newer keys: the runtime rule reads as off with 5 minutes, and the health
    // warning as on at 80 percent.
    const auto old = AppSettings::decode(json::parse(R"({"BatteryPercentShutdownEnabled": true})"), AppBrand::orvane);
    ASSERT_TRUE(old);
    EXPECT_FALSE(old->runtimeShutdownEnabled);
    EXPECT_EQ(old->runtimeShutdownMinutes, 5);
    EXPECT_TRUE(old->batteryHealthWarningEnabled);
    EXPECT_EQ(old->batteryHealthWarningPercent, 80);
    const auto set = AppSettings::decode(
        json::parse(R"({"RuntimeShutdownEnabled": true, "RuntimeShutdownMinutes": 12, "BatteryHealthWarningPercent": 60})"),
        AppBrand::orvane);
    ASSERT_TRUE(set);
    EXPECT_TRUE(set->runtimeShutdownEnabled);
    EXPECT_EQ(set->runtimeShutdownMinutes, 12);
    EXPECT_EQ(set->batteryHealthWarningPercent, 60);
}

// The runtime calibration: absent in older files and when half of it is
// missing; a value of another type fails the record as any other would.
TEST(AppSettingsDecode, RuntimeCalibration)
{
    using orvane::store::RuntimeCalibrationSetting;
    // The same four numbers the both-pairs row spells out in JSON.
    const RuntimeCalibrationSetting measured{30, 22.5, 70, 7};
    struct Case {
        const char* name;
        const char* text;
        // The outer optional tells whether decode succeeds; the inner one is the expected
        // calibration, empty for an absent, null or half-filled record.
        std::optional<std::optional<RuntimeCalibrationSetting>> expected;  // none: decoding fails
    } cases[] = {
        {"older file", R"({"SmtpPort": 465})", std::optional<RuntimeCalibrationSetting>()},
        {"null", R"({"RuntimeCalibration": null})", std::optional<RuntimeCalibrationSetting>()},
        {"both pairs",
         R"({"RuntimeCalibration": {"FirstLoadPercent": 30, "FirstRuntimeMinutes": 22.5,
                                    "SecondLoadPercent": 70, "SecondRuntimeMinutes": 7}})",
         std::optional(measured)},
        {"one pair only", R"({"RuntimeCalibration": {"FirstLoadPercent": 30, "FirstRuntimeMinutes": 22.5}})",
         std::optional<RuntimeCalibrationSetting>()},
        {"a text for a number",
         R"({"RuntimeCalibration": {"FirstLoadPercent": "30", "FirstRuntimeMinutes": 22.5,
                                    "SecondLoadPercent": 70, "SecondRuntimeMinutes": 7}})",
         std::nullopt},
        {"not an object", R"({"RuntimeCalibration": [30, 22.5, 70, 7]})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = AppSettings::decode(json::parse(c.text), AppBrand::orvane);
        ASSERT_EQ(decoded.has_value(), c.expected.has_value());
        if (decoded) {
            EXPECT_EQ(decoded->runtimeCalibration, *c.expected);
        }
    }

    // An encoded calibration must be the last key, after the whole table, and survive a text round
    // trip.
    AppSettings s(AppBrand::orvane);
    s.runtimeCalibration = measured;
    const auto encoded = s.encode();
    EXPECT_EQ(keysOf(encoded).back(), "RuntimeCalibration");
    EXPECT_EQ(AppSettings::decode(json::parse(encoded.dump()), AppBrand::orvane), s);
}

// A faulty list of actions keeps the whole file aside, as a value of the
// wrong type does; a good one is written last and reads back.
TEST(AppSettingsDecode, EventActions)
{
    // The first list is refused whole, and with it the entire record: decode gives nullopt, not
    // defaults with the actions dropped.
    EXPECT_EQ(AppSettings::decode(json::parse(R"({"EventActions": [{"Name": "a", "Events": ["powerOut"],
                                                   "Run": ["/bin/true"]}]})"),
                                  AppBrand::orvane),
              std::nullopt);
    const auto decoded = AppSettings::decode(
        json::parse(R"({"EventActions": [{"Name": "stop VMs", "Events": ["shutdownProceeding"],
                                          "Run": ["/usr/local/bin/stop-vms", "--all"], "TimeLimitSeconds": 120}]})"),
        AppBrand::orvane);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->eventActions.size(), 1u);
    EXPECT_EQ(decoded->eventActions[0].timeLimitSeconds, 120);
    // The actions go after every other key, and the time limit of 120 survives the round trip.
    const auto encoded = decoded->encode();
    EXPECT_EQ(keysOf(encoded).back(), "EventActions");
    EXPECT_EQ(AppSettings::decode(json::parse(encoded.dump()), AppBrand::orvane), decoded);
}

// The NUT password is never written to the file (nor read from it: see
// the decode table).
TEST(AppSettingsDecode, UpsSourceDefaultsAndNoPasswordInTheFile)
{
    AppSettings defaults(AppBrand::orvane);
    EXPECT_EQ(defaults.upsSource, "usb");
    EXPECT_EQ(defaults.nutPort, 3493);
    AppSettings withPassword = defaults;
    withPassword.nutPassword = "s3cret";
    // Searching the whole dump, not one key, shows the password appears under no key at all.
    EXPECT_EQ(withPassword.encode().dump().find("s3cret"), std::string::npos);
}

TEST(AppSettingsFile, SaveAndLoad)
{
    TempDir dir;
    // The parent folders do not exist yet, so save has to create them.
    auto path = dir / "a/b/settings.json";  // folders that do not exist yet

    // A missing file loads as the default-constructed settings.
    EXPECT_EQ(AppSettings::load(path), AppSettings());

    AppSettings s;
    s.smtpHost = "smtp.example.org";
    s.shutdownDelayMinutes = 2.5;
    s.language = "es";
    ASSERT_TRUE(s.save(path));
    EXPECT_EQ(AppSettings::load(path), s);

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Owner read and write only; checked on the file itself after save.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file can hold a mail password";

    // Replacing leaves no temporary files behind.
    s.smtpPort = 25;
    ASSERT_TRUE(s.save(path));
    EXPECT_EQ(AppSettings::load(path).smtpPort, 25);
    // After a second save over the existing file, settings.json must be the only entry in its
    // folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}

TEST(AppSettingsFile, BadFilesGiveDefaultsAndStayUntouched)
{
    TempDir dir;
    auto path = dir / "settings.json";
    // A wrong type, broken JSON, an empty file and two raw bytes that are not JSON; each must load
    // as defaults.
    for (std::string text : {std::string(R"({"LoadWarningPercent": "90", "SmtpHost": "kept?"})"), std::string("{not json"),
                             std::string(""), std::string("\xff\xfe")}) {
        SCOPED_TRACE(text);
        writeText(path, text);
        EXPECT_EQ(AppSettings::load(path), AppSettings());
        // Loading a file it rejects must not rewrite it, so the text read back is byte for byte
        // what was written.
        EXPECT_EQ(readText(path), text);
    }
}

TEST(AppSettingsFile, SaveIntoAnUnwritablePlaceFailsQuietly)
{
    TempDir dir;
    writeText(dir / "file", "x");
    AppSettings s;
    // The parent path is a regular file, so no folder can be made there; save reports false
    // instead of throwing.
    EXPECT_FALSE(s.save(dir / "file/settings.json"));  // a file stands where the folder should be
}
