#include "machine/MachineSetup.h"

#include "nut/UpsSource.h"
#include "platform/LoggedSystemPower.h"
#include "platform/SystemctlPower.h"
#include "store/DataLogger.h"

#include <chrono>
#include <cstdio>

namespace orvane::machine {

MachineSetup productionSetup()
{
    MachineSetup setup;
    setup.access = transport::systemUsbAccess();
    setup.systemPower = platform::makeSystemctlPower();
    return setup;
}

MachineSetup demoSetup(const std::filesystem::path& dataDirectory)
{
    MachineSetup setup;
    setup.demoUsb = std::make_unique<sim::DemoUsb>();
    setup.access = setup.demoUsb->access();
    // The history is opened for the moment of a request only: it is rare,
    // and a connection kept open for it would cost every simulated run its
    // page cache and upkeep thread beside the monitor's own.
    setup.systemPower = std::make_unique<platform::LoggedSystemPower>(
        [database = dataDirectory / "upsdata.db"](platform::SystemPowerAction, const std::string& message) {
            if (auto history = store::DataLogger::open(database, {.upkeepInBackground = false})) {
                (void)(*history)->logEvent(store::EventCategory::autoShutdown, message,
                                           std::chrono::system_clock::now());
            }
            std::printf("power: %s\n", message.c_str());
            std::fflush(stdout);
        });
    return setup;
}

std::unique_ptr<controller::DeviceDiscovery> makeDiscovery(MachineSetup& machine,
                                                           const std::optional<nut::NutServerAddress>& nutServer)
{
    // The settings choose the USB bus or a NUT server; --nut-server holds
    // for this session whatever they say, and is never saved.
    auto discovery =
        std::make_unique<nut::UpsSourceDiscovery>(std::make_unique<controller::UsbDeviceDiscovery>(machine.access));
    if (nutServer) {
        nut::NutClientOptions server;
        server.server = *nutServer;
        discovery->overrideForSession(std::move(server));
    }
    return discovery;
}

}  // namespace orvane::machine
