/*
 * Reads and writes the settings file through one table, kFields, that pairs each JSON key with a
 * pointer to an AppSettings member; decode and encode both walk it, so a member joins the file by
 * gaining a row. std::visit with the Overloaded helper picks the conversion from the pointer's
 * type. Decoding is all or nothing: any value of the wrong type throws JsonTypeError, which decode
 * turns into no settings, while absent keys keep their defaults and unknown keys are ignored. save
 * encodes and dumps the settings and hands the text to writeFileAtomically.
 */
#include "store/AppSettings.h"

#include "platform/Log.h"
#include "store/AppPaths.h"
#include "store/JsonDecode.h"

#include <variant>

namespace orvane::store {

namespace {

using namespace jsondecode;

using FieldPtr = std::variant<double AppSettings::*, bool AppSettings::*, int64_t AppSettings::*,
                              std::string AppSettings::*, std::optional<std::string> AppSettings::*,
                              std::optional<int64_t> AppSettings::*,
                              std::optional<RuntimeCalibrationSetting> AppSettings::*,
                              std::vector<actions::EventAction> AppSettings::*>;

// One row of kFields: the alternative held in ptr selects how the value is read and written.
struct Field {
    const char* key;
    FieldPtr ptr;
};

// The file's keys, in the order they are written.
const Field kFields[] = {
    {"ShutdownDelayMinutes", &AppSettings::shutdownDelayMinutes},
    {"ShutdownActionIsHibernate", &AppSettings::shutdownActionIsHibernate},
    {"ShutdownGraceSeconds", &AppSettings::shutdownGraceSeconds},
    {"BatteryPercentShutdownEnabled", &AppSettings::batteryPercentShutdownEnabled},
    {"BatteryPercentShutdownThreshold", &AppSettings::batteryPercentShutdownThreshold},
    {"RuntimeShutdownEnabled", &AppSettings::runtimeShutdownEnabled},
    {"RuntimeShutdownMinutes", &AppSettings::runtimeShutdownMinutes},
    {"TurnOffUpsOutputOnShutdown", &AppSettings::turnOffUpsOutputOnShutdown},
    {"UpsOutputOffDelayMinutes", &AppSettings::upsOutputOffDelayMinutes},
    {"AutoStartOnBoot", &AppSettings::autoStartOnBoot},
    {"LoadWarningPercent", &AppSettings::loadWarningPercent},
    {"TemperatureWarningCelsius", &AppSettings::temperatureWarningCelsius},
    {"InputVoltageWarningVolt", &AppSettings::inputVoltageWarningVolt},
    {"OutputVoltageWarningVolt", &AppSettings::outputVoltageWarningVolt},
    {"FrequencyWarningHz", &AppSettings::frequencyWarningHz},
    {"BatteryCapacityWarningPercent", &AppSettings::batteryCapacityWarningPercent},
    {"LoadWarningEnabled", &AppSettings::loadWarningEnabled},
    {"TemperatureWarningEnabled", &AppSettings::temperatureWarningEnabled},
    {"InputVoltageWarningEnabled", &AppSettings::inputVoltageWarningEnabled},
    {"OutputVoltageWarningEnabled", &AppSettings::outputVoltageWarningEnabled},
    {"FrequencyWarningEnabled", &AppSettings::frequencyWarningEnabled},
    {"BatteryCapacityWarningEnabled", &AppSettings::batteryCapacityWarningEnabled},
    {"LastConnectedKind", &AppSettings::lastConnectedKind},
    {"LastConnectedVendorId", &AppSettings::lastConnectedVendorId},
    {"LastConnectedProductId", &AppSettings::lastConnectedProductId},
    {"Language", &AppSettings::language},
    {"EmailNotificationsEnabled", &AppSettings::emailNotificationsEnabled},
    {"SmtpHost", &AppSettings::smtpHost},
    {"SmtpPort", &AppSettings::smtpPort},
    {"SmtpUseSsl", &AppSettings::smtpUseSsl},
    {"SmtpUsername", &AppSettings::smtpUsername},
    {"SmtpPassword", &AppSettings::smtpPassword},
    {"EmailToAddress", &AppSettings::emailToAddress},
    {"HistoryRawRetentionDays", &AppSettings::historyRawRetentionDays},
    {"BatteryHealthWarningEnabled", &AppSettings::batteryHealthWarningEnabled},
    {"BatteryHealthWarningPercent", &AppSettings::batteryHealthWarningPercent},
    {"UpsSource", &AppSettings::upsSource},
    {"NutHost", &AppSettings::nutHost},
    {"NutPort", &AppSettings::nutPort},
    {"NutUpsName", &AppSettings::nutUpsName},
    {"NutUser", &AppSettings::nutUser},
    {"RuntimeCalibration", &AppSettings::runtimeCalibration},
    {"EventActions", &AppSettings::eventActions},
};

// The calibration's members, in the order they are written.
struct CalibrationMember {
    const char* key;
    double RuntimeCalibrationSetting::*ptr;
};
// One list drives both reading and writing of the four calibration numbers.
const CalibrationMember kCalibrationMembers[] = {
    {"FirstLoadPercent", &RuntimeCalibrationSetting::firstLoadPercent},
    {"FirstRuntimeMinutes", &RuntimeCalibrationSetting::firstRuntimeMinutes},
    {"SecondLoadPercent", &RuntimeCalibrationSetting::secondLoadPercent},
    {"SecondRuntimeMinutes", &RuntimeCalibrationSetting::secondRuntimeMinutes},
};

// Half a calibration is none; a member of another type fails the record
// like any other value of the wrong type.
std::optional<RuntimeCalibrationSetting> asCalibration(const nlohmann::json& v, const char* key)
{
    // A calibration that is not an object throws, failing the whole settings record.
    if (!v.is_object()) {
        throw JsonTypeError{key};
    }
    RuntimeCalibrationSetting c;
    bool complete = true;
    for (const CalibrationMember& m : kCalibrationMembers) {
        if (const nlohmann::json* value = member(v, m.key)) {
            c.*m.ptr = asReal(*value, m.key);
        } else {
            // A missing member leaves the calibration absent rather than half filled; a present
            // member of the wrong type still throws from asReal.
            complete = false;
        }
    }
    return complete ? std::optional(c) : std::nullopt;
}
// Ties the table to fieldCount, so a row added or dropped without updating fieldCount stops the
// build.
static_assert(std::size(kFields) == AppSettings::fieldCount);

std::vector<actions::EventAction> asEventActions(const nlohmann::json& v, const char* key)
{
    // A decoding failure of the actions is logged and then fails the whole settings record like a
    // type error.
    auto decoded = actions::decodeEventActions(v);
    if (!decoded) {
        platform::log::warning("settings", decoded.error().logText());
        throw JsonTypeError{key};
    }
    return std::move(*decoded);
}

// The usual visitor helper: one type whose call operators are those of every lambda given.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

AppSettings::AppSettings() : AppSettings(brand::AppBrand::current()) {}

// The edition supplies the default language code.
AppSettings::AppSettings(brand::AppBrand brand) : language(brand.defaultLanguageCode()) {}

// Built on each call, so it follows an override set before.
std::filesystem::path AppSettings::settingsPath() { return AppPaths::dataDirectory() / "settings.json"; }

std::optional<AppSettings> AppSettings::decode(const nlohmann::json& object, brand::AppBrand brand)
{
    // A top-level value that is not an object gives no settings.
    if (!object.is_object()) {
        return std::nullopt;
    }
    // Starts from the edition's defaults so absent keys keep them.
    AppSettings s(brand);
    try {
        for (const Field& f : kFields) {
            const nlohmann::json* v = member(object, f.key);
            if (v == nullptr) {
                continue;  // the default (absent for the optional fields) stays
            }
            // The pointer's alternative selects the lambda; an optional member becomes present
            // whenever its key is present.
            std::visit(Overloaded{
                           [&](double AppSettings::*p) { s.*p = asReal(*v, f.key); },
                           [&](bool AppSettings::*p) { s.*p = asBool(*v, f.key); },
                           [&](int64_t AppSettings::*p) { s.*p = asInt(*v, f.key); },
                           [&](std::string AppSettings::*p) { s.*p = asString(*v, f.key); },
                           [&](std::optional<std::string> AppSettings::*p) { s.*p = asString(*v, f.key); },
                           [&](std::optional<int64_t> AppSettings::*p) { s.*p = asInt(*v, f.key); },
                           [&](std::optional<RuntimeCalibrationSetting> AppSettings::*p) {
                               s.*p = asCalibration(*v, f.key);
                           },
                           [&](std::vector<actions::EventAction> AppSettings::*p) {
                               s.*p = asEventActions(*v, f.key);
                           },
                       },
                       f.ptr);
        }
    } catch (const JsonTypeError&) {
        // One wrongly typed value discards every value already read.
        return std::nullopt;
    }
    return s;
}

nlohmann::ordered_json AppSettings::encode() const
{
    // ordered_json keeps keys in insertion order, so the file follows the kFields order.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const Field& f : kFields) {
        std::visit(Overloaded{
                       [&](auto AppSettings::*p) { out[f.key] = this->*p; },
                       [&](std::optional<std::string> AppSettings::*p) {
                           // An absent optional writes no key, so reading the file back leaves it
                           // absent.
                           if (this->*p) {
                               out[f.key] = *(this->*p);
                           }
                       },
                       [&](std::optional<int64_t> AppSettings::*p) {
                           if (this->*p) {
                               out[f.key] = *(this->*p);
                           }
                       },
                       [&](std::optional<RuntimeCalibrationSetting> AppSettings::*p) {
                           if (const auto& c = this->*p) {
                               nlohmann::ordered_json object = nlohmann::ordered_json::object();
                               for (const CalibrationMember& m : kCalibrationMembers) {
                                   // Written in kCalibrationMembers order, the same four members
                                   // asCalibration requires.
                                   object[m.key] = (*c).*m.ptr;
                               }
                               out[f.key] = std::move(object);
                           }
                       },
                       [&](std::vector<actions::EventAction> AppSettings::*p) {
                           // An empty list writes no key.
                           if (!(this->*p).empty()) {
                               out[f.key] = actions::encodeEventActions(this->*p);
                           }
                       },
                   },
                   f.ptr);
    }
    return out;
}

// Keeps only the settings from the outcome, dropping whatever else loadChecked reports.
AppSettings AppSettings::load(const std::filesystem::path& path) { return loadChecked(path).value; }

LoadOutcome<AppSettings> AppSettings::loadChecked(const std::filesystem::path& path)
{
    return loadJsonFile<AppSettings>(path, [](const nlohmann::json& j) { return decode(j); });
}

WriteResult AppSettings::save(const std::filesystem::path& path) const
{
    // Invalid UTF-8 in a text is replaced rather than failing the whole save.
    std::string text = encode().dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    // The dump above indents by two spaces and keeps non-ASCII as UTF-8 rather than escapes; the
    // file ends in a newline.
    text += '\n';
    // Whatever writeFileAtomically reports is returned as the result of the save.
    return writeFileAtomically(path, text);
}

}  // namespace orvane::store
