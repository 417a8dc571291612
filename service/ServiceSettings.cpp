/*
 * Reads the service's settings file key by key into a ServiceSettings that starts out holding the
 * defaults, and takes the UPS name from the driver socket's file name. Problems never fail the
 * load. Each one adds a line to notes, and either the affected key or the whole file falls back to
 * its default.
 */
#include "service/ServiceSettings.h"

#include "brand/BuildInfo.h"
#include "store/JsonDecode.h"

namespace orvane::service {

ServiceSettings ServiceSettings::load(const std::filesystem::path& path)
{
    using namespace store::jsondecode;
    ServiceSettings settings;
    settings.watchGroup = std::string(brand::buildInfo().programName);
    auto json = readJsonFile(path);
    // Only the damaged failure adds a note; any other read failure gives the defaults without one.
    if (!json) {
        if (json.error() == JsonReadFailure::damaged) {
            settings.notes = path.string() + " is not readable JSON; the defaults apply";
        }
        return settings;
    }
    if (!json->is_object()) {
        settings.notes = path.string() + " is not a JSON object; the defaults apply";
        return settings;
    }
    // Accepts 0 to `most` seconds. A value outside that range, say 4000 against 3600, keeps the
    // default and adds a note.
    auto seconds = [&](const char* key, std::chrono::seconds& into, int64_t most) {
        if (const auto* v = member(*json, key)) {
            const int64_t n = asInt(*v, key);
            if (n < 0 || n > most) {
                settings.notes += std::string(key) + " is out of range; ";
                return;
            }
            into = std::chrono::seconds(n);
        }
    };
    try {
        if (const auto* v = member(*json, "upsdHost")) {
            settings.upsdHost = asString(*v, "upsdHost");
        }
        if (const auto* v = member(*json, "upsdPort")) {
            const int64_t port = asInt(*v, "upsdPort");
            if (port > 0 && port < 65536) {
                settings.upsdPort = static_cast<int>(port);
            } else {
                settings.notes += "upsdPort is out of range; ";
            }
        }
        if (const auto* v = member(*json, "upsName")) {
            settings.upsName = asString(*v, "upsName");
        }
        if (const auto* v = member(*json, "watchGroup")) {
            settings.watchGroup = asString(*v, "watchGroup");
        }
        if (const auto* v = member(*json, "adminGroup")) {
            settings.adminGroup = asString(*v, "adminGroup");
        }
        seconds("forcedShutdownWaitSeconds", settings.forcedShutdownWait, 3600);
        seconds("staleAfterSeconds", settings.staleAfter, 3600);
        // This runs after the range check, so a file value from 0 to 4 becomes 5 seconds.
        if (settings.staleAfter.count() < 5) {
            settings.staleAfter = std::chrono::seconds(5);
        }
    } catch (const JsonTypeError& error) {
        settings = ServiceSettings{};
        settings.watchGroup = std::string(brand::buildInfo().programName);
        settings.notes = path.string() + ": " + error.key + " has the wrong type; the defaults apply";
    }
    return settings;
}

std::string upsNameFromSocket(const std::filesystem::path& socket)
{
    constexpr std::string_view prefix = "orvane-upsd-";
    const std::string name = socket.filename().string();
    // The name must be longer than the prefix: "orvane-upsd-rack1" gives "rack1", while
    // "orvane-upsd-" alone, or any other name, gives "ups".
    if (name.size() > prefix.size() && name.starts_with(prefix)) {
        return name.substr(prefix.size());
    }
    return "ups";
}

}  // namespace orvane::service
