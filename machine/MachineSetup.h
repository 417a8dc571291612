#pragma once

#include "controller/DeviceDiscovery.h"
#include "nut/NutClient.h"
#include "platform/SystemPower.h"
#include "sim/DemoUsb.h"
#include "transport/SystemUsb.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace orvane::machine {

// What reaches the machine itself: the USB bus and the power requests. The
// demo swaps each for a stand-in.
struct MachineSetup {
    // The demo's simulated bus and UPS; null in production.
    std::unique_ptr<sim::DemoUsb> demoUsb;
    transport::UsbAccess access;
    std::unique_ptr<platform::SystemPower> systemPower;
};

// The real USB bus, and systemctl for shutdown and hibernation.
MachineSetup productionSetup();

// The simulator's bus; a shutdown or hibernation is only written to the
// history in `dataDirectory` and to standard output ("power: <text>"),
// never requested.
MachineSetup demoSetup(const std::filesystem::path& dataDirectory);

// The search for the UPS: the one a NUT server shares when `nutServer` is
// given, otherwise where the settings say (the USB bus of `machine`, or a
// NUT server), following each change of them.
std::unique_ptr<controller::DeviceDiscovery> makeDiscovery(MachineSetup& machine,
                                                           const std::optional<nut::NutServerAddress>& nutServer);

}  // namespace orvane::machine
