#pragma once

#include "sim/MegatecUps.h"
#include "sim/VirtualClock.h"
#include "transport/HidBackend.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace orvane::sim {

// How the HID face sends a reply: 8-byte input reports, zero-padded.
struct SimHidDeliveryFaults {
    transport::TransportDuration replyLatency = std::chrono::milliseconds(40);  // command → first report
    transport::TransportDuration reportInterval = std::chrono::milliseconds(8);  // between reports
    // After this many reports, pause this long (a reply split across a gap).
    int pauseAfterReports = 0;
    transport::TransportDuration pause{};
    // Extra zero-filled reports sent after the reply without pause.
    int extraReports = 0;
    // Status returned by open (0: opens). Negated errno, as the real backend.
    int32_t openStatus = 0;
    // Status returned by every output-report write (0: accepted).
    int32_t writeStatus = 0;
};

// A simulated HID bus: MegaTec UPS units behind USB-to-serial bridges and
// other HID devices that never answer. Output reports must be whole 8-byte
// reports (a shorter or longer one fails with -22, EINVAL); commands are
// collected from them, zero bytes left out, up to the carriage return; the reply arrives as input reports
// scheduled on the Scheduler. The Scheduler and the UPS models must outlive
// the backend and every device it opened.
class SimHidBackend final : public transport::HidBackend {
public:
    explicit SimHidBackend(Scheduler& scheduler);
    ~SimHidBackend() override;

    // Attaches a device; the bus lists devices in attach order.
    void attachUps(MegatecUps& ups, int64_t vendorId = 0x0665, int64_t productId = 0x5161);
    void attachSilentDevice(int64_t vendorId, int64_t productId);

    void setDeliveryFaults(SimHidDeliveryFaults faults);

    std::vector<transport::HidDeviceInfo> enumerate() override;
    std::expected<std::unique_ptr<transport::HidDevice>, int32_t> open(const transport::HidDeviceInfo& device) override;

    // Observations for tests.
    int openCount();
    int openDeviceCount();  // opened and not yet closed
    std::vector<std::vector<uint8_t>> writtenReports();

    struct Shared;  // state shared with the open devices

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace orvane::sim
