/*
 * Finds a UPS by building candidate transports in a fixed order and probing each with a status
 * inquiry until one answers with a status that parses. probeTransport is the shared step: it
 * leaves a successful transport connected and disconnects a failed one, so a returned
 * DeviceConnection already holds an open link. The label helpers format the name shown for each
 * kind of match.
 */
#include "transport/KnownUpsDevices.h"

#include "protocol/MegatecCommands.h"
#include "transport/CypressUsbHidTransport.h"
#include "transport/IndexedStringUsbTransport.h"
#include "transport/UsbIds.h"

namespace orvane::transport {

const std::array<KnownUpsDevices::Entry, 1>& KnownUpsDevices::all()
{
    // Built on the first call; a function-local static makes that initialization thread-safe.
    static const std::array<Entry, 1> table{{
        {CypressUsbHidTransport::cypressVendorId, CypressUsbHidTransport::cypressProductId, "Cypress USB-to-Serial"},
    }};
    return table;
}

std::string hidDeviceLabel(int64_t vendorId, int64_t productId)
{
    return "USB HID (" + vidPidText(vendorId, productId) + ")";
}

std::string stringDescriptorDeviceLabel(int64_t vendorId, int64_t productId)
{
    return "USB String Descriptor (" + vidPidText(vendorId, productId) + ")";
}

std::string knownDeviceLabel(const KnownUpsDevices::Entry& entry)
{
    return entry.displayName + " (" + vidPidText(entry.vendorId, entry.productId) + ")";
}

std::expected<void, TransportError> probeTransport(UpsTransport& transport)
{
    auto connected = transport.connect();
    if (!connected) {
        transport.disconnect();
        return std::unexpected(connected.error());
    }
    // A reply that does not parse as a status also counts as a failure, so a device answering with
    // unrelated text is rejected.
    auto reply = transport.sendCommand(protocol::MegatecCommands::statusInquiry(), std::nullopt);
    if (!reply) {
        transport.disconnect();
        return std::unexpected(reply.error());
    }
    auto status = protocol::UpsStatus::parse(*reply);
    if (!status) {
        transport.disconnect();
        return std::unexpected(status.error());
    }
    return {};
}

std::expected<DeviceConnection, TransportError> connectToKnownDevice(const UsbAccess& access,
                                                                     const std::optional<std::string>& preferredKind,
                                                                     std::optional<int64_t> preferredVendorId,
                                                                     std::optional<int64_t> preferredProductId)
{
    std::optional<TransportError> kept;

    // An empty preferredKind compares unequal to "hid", so with no remembered choice this step is
    // skipped.
    if (preferredKind == "hid" && preferredVendorId && preferredProductId) {
        auto transport = std::make_shared<CypressUsbHidTransport>(*access.hid, *access.clock, *preferredVendorId,
                                                                  *preferredProductId);
        auto probed = probeTransport(*transport);
        if (probed) {
            return DeviceConnection{transport, hidDeviceLabel(*preferredVendorId, *preferredProductId)};
        }
        kept = probed.error();
    }

    {
        constexpr int64_t vendorId = IndexedStringUsbTransport::secondUpsVendorId;
        constexpr int64_t productId = IndexedStringUsbTransport::secondUpsProductId;
        auto transport =
            std::make_shared<IndexedStringUsbTransport>(access.libusb, *access.clock, vendorId, productId);
        auto probed = probeTransport(*transport);
        if (probed) {
            return DeviceConnection{transport, stringDescriptorDeviceLabel(vendorId, productId)};
        }
        // The remembered probe's error takes precedence; otherwise this probe's error is stored.
        if (!kept) {
            kept = probed.error();
        }
    }

    for (const auto& entry : KnownUpsDevices::all()) {
        auto transport =
            std::make_shared<CypressUsbHidTransport>(*access.hid, *access.clock, entry.vendorId, entry.productId);
        // Errors from the table probes and from auto-detection are dropped; only kept is reported.
        if (probeTransport(*transport)) {
            return DeviceConnection{transport, knownDeviceLabel(entry)};
        }
    }

    auto detected = CypressUsbHidTransport::autoDetect(*access.hid, *access.clock);
    if (detected) {
        return DeviceConnection{detected->first, detected->second};
    }
    // kept is always set here, because the string-descriptor block either returned or stored its
    // error.
    return std::unexpected(*kept);
}

}  // namespace orvane::transport
