#include "machine/MachineSetup.h"

#include "nut/UpsSource.h"
#include "platform/LoggedSystemPower.h"
#include "platform/SystemctlPower.h"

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
    if (auto opened = store::DataLogger::open(dataDirectory / "upsdata.db")) {
        setup.demoHistory = std::move(*opened);
    }
    setup.systemPower = std::make_unique<platform::LoggedSystemPower>(
        [history = setup.demoHistory.get()](platform::SystemPowerAction, const std::string& message) {
            if (history != nullptr) {
                (void)history->logEvent(store::EventCategory::autoShutdown, message, std::chrono::system_clock::now());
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
