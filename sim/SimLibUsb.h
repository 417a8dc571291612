#pragma once

#include "sim/MegatecUps.h"
#include "sim/SimLibUsbHooks.h"
#include "transport/TransportClock.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvane::sim {

// Faults of the simulated libusb itself.
struct SimLibUsbFaults {
    int initResult = 0;           // libusb_init's result (0: works)
    int deviceListResult = 0;     // negative: libusb_get_device_list fails
    bool descriptorFails = false; // every device descriptor read fails
    bool openFails = false;       // open finds nothing (held elsewhere, no permission)
};

// The string-descriptor face: a USB bus answering GET_DESCRIPTOR string
// requests for the attached UPS units, reached through the simulated
// libusb-1.0 shared library (built as orvane_sim_libusb). Tests load that
// library with LibUsbNative::load — the real dlopen path — and then
// install() this bus into it. Transfers take simulated time on the clock.
// The clock and UPS models must outlive the bus; uninstall before the bus
// is destroyed (the destructor does it).
class SimLibUsb {
public:
    explicit SimLibUsb(transport::TransportClock& clock);
    ~SimLibUsb();

    // Where the build put the simulated library, and a variant of it that
    // lacks libusb_get_device_descriptor.
    static std::string libraryPath();
    static std::string incompleteLibraryPath();

    // Makes the library at `path` (already loaded, or loadable) forward to
    // this bus. False when it cannot be opened.
    bool install(const std::string& path);
    void uninstall();

    void attachUps(MegatecUps& ups, int64_t vendorId = 0x0001, int64_t productId = 0x0000);
    void attachSilentDevice(int64_t vendorId, int64_t productId);

    void setFaults(SimLibUsbFaults faults);
    // Time one answered transfer takes.
    void setTransferDuration(transport::TransportDuration duration);
    // The UPS is unplugged halfway through the next transfer, which fails
    // with libusb's no-device error.
    void unplugDuringNextTransfer();

    // Observations for tests.
    struct Transfer {
        int device;
        uint8_t requestType;
        uint8_t request;
        uint16_t value;
        uint16_t index;
        uint16_t length;
        unsigned int timeoutMs;
        transport::TransportTime at;
    };
    std::vector<Transfer> transfers();
    int openCount();
    int closeCount();
    int initCount();
    int exitCount();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    void* libraryHandle_ = nullptr;
};

}  // namespace orvane::sim
