#pragma once

#include "transport/HidBackend.h"

namespace orvane::transport {

// The production HID backend: hidapi (hidraw on Linux). Each open device
// gets its own reader thread that delivers input reports in order until
// stopInputReports or the device goes away. Part of orvane_usb_system.
class HidApiBackend final : public HidBackend {
public:
    HidApiBackend();
    std::vector<HidDeviceInfo> enumerate() override;
    std::expected<std::unique_ptr<HidDevice>, int32_t> open(const HidDeviceInfo& device) override;
};

}  // namespace orvane::transport
