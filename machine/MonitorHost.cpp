/*
 * Owns the monitoring controller and everything it runs on, and builds and tears it down on its
 * serial context.
 */
#include "machine/MonitorHost.h"

#include "l10n/Loc.h"
#include "mail/SmtpMailSender.h"
#include "platform/ProcessProtection.h"

#include <asio/io_context.hpp>

namespace orvane::machine {

MonitorHost::MonitorHost(MachineSetup& machine, std::unique_ptr<controller::DeviceDiscovery> discovery,
                         const std::filesystem::path& dataDirectory, mail::SecretStore* secrets,
                         std::function<bool()> deviceTakenElsewhere, mail::SecretStore* nutSecrets)
    : discovery_(std::move(discovery)), notifier_(std::make_shared<mail::SmtpMailSender>())
{
    // The environment points at the host's clock, worker, discovery and notifier. These outlive
    // the controller, because the destructor resets monitor_ before any member goes.
    context_.runAndWait([&] {
        controller::ControllerEnvironment environment;
        environment.executor = context_.executor();
        environment.clock = &clock_;
        environment.worker = &worker_;
        environment.discovery = discovery_.get();
        environment.dataDirectory = dataDirectory;
        environment.loc = &l10n::Loc::shared();
        environment.notifier = &notifier_;
        environment.systemPower = machine.systemPower.get();
        environment.secretStore = secrets;
        environment.passwordHeld = [] { platform::keepOutOfCoreDumps(); };
        environment.deviceTakenElsewhere = std::move(deviceTakenElsewhere);
        environment.nutSecretStore = nutSecrets;
        monitor_ = std::make_unique<controller::UpsPollController>(std::move(environment));
    });
}

MonitorHost::~MonitorHost()
{
    context_.runAndWait([&] {
        monitor_.reset();
        asio::any_io_executor executor = context_.executor();
        // Only an io_context behind the executor can be stopped this way. With any other kind of
        // executor, target is null and the context is not stopped here.
        if (auto* ioExecutor = executor.target<asio::io_context::executor_type>()) {
            ioExecutor->context().stop();
        }
    });
}

}  // namespace orvane::machine
