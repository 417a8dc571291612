#pragma once

#include "store/AppSettings.h"
#include "transport/KnownUpsDevices.h"
#include "transport/UpsTransport.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace orvane::controller {

// What the controller needs from device discovery: the search, the identity
// of an HID connection (to remember it) and whether a connection's device
// is still attached.
class DeviceDiscovery {
public:
    virtual ~DeviceDiscovery() = default;

    // Blocks for the whole search; called on the controller's worker.
    virtual std::expected<transport::DeviceConnection, transport::TransportError> connectToKnownDevice(
        const std::optional<std::string>& preferredKind, std::optional<int64_t> preferredVendorId,
        std::optional<int64_t> preferredProductId) = 0;

    struct HidIdentity {
        int64_t vendorId = 0;
        int64_t productId = 0;
    };
    // The ids when `transport` is the HID report transport; none otherwise.
    virtual std::optional<HidIdentity> hidIdentity(const transport::UpsTransport& transport) = 0;

    // False when the device behind `transport` is no longer attached. A kind
    // of transport this discovery does not know counts as present.
    virtual bool isDevicePresent(const transport::UpsTransport& transport) = 0;

    // Follows the UPS source that `settings` choose (the USB bus, or a UPS
    // on a NUT server). True when that changes where the next search looks:
    // the controller then drops its connection and searches again. Called
    // on the controller's context, possibly while a search runs on the
    // worker. A discovery with one fixed source ignores it.
    virtual bool useSource(const store::AppSettings& /*settings*/) { return false; }
};

// Discovery over real (or simulated) USB access.
class UsbDeviceDiscovery final : public DeviceDiscovery {
public:
    // `access`'s members must outlive this object.
    explicit UsbDeviceDiscovery(transport::UsbAccess access) : access_(access) {}

    std::expected<transport::DeviceConnection, transport::TransportError> connectToKnownDevice(
        const std::optional<std::string>& preferredKind, std::optional<int64_t> preferredVendorId,
        std::optional<int64_t> preferredProductId) override;
    std::optional<HidIdentity> hidIdentity(const transport::UpsTransport& transport) override;
    bool isDevicePresent(const transport::UpsTransport& transport) override;

private:
    transport::UsbAccess access_;
};

}  // namespace orvane::controller
