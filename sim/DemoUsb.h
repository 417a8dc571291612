#pragma once

#include "sim/MegatecUps.h"
#include "sim/RealTimeScheduler.h"
#include "sim/SimHidBackend.h"
#include "transport/KnownUpsDevices.h"

namespace orvane::sim {

// A simulated computer for the application's demo mode: one UPS behind a
// simulated USB-to-serial bridge (0665:5161), running on real time, and no
// libusb. Hand access() to the controller in place of the system's USB;
// drive the UPS (utility power, load, faults, unplugging) from any thread.
class DemoUsb {
public:
    DemoUsb();

    transport::UsbAccess access() { return {&hid_, nullptr, &transport::systemTransportClock()}; }
    MegatecUps& ups() { return ups_; }
    SimHidBackend& hidBus() { return hid_; }

private:
    // Destroyed in reverse order: the scheduler's thread stops first, so no
    // pending delivery runs against a destroyed bus or UPS.
    MegatecUps ups_;
    SimHidBackend hid_;
    RealTimeScheduler scheduler_;
};

}  // namespace orvane::sim
