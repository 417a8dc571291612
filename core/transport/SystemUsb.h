#pragma once

#include "transport/KnownUpsDevices.h"

namespace orvane::transport {

// The computer's real USB access: hidapi for HID devices, libusb-1.0 loaded
// once per process from LibUsbNative::candidatePaths of the running
// executable's folder, and the system clock. Lives in the separate library
// orvane_usb_system, which only the application links: test programs cannot
// reach a real device.
UsbAccess systemUsbAccess();

// The process-wide libusb binding; null when loading failed (no retry).
const LibUsbNative* systemLibUsb();

}  // namespace orvane::transport
