#pragma once

#include "controller/ControllerClock.h"
#include "controller/ControllerContext.h"
#include "controller/DeviceDiscovery.h"
#include "controller/UpsPollController.h"
#include "controller/Worker.h"
#include "machine/MachineSetup.h"
#include "mail/EmailNotifier.h"

#include <filesystem>
#include <functional>
#include <memory>

namespace orvane::machine {

// One controller on its own serial context, with the clock, worker, device
// search and e-mail sender it runs on, for the life of the process.
//
// Construction creates the controller on its context; destruction destroys
// the controller on its context and stops the context in the same turn, so
// that an operation still suspended never resumes into a destroyed
// controller. `machine`, `secrets` and `nutSecrets` must outlive the host.
class MonitorHost {
public:
    // `deviceTakenElsewhere`: see ControllerEnvironment.
    MonitorHost(MachineSetup& machine, std::unique_ptr<controller::DeviceDiscovery> discovery,
                const std::filesystem::path& dataDirectory, mail::SecretStore* secrets,
                std::function<bool()> deviceTakenElsewhere = {}, mail::SecretStore* nutSecrets = nullptr);
    ~MonitorHost();
    MonitorHost(const MonitorHost&) = delete;
    MonitorHost& operator=(const MonitorHost&) = delete;

    // Call its members on its context only (see UpsPollController).
    controller::UpsPollController& controller() { return *monitor_; }
    controller::ControllerContext& context() { return context_; }
    controller::ControllerClock& clock() { return clock_; }
    const mail::EmailNotifier& notifier() const { return notifier_; }

private:
    // Declared so that they go in the right order: the worker's completions
    // are posted to a context that still exists.
    controller::SystemControllerClock clock_;
    controller::ControllerContext context_;
    std::unique_ptr<controller::DeviceDiscovery> discovery_;
    mail::EmailNotifier notifier_;
    // Last but one, so it is joined first: a job still running on it (a
    // device search, a power request) ends before what it uses goes.
    controller::ThreadWorker worker_;
    std::unique_ptr<controller::UpsPollController> monitor_;
};

}  // namespace orvane::machine
