#pragma once

#include "controller/DeviceDiscovery.h"
#include "nut/NutClient.h"
#include "store/AppSettings.h"

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// Where the monitor takes its UPS from: the USB bus, or a UPS that a NUT
// server shares, as the settings choose, or for one session as the command
// line says.
namespace orvane::nut {

// What is wrong with the NUT server fields of the settings.
enum class NutServerFieldProblem { hostMissing, hostInvalid, upsMissing, upsInvalid, portInvalid };

// The user-facing text (a key of the translation table).
const char* describe(NutServerFieldProblem problem);

// The server address the fields name. A host is a name of letters, digits,
// hyphens and dots, or an IPv4 or IPv6 address (IPv6 without brackets); a
// UPS name is letters, digits, "_", "-" and "." as NUT's ups.conf has them.
std::expected<NutServerAddress, NutServerFieldProblem> nutServerFromFields(std::string_view ups, std::string_view host,
                                                                           int64_t port);

// The connection the settings choose: none for the USB bus, the problem
// when they choose a NUT server whose fields are not valid.
std::expected<std::optional<NutClientOptions>, NutServerFieldProblem> nutSourceOf(const store::AppSettings& settings);

// The controller's discovery, switching between the USB bus and a NUT
// server as the settings say (`useSource`); `overrideForSession` pins one
// server whatever the settings say.
//
// Threads: `useSource` and `overrideForSession` on the controller's
// context, the search on its worker; the source in use is guarded.
class UpsSourceDiscovery final : public controller::DeviceDiscovery {
public:
    explicit UpsSourceDiscovery(std::unique_ptr<controller::DeviceDiscovery> usb);

    void overrideForSession(NutClientOptions server);

    std::expected<transport::DeviceConnection, transport::TransportError> connectToKnownDevice(
        const std::optional<std::string>& preferredKind, std::optional<int64_t> preferredVendorId,
        std::optional<int64_t> preferredProductId) override;
    std::optional<HidIdentity> hidIdentity(const transport::UpsTransport& transport) override;
    bool isDevicePresent(const transport::UpsTransport& transport) override;
    // Settings that choose a NUT server with invalid fields keep the source
    // in use (the settings page refuses such fields before they are saved).
    bool useSource(const store::AppSettings& settings) override;

private:
    std::unique_ptr<controller::DeviceDiscovery> usb_;
    std::mutex mutex_;
    bool overridden_ = false;
    // None: the USB bus.
    std::optional<NutClientOptions> server_;
};

}  // namespace orvane::nut
