#pragma once

#include "transport/HidBackend.h"
#include "transport/LibUsbNative.h"
#include "transport/TransportClock.h"
#include "transport/UpsTransport.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvane::transport {

// Everything a transport needs to reach USB devices. The production values
// come from SystemUsb.h; tests and the demo build one around the simulator.
struct UsbAccess {
    HidBackend* hid = nullptr;              // never null
    const LibUsbNative* libusb = nullptr;   // null: libusb-1.0 is not available
    TransportClock* clock = nullptr;        // never null
};

// UPS devices known to speak MegaTec over HID reports.
namespace KnownUpsDevices {

struct Entry {
    int64_t vendorId = 0;
    int64_t productId = 0;
    std::string displayName;
    bool operator==(const Entry&) const = default;
};

const std::array<Entry, 1>& all();

}  // namespace KnownUpsDevices

// A connected transport that has just answered a status inquiry, and the
// label the interface shows for it.
struct DeviceConnection {
    std::shared_ptr<UpsTransport> transport;
    std::string label;
};

// "USB HID (VID_0665&PID_5161)" and its siblings: four upper-case hex digits.
std::string hidDeviceLabel(int64_t vendorId, int64_t productId);
std::string stringDescriptorDeviceLabel(int64_t vendorId, int64_t productId);
std::string knownDeviceLabel(const KnownUpsDevices::Entry& entry);

// One probe: connect, send the status inquiry, parse it. On failure the
// transport is disconnected and the error returned.
std::expected<void, TransportError> probeTransport(UpsTransport& transport);

// Finds the UPS: the remembered HID device (only for kind exactly "hid" with
// both ids), then the string-descriptor UPS, then the known-device table,
// then every attached HID device. The first candidate that answers with a
// parsable status wins. When none does, the error is the remembered probe's
// if it ran, else the string-descriptor probe's.
//
// Blocks for the whole search (seconds per silent candidate); run it off the
// controller's context.
std::expected<DeviceConnection, TransportError> connectToKnownDevice(const UsbAccess& access,
                                                                     const std::optional<std::string>& preferredKind,
                                                                     std::optional<int64_t> preferredVendorId,
                                                                     std::optional<int64_t> preferredProductId);

}  // namespace orvane::transport
