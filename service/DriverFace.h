#pragma once

#include "controller/CancelToken.h"
#include "controller/ControllerClock.h"
#include "controller/MonitorSnapshot.h"
#include "controller/UpsPollController.h"
#include "nut/NutDriverServer.h"
#include "nut/NutVariables.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace orvane::service {

// The snapshot in NUT's terms. `forcedShutdown`: this service has told the
// machines that follow the UPS to shut down.
nut::UpsFacts upsFacts(const controller::MonitorSnapshot& snapshot, bool forcedShutdown);

// upsd's instant commands carried out by the controller's device-control
// operations: the quick (10 s), deep (until the battery is low) and timed
// (the parameter's minutes, 1 to 99) battery tests, the test stop, the
// beeper toggle, the output switched off with return, and its
// cancellation. Handled when the command went out to the UPS (and, for the
// beeper, a poll showed the change); failed otherwise; unknown for other
// names; invalid for a bad parameter. Runs on the controller's context.
nut::NutDriverServer::CommandRunner instantCommands(controller::UpsPollController& controller);

// Keeps the driver socket's state in step with the monitor: every snapshot
// becomes NUT's variables (only what changed goes out), the data is stale
// while there is no connection or no status came for `staleAfter`, and the
// forced shutdown is carried in ups.status.
//
// Threads: on the controller's context only, like the server.
class DriverFace {
public:
    DriverFace(std::shared_ptr<nut::NutDriverServer> server, controller::ControllerClock& clock,
               controller::Duration staleAfter, asio::any_io_executor executor);
    ~DriverFace();
    DriverFace(const DriverFace&) = delete;
    DriverFace& operator=(const DriverFace&) = delete;

    void snapshotPublished(const controller::MonitorSnapshot& snapshot);
    void connectionChanged(protocol::UpsConnectionState state);
    void setForcedShutdown(bool raised);
    bool forcedShutdown() const { return forcedShutdown_; }
    // Someone (upsd) is connected to the socket.
    bool followed() const { return server_->clientCount() > 0; }

private:
    void publish();
    void restartStaleWatch();

    std::shared_ptr<nut::NutDriverServer> server_;
    controller::ControllerClock& clock_;
    controller::Duration staleAfter_;
    asio::any_io_executor executor_;
    std::optional<controller::MonitorSnapshot> latest_;
    bool fresh_ = false;
    bool forcedShutdown_ = false;
    controller::CancelToken staleWatch_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace orvane::service
