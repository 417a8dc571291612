/*
 * Implements discovery over the USB access it holds. The search is handed to the transport layer.
 * Identity and presence are answered by testing which concrete transport class the connection
 * uses. Only the HID report transport and the indexed-string transport are recognised.
 */
#include "controller/DeviceDiscovery.h"

#include "transport/CypressUsbHidTransport.h"
#include "transport/IndexedStringUsbTransport.h"

namespace orvane::controller {

std::expected<transport::DeviceConnection, transport::TransportError> UsbDeviceDiscovery::connectToKnownDevice(
    const std::optional<std::string>& preferredKind, std::optional<int64_t> preferredVendorId,
    std::optional<int64_t> preferredProductId)
{
    return transport::connectToKnownDevice(access_, preferredKind, preferredVendorId, preferredProductId);
}

std::optional<DeviceDiscovery::HidIdentity> UsbDeviceDiscovery::hidIdentity(const transport::UpsTransport& transport)
{
    if (const auto* hid = dynamic_cast<const transport::CypressUsbHidTransport*>(&transport)) {
        return HidIdentity{hid->vendorId(), hid->productId()};
    }
    return std::nullopt;
}

bool UsbDeviceDiscovery::isDevicePresent(const transport::UpsTransport& transport)
{
    if (const auto* hid = dynamic_cast<const transport::CypressUsbHidTransport*>(&transport)) {
        // Presence is a fresh lookup by the same vendor and product ids through that transport's
        // own USB layer. access_.hid is dereferenced here, so it must be set whenever an HID
        // transport is checked.
        return transport::CypressUsbHidTransport::isDevicePresent(*access_.hid, hid->vendorId(), hid->productId());
    }
    if (const auto* strings = dynamic_cast<const transport::IndexedStringUsbTransport*>(&transport)) {
        // The indexed-string transport is looked up through libusb instead of the HID access.
        return transport::IndexedStringUsbTransport::isDevicePresent(access_.libusb, strings->vendorId(),
                                                                     strings->productId());
    }
    // Any other transport class has nothing to probe here, so it is reported present.
    return true;
}

}  // namespace orvane::controller
