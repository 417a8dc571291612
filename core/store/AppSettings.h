#pragma once

#include "actions/EventAction.h"
#include "brand/AppBrand.h"
#include "store/AtomicFile.h"
#include "store/DamagedFile.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::store {

// Runtimes the user measured from a full battery at two loads (percent of
// the rating), to calibrate the remaining-runtime estimate with.
struct RuntimeCalibrationSetting {
    double firstLoadPercent = 0;
    double firstRuntimeMinutes = 0;
    double secondLoadPercent = 0;
    double secondRuntimeMinutes = 0;

    bool operator==(const RuntimeCalibrationSetting&) const = default;
};

// Every user setting, persisted as "settings.json" in the data directory.
// A plain value with no lock: whoever holds a copy serialises access to it.
// Ranges are not checked here; the editing pages and the users of a field
// decide what a value means.
struct AppSettings {
    double shutdownDelayMinutes = 3.0;
    bool shutdownActionIsHibernate = false;
    int64_t shutdownGraceSeconds = 60;
    bool batteryPercentShutdownEnabled = false;
    int64_t batteryPercentShutdownThreshold = 20;
    // Shut down once the remaining runtime's lower bound is below this many
    // minutes; off by default, and inactive while no estimate exists.
    bool runtimeShutdownEnabled = false;
    int64_t runtimeShutdownMinutes = 5;
    bool turnOffUpsOutputOnShutdown = false;
    double upsOutputOffDelayMinutes = 2.0;
    bool autoStartOnBoot = true;
    int64_t loadWarningPercent = 90;
    double temperatureWarningCelsius = 45.0;
    double inputVoltageWarningVolt = 130.0;
    double outputVoltageWarningVolt = 130.0;
    double frequencyWarningHz = 63.0;
    int64_t batteryCapacityWarningPercent = 20;
    bool loadWarningEnabled = false;
    bool temperatureWarningEnabled = false;
    bool inputVoltageWarningEnabled = false;
    bool outputVoltageWarningEnabled = false;
    bool frequencyWarningEnabled = false;
    bool batteryCapacityWarningEnabled = false;
    std::optional<std::string> lastConnectedKind;
    std::optional<int64_t> lastConnectedVendorId;
    std::optional<int64_t> lastConnectedProductId;
    std::string language;
    bool emailNotificationsEnabled = false;
    std::string smtpHost;
    int64_t smtpPort = 587;
    bool smtpUseSsl = true;
    std::string smtpUsername;
    std::string smtpPassword;
    std::string emailToAddress;
    // Metric rows older than this many days are pruned (their per-minute and
    // per-hour summaries, the events and the self-tests stay); 0 keeps them all.
    int64_t historyRawRetentionDays = 90;
    // An e-mail when a measured battery capacity falls below this percent
    // of the first one measured. 80 % is where lead-acid batteries are
    // commonly deemed worn out and due for replacement.
    bool batteryHealthWarningEnabled = true;
    int64_t batteryHealthWarningPercent = 80;
    // Both measured pairs, or none (the estimate then starts from typical
    // batteries). Stored as one object with the four numbers; an object
    // missing any of them reads as none.
    std::optional<RuntimeCalibrationSetting> runtimeCalibration;
    // Where the UPS is: "usb" (found on the USB bus) or "nut" (a UPS that
    // the NUT server at nutHost:nutPort shares under nutUpsName). Any other
    // text reads as "usb", so a file from a later version still monitors.
    std::string upsSource = std::string(upsSourceUsb);
    std::string nutHost;
    int64_t nutPort = 3493;
    std::string nutUpsName;
    // Empty: no login.
    std::string nutUser;
    // Never written to the file: it lives in the desktop's secret store, or
    // only in memory for this session when there is none.
    std::string nutPassword;
    // The user's programs and web requests on power events. A list with a
    // fault (see actions::decodeEventActions) fails the whole record, and
    // the reason is logged.
    std::vector<actions::EventAction> eventActions;

    // Defaults; the language is the running edition's default language.
    AppSettings();
    explicit AppSettings(brand::AppBrand brand);

    static constexpr std::string_view upsSourceUsb = "usb";
    static constexpr std::string_view upsSourceNut = "nut";
    bool usesNutServer() const { return upsSource == upsSourceNut; }

    // The keys of the file (the NUT password is not among them).
    static constexpr int fieldCount = 43;

    // "settings.json" in the data directory.
    static std::filesystem::path settingsPath();

    // Decodes one JSON object: a missing key or null takes the default, a
    // value of another type fails the whole record, unknown keys are ignored.
    static std::optional<AppSettings> decode(const nlohmann::json& object,
                                             brand::AppBrand brand = brand::AppBrand::current());
    // All keys in declaration order; the three remembered-device keys,
    // the calibration and an empty list of actions are left out.
    nlohmann::ordered_json encode() const;

    // Missing, unreadable or undecodable file: the defaults. Never fails.
    static AppSettings load(const std::filesystem::path& path);
    // The same, telling whether a file was there that could not be read or
    // decoded (a folder in its place counts as no file).
    static LoadOutcome<AppSettings> loadChecked(const std::filesystem::path& path);
    // Replaces the file atomically, readable by its owner only; a link is
    // written through to its target.
    WriteResult save(const std::filesystem::path& path) const;

    bool operator==(const AppSettings&) const = default;
};

}  // namespace orvane::store
