#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace orvane::service {

// The service's own settings, beside the monitor's in its data folder
// ("service.json", written by the administrator, only read here). Every key
// is optional; a missing or unreadable file gives the defaults.
struct ServiceSettings {
    // NUT's upsd that publishes the driver socket: asked how many clients
    // are still logged in before this machine shuts down.
    std::string upsdHost = "127.0.0.1";
    int upsdPort = 3493;
    // The UPS's name in upsd; empty: taken from the socket's name
    // ("orvane-upsd-<ups name>").
    std::string upsName;
    // How long the machines that follow the UPS get, after the forced
    // shutdown is raised, to log out before this machine shuts down.
    std::chrono::seconds forcedShutdownWait{15};
    // Without a new status for this long the driver socket reports stale
    // data.
    std::chrono::seconds staleAfter{15};

    // Who may use the control channel of the system service: the members
    // of `watchGroup` see the UPS, those of `adminGroup` may also change
    // settings and schedules, control the UPS and decide the shutdown. The
    // watching group is the one the package creates, named after it.
    std::string watchGroup;
    std::string adminGroup = "sudo";

    // Problems found while reading, one line each, for the log.
    std::string notes;

    static ServiceSettings load(const std::filesystem::path& path);
};

// The UPS name in `socket`'s file name, after "orvane-upsd-"; "ups" when the
// name does not have that form.
std::string upsNameFromSocket(const std::filesystem::path& socket);

}  // namespace orvane::service
