#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace orvane::transport {

// One attached HID device as enumeration sees it. An id the backend cannot
// read is -1.
struct HidDeviceInfo {
    int64_t vendorId = -1;
    int64_t productId = -1;
    std::string path;  // backend-specific; identifies the device for open

    bool operator==(const HidDeviceInfo&) const = default;
};

// Receives one input report's bytes. Called on a thread of the backend's
// choosing, one report at a time, in the order the device sent them.
using HidInputReportHandler = std::function<void(std::span<const uint8_t> report)>;

// An open HID device. Destroying it stops input delivery (if running) and
// closes the device. Used by one transport, from one thread at a time.
class HidDevice {
public:
    virtual ~HidDevice() = default;

    // Writes `data` as an output report with report id 0 (the id is not part
    // of `data`). 0 on success, otherwise the backend's status code.
    virtual int32_t writeOutputReport(std::span<const uint8_t> data) = 0;
    // Starts delivering every input report to `handler`.
    virtual void startInputReports(HidInputReportHandler handler) = 0;
    // Stops delivery. When it returns, the handler is not running and will
    // not be called again. Safe when not started.
    virtual void stopInputReports() = 0;
};

// Access to the computer's HID devices. The production backend (hidapi) is
// only reachable through the separate system library; tests and the demo
// inject a simulated one.
class HidBackend {
public:
    virtual ~HidBackend() = default;

    // Every attached HID device, nothing filtered or merged. Never fails: a
    // bus that cannot be read is an empty list.
    virtual std::vector<HidDeviceInfo> enumerate() = 0;
    // Opens the device without seizing it. Failure: a non-zero status code
    // (on Linux the negated errno: -13 no permission, -16 busy, -19 gone).
    virtual std::expected<std::unique_ptr<HidDevice>, int32_t> open(const HidDeviceInfo& device) = 0;
};

}  // namespace orvane::transport
