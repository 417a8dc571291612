// The headless monitoring service: the monitor the desktop application runs,
// without a desktop. It finds and polls the UPS, keeps the history, sends
// the e-mails, runs the schedules and shuts the computer down on its own;
// NUT's upsd publishes the UPS through the driver socket it serves, so that
// other machines follow it with NUT's upsmon.
//
// `--simulate` runs against the built-in UPS simulator: SIGUSR1 pulls the
// simulated mains plug (and puts it back), and a shutdown is only recorded
// in the history and on standard output. SIGTERM and SIGINT stop it; SIGHUP
// reads the settings and schedules files again.

#include "brand/AppBrand.h"
#include "channel/ChannelPaths.h"
#include "channel/PeerAccess.h"
#include "controller/UpsPollController.h"
#include "machine/MachineSetup.h"
#include "machine/MonitorHost.h"
#include "mail/FileSecretStore.h"
#include "nut/NutDriverServer.h"
#include "platform/AppVersion.h"
#include "platform/Log.h"
#include "platform/ServicePresence.h"
#include "platform/SingleInstance.h"
#include "service/DriverFace.h"
#include "service/ServiceChannel.h"
#include "service/ServiceOptions.h"
#include "service/ServiceSettings.h"
#include "service/SharedHistory.h"
#include "service/SystemdNotify.h"
#include "service/UnattendedShutdown.h"
#include "service/UpsdLogins.h"
#include "store/AtomicFile.h"
#include "store/DataLogger.h"

#include <malloc.h>
#include <sqlite3.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace {

using namespace orvane;

// What the service adds to the monitor; made, used and destroyed on the
// controller's context.
struct ServiceParts {
    std::shared_ptr<nut::NutDriverServer> server;
    std::unique_ptr<service::DriverFace> face;
    std::unique_ptr<service::UnattendedShutdown> shutdown;
    std::unique_ptr<service::ServiceChannel> channel;
};

// The control channel of the desktop applications. Root's service is the
// system's: its socket is open to a group, its rights go by group. Any
// other user's serves that user alone. Without it the service still
// protects the machine; only the desktop cannot watch it.
std::unique_ptr<service::ServiceChannel> openChannel(machine::MonitorHost& host, const service::ServiceOptions& options,
                                                     const service::ServiceSettings& settings)
{
    // The simulator's UPS is nobody's but the user's who started it.
    const bool system = ::geteuid() == 0 && !options.simulate;
    service::ServiceChannel::Place place;
    place.path = options.controlSocket ? *options.controlSocket
                 : system              ? channel::systemSocketPath()
                                       : channel::userSocketPath();
    if (place.path.empty()) {
        platform::log::warning("channel", "no XDG_RUNTIME_DIR: the desktop application cannot reach this service");
        return nullptr;
    }
    channel::AccessRule rule;
    rule.serviceUid = ::geteuid();
    rule.perUser = !system;
    if (system) {
        rule.watchGroup = channel::groupNamed(settings.watchGroup);
        rule.adminGroup = channel::groupNamed(settings.adminGroup);
        if (!rule.watchGroup) {
            platform::log::warning("channel", "no group " + settings.watchGroup + ": only root may watch the UPS");
        }
        place.group = rule.watchGroup;
    } else {
        place.mode = 0600;
    }
    auto opened = service::ServiceChannel::open(
        host.controller(), host.clock(), &host.notifier(), place,
        [rule](const channel::PeerCredentials& peer) { return rule.rightsOf(peer); });
    if (!opened) {
        platform::log::error("channel", "cannot serve " + place.path.string() + ": " + opened.error().message());
        return nullptr;
    }
    platform::log::info("channel", "control channel at " + place.path.string());
    return std::move(*opened);
}

// Creates the driver socket (when asked for) and the unattended shutdown,
// and connects them to the controller. On the context.
bool assemble(ServiceParts& parts, machine::MonitorHost& host, const service::ServiceOptions& options,
              const service::ServiceSettings& settings)
{
    controller::UpsPollController& monitor = host.controller();
    const asio::any_io_executor executor = host.context().executor();
    if (options.nutSocket) {
        auto listening = nut::NutDriverServer::listen(executor, *options.nutSocket, service::instantCommands(monitor),
                                                      [](const std::string& line) { platform::log::info("nut", line); });
        if (!listening) {
            platform::log::error("nut", "cannot serve the driver socket " + options.nutSocket->string() + ": " +
                                            listening.error().message());
            return false;
        }
        parts.server = *listening;
        parts.face = std::make_unique<service::DriverFace>(parts.server, host.clock(), settings.staleAfter, executor);
        platform::log::info("nut", "driver socket at " + options.nutSocket->string());
    }
    const std::string upsName = !settings.upsName.empty() ? settings.upsName
                                : options.nutSocket     ? service::upsNameFromSocket(*options.nutSocket)
                                                        : std::string("ups");
    service::UnattendedShutdown::Steps steps;
    service::DriverFace* face = parts.face.get();
    steps.forcedShutdown = [face](bool raised) {
        if (face != nullptr) {
            face->setForcedShutdown(raised);
        }
    };
    steps.followed = [face] { return face != nullptr && face->followed(); };
    steps.loggedIn = [executor, settings, upsName] {
        return service::upsdLoginCount(executor, settings.upsdHost, settings.upsdPort, upsName,
                                       std::chrono::seconds(2));
    };
    steps.record = [&monitor](const std::string& text) {
        monitor.recordEvent(store::EventCategory::autoShutdown, text);
    };
    parts.shutdown = std::make_unique<service::UnattendedShutdown>(executor, host.clock(), settings.forcedShutdownWait,
                                                                   std::move(steps));
    parts.channel = openChannel(host, options, settings);

    service::UnattendedShutdown* shutdown = parts.shutdown.get();
    service::ServiceChannel* desk = parts.channel.get();
    if (desk != nullptr) {
        desk->setDecided([shutdown](bool proceed) { shutdown->decided(proceed); });
    }
    monitor.setShutdownRequestFinished([shutdown](bool accepted) { shutdown->requestFinished(accepted); });
    monitor.setStatusUpdated([face, desk, shutdown](const controller::MonitorSnapshot& snapshot) {
        shutdown->snapshotSeen(snapshot);
        if (face != nullptr) {
            face->snapshotPublished(snapshot);
        }
        if (desk != nullptr) {
            desk->snapshotPublished(snapshot);
        }
    });
    // The label is reported again with every poll; the log gets its changes.
    // The label and the cleared message are reported again with every poll:
    // the log and the channel get their changes only.
    monitor.setConnectionStateChanged(
        [face, desk, last = std::optional<std::pair<protocol::UpsConnectionState, std::string>>()](
            protocol::UpsConnectionState state, const std::string& label) mutable {
            if (!last || last->second != label) {
                platform::log::info("ups", label);
            }
            if (desk != nullptr && (!last || last->first != state || last->second != label)) {
                desk->connectionChanged(state, label);
            }
            last.emplace(state, label);
            if (face != nullptr) {
                face->connectionChanged(state);
            }
        });
    monitor.setAutoShutdownTriggered(
        [shutdown, desk](const std::string& reason, bool hibernate, int64_t graceSeconds,
                         controller::UpsPollController::ShutdownDecision decision) {
            platform::log::warning("shutdown", reason);
            if (desk != nullptr) {
                decision = desk->warn(reason, hibernate, graceSeconds, std::move(decision));
            }
            shutdown->triggered(graceSeconds, std::move(decision));
        });
    monitor.setAutoShutdownWithdrawn([shutdown, desk] {
        shutdown->withdrawn();
        if (desk != nullptr) {
            desk->withdrawn();
        }
    });
    monitor.setMessageChanged([desk, last = std::optional<std::string>()](const std::string& text) mutable {
        if (last == text) {
            return;
        }
        last = text;
        if (!text.empty()) {
            platform::log::info("monitor", text);
        }
        if (desk != nullptr) {
            desk->messageChanged(text);
        }
    });
    monitor.setUpsInfoUpdated([desk] {
        if (desk != nullptr) {
            desk->identityUpdated();
        }
    });
    monitor.setUpsRatingUpdated([desk] {
        if (desk != nullptr) {
            desk->ratingUpdated();
        }
    });
    monitor.setThresholdWarningTriggered([desk](const std::string& text) {
        platform::log::warning("threshold", text);
        if (desk != nullptr) {
            desk->thresholdWarning(text);
        }
    });
    monitor.setBatteryVoltageCriticalTriggered([desk](const std::string& text) {
        platform::log::error("battery", text);
        if (desk != nullptr) {
            desk->batteryCritical(text);
        }
    });
    return true;
}

// SIGHUP, as NUT's daemons take it: the settings and schedules files are
// read again (an administrator edited them). The passwords stay the ones in
// use: they live in files of their own. A file that does not read leaves
// what is in use. On the context.
void reloadFiles(controller::UpsPollController& monitor, const std::filesystem::path& dataDirectory)
{
    const auto settings = store::AppSettings::loadChecked(monitor.settingsPath());
    const auto schedules = store::ScheduleStore::loadChecked(dataDirectory / "schedules.json");
    if (settings.damaged || schedules.damaged) {
        platform::log::warning("service", "SIGHUP: " +
                                              (settings.damaged ? monitor.settingsPath()
                                                                : dataDirectory / "schedules.json")
                                                  .string() +
                                              " does not read; the settings and schedules in use stay");
        return;
    }
    monitor.updateSettings([&](store::AppSettings& s) {
        store::AppSettings read = settings.value;
        read.smtpPassword = std::move(s.smtpPassword);
        read.nutPassword = std::move(s.nutPassword);
        s = std::move(read);
    });
    monitor.updateSchedules([&](store::ScheduleStore& s) { s = schedules.value; });
    platform::log::info("service", "SIGHUP: the settings and schedules were read again");
}

void disassemble(ServiceParts& parts, controller::UpsPollController& monitor)
{
    // Nothing the monitor reports from now on reaches the parts going away.
    monitor.setStatusUpdated({});
    monitor.setConnectionStateChanged({});
    monitor.setAutoShutdownTriggered({});
    monitor.setAutoShutdownWithdrawn({});
    monitor.setShutdownRequestFinished({});
    monitor.setMessageChanged({});
    monitor.setUpsInfoUpdated({});
    monitor.setUpsRatingUpdated({});
    monitor.setThresholdWarningTriggered({});
    monitor.setBatteryVoltageCriticalTriggered({});
    parts.shutdown.reset();
    parts.channel.reset();
    parts.face.reset();
    if (parts.server) {
        parts.server->close();
        parts.server.reset();
    }
}

}  // namespace

// What SQLite may keep in memory for all the history's connections.
constexpr sqlite3_int64 kHistoryMemoryBytes = 512 * 1024;

int main(int argc, char** argv)
{
    // One heap for every thread: the service allocates little, at a slow
    // pace, and each thread's own arena would hold pages of its own for the
    // life of the process.
    mallopt(M_ARENA_MAX, 1);
    // The history's connections would each keep up to 2 MB of pages cached
    // as the database grows over the months (with 120 days of history the
    // heap grew past 3.5 MB; with this limit it stays under 1 MB); the
    // service writes a row every few seconds and prunes in small steps, and
    // the pages it needs again are in the system's file cache anyway.
    sqlite3_soft_heap_limit64(kHistoryMemoryBytes);
    // Taken by sigwait below, on this thread only: blocked before any other
    // thread starts, so that every thread inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) {
        sigaddset(&signals, signal);
    }
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const auto parsed = service::parseServiceOptions(arguments);
    const std::string program = "orvane-upsd";
    if (!parsed) {
        std::fprintf(stderr, "%s: %s\n%s", program.c_str(), parsed.error().c_str(), service::usageText(program).c_str());
        return 2;
    }
    const service::ServiceOptions& options = *parsed;
    if (options.version) {
        std::puts(platform::versionLine().c_str());
        return 0;
    }
    if (options.help) {
        std::fputs(service::usageText(program).c_str(), stdout);
        return 0;
    }
    const std::filesystem::path dataDirectory =
        options.dataDirectory ? *options.dataDirectory : service::defaultDataDirectory(::geteuid() == 0, options.simulate);
    if (dataDirectory.empty()) {
        platform::log::error("service", "no data folder: set HOME or XDG_DATA_HOME, or pass --data-dir");
        return 1;
    }
    if (const std::error_code error = store::createPrivateDirectories(dataDirectory)) {
        platform::log::error("service", "cannot create " + dataDirectory.string() + ": " + error.message());
        return 1;
    }
    // One monitor per data folder, whether the application's or a service's.
    auto instanceLock = platform::InstanceLock::acquire(dataDirectory);
    if (!instanceLock) {
        const bool held = instanceLock.error() == std::errc::resource_unavailable_try_again;
        platform::log::error("service", held ? "another copy already runs with " + dataDirectory.string()
                                             : "cannot lock " + dataDirectory.string() + ": " +
                                                   instanceLock.error().message());
        return 1;
    }
    if (instanceLock->readOnly()) {
        platform::log::error("service", dataDirectory.string() +
                                            " cannot be written: the UPS is watched and the machine protected, but "
                                            "nothing is saved (no history, no change of settings or schedules)");
    }
    store::removeLeftoverTemporaryFiles(dataDirectory / "settings.json");
    store::removeLeftoverTemporaryFiles(dataDirectory / "schedules.json");
    // Tells the desktop application that the UPS is the service's, as long
    // as this process lives. The simulator's UPS and a NUT server's are
    // nobody else's to hold.
    std::optional<platform::ServicePresence> presence;
    if (!options.simulate && !options.nutServer) {
        auto announced = platform::ServicePresence::announce(platform::ServicePresence::defaultPath());
        if (announced) {
            presence.emplace(std::move(*announced));
        } else {
            platform::log::warning("service", "the desktop application will not know this service runs: " +
                                                  announced.error().message());
        }
    }

    const service::ServiceSettings settings = service::ServiceSettings::load(dataDirectory / "service.json");
    if (!settings.notes.empty()) {
        platform::log::warning("service", settings.notes);
    }
    platform::log::info("service", platform::versionLine() + " with " + dataDirectory.string() +
                                       (options.simulate ? " (simulated UPS)" : ""));

    // The system service's watchers read the history from its file.
    if (::geteuid() == 0 && !options.simulate) {
        if (const auto group = channel::groupNamed(settings.watchGroup)) {
            if (const std::error_code error = service::shareHistory(dataDirectory, *group)) {
                platform::log::warning("service", "the history stays root's alone: " + error.message());
            }
        }
    }

    machine::MachineSetup setup = options.simulate ? machine::demoSetup(dataDirectory) : machine::productionSetup();
    // No desktop keyring here: the SMTP password lives in an owner-only file
    // of the data folder (root's under systemd), never in the settings file.
    mail::FileSecretStore secrets(dataDirectory / "smtp-password");
    // The same for the NUT server's password when the settings watch one.
    mail::FileSecretStore nutSecrets(dataDirectory / "nut-password");
    int status = 0;
    {
        machine::MonitorHost host(setup, machine::makeDiscovery(setup, options.nutServer), dataDirectory, &secrets, {},
                                  &nutSecrets);
        ServiceParts parts;
        bool assembled = false;
        host.context().runAndWait([&] { assembled = assemble(parts, host, options, settings); });
        if (assembled) {
            service::systemd::notifyReady(host.context().executor());
        }
        while (assembled) {
            int signal = 0;
            if (sigwait(&signals, &signal) != 0) {
                continue;
            }
            if (signal == SIGUSR1) {
                if (setup.demoUsb) {
                    const bool on = !setup.demoUsb->ups().state().utilityOn;
                    setup.demoUsb->ups().setUtilityPower(on);
                    std::printf("utility: %s\n", on ? "on" : "off");
                    std::fflush(stdout);
                }
                continue;
            }
            if (signal == SIGHUP) {
                host.context().runAndWait([&] { reloadFiles(host.controller(), dataDirectory); });
                continue;
            }
            platform::log::info("service", "stopping");
            service::systemd::notifyStopping();
            break;
        }
        status = assembled ? 0 : 1;
        host.context().runAndWait([&] { disassemble(parts, host.controller()); });
    }
    return status;
}
