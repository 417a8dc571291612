// The application entry: one controller on its own serial context for the
// life of the process, the delegate (tray, close question, login item,
// update check) and the main window.
//
// `--simulate` runs the whole application against the built-in UPS
// simulator, found on a simulated USB bus by the normal device search. It
// keeps its files in a folder of its own, so the user's real settings and
// history are never touched, and it leaves the login item alone. A shutdown
// or hibernation is only recorded in the history, never executed; SIGUSR1
// pulls the simulated mains plug (and puts it back), for power-loss drills.
//
// `--nut-server ups@host[:port]` watches a UPS that a NUT server shares,
// for this session, instead of searching the USB bus. With `--simulate` it
// takes the simulator's place: the server's UPS on the demo's stand-ins
// (its own folder, shutdowns only recorded), so a drill on a real server's
// UPS never shuts this machine down.

#include "brand/AppBrand.h"
#include "brand/BuildInfo.h"
#include "l10n/Loc.h"
#include "channel/ChannelClient.h"
#include "channel/ChannelPaths.h"
#include "machine/MonitorHost.h"
#include "sim/DemoUsb.h"
#include "platform/AppVersion.h"
#include "platform/Log.h"
#include "mail/LibsecretStore.h"
#include "nut/NutServerSource.h"
#include "platform/LoginItemManager.h"
#include "platform/ServicePresence.h"
#include "platform/SingleInstance.h"
#include "shell/AppDelegate.h"
#include "shell/MainWindow.h"
#include "shell/AppViewModel.h"
#include "shell/CommandDriver.h"
#include "shell/MainWindowView.h"
#include "shell/PollControllerPort.h"
#include "shell/RemoteMonitorPort.h"
#include "pages/CurrentStatusPageView.h"
#include "store/AppPaths.h"
#include "store/AtomicFile.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QSocketNotifier>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace orvane;

// SIGTERM, SIGINT and SIGHUP (the terminal or session going away) end the
// application the same way as its Exit command, so the controller stops on
// its context and the history closes cleanly.
// In the demo, SIGUSR1 pulls the simulated UPS's mains plug, or puts it back.
int signalPipe[2] = {-1, -1};

void onSignal(int signal)
{
    char byte = signal == SIGUSR1 ? 'u' : 'q';
    [[maybe_unused]] auto n = ::write(signalPipe[0], &byte, 1);
}

void handleSignals(QApplication& app, sim::DemoUsb* demoUsb)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [demoUsb] {
        char byte = 0;
        if (::read(signalPipe[1], &byte, 1) != 1) {
            return;
        }
        if (byte == 'u') {
            if (demoUsb != nullptr) {
                const bool on = !demoUsb->ups().state().utilityOn;
                demoUsb->ups().setUtilityPower(on);
                std::printf("utility: %s\n", on ? "on" : "off");
                std::fflush(stdout);
            }
            return;
        }
        // exit, not quit: quit would first ask the windows to close, and the
        // main window answers that with its close question.
        QCoreApplication::exit(0);
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
    if (demoUsb != nullptr) {
        ::sigaction(SIGUSR1, &action, nullptr);
    }
}

// Saves a picture of the window to `path` whenever the hero card changes,
// and says so on standard output, as well as each refresh of the UPS's
// identity and rating: how demos and the end-to-end test see what the
// window shows.
void captureHeroChanges(app::MainWindow& window, const QString& path)
{
    auto* timer = new QTimer(&window);
    timer->setInterval(250);
    auto last = std::make_shared<QString>();
    QObject::connect(timer, &QTimer::timeout, &window, [&window, path, last] {
        const QString title = window.view().currentHeroState().title;
        if (title == *last) {
            return;
        }
        *last = title;
        window.grab().save(path, "PNG");
        std::printf("hero: %s\n", title.toUtf8().constData());
        std::fflush(stdout);
    });
    timer->start();
    app::AppViewModel& viewModel = window.view().viewModel();
    auto printedRevision = std::make_shared<int>(0);
    QObject::connect(&viewModel, &app::AppViewModel::infoChanged, &window, [&viewModel, printedRevision] {
        if (viewModel.infoRevision() != *printedRevision) {
            *printedRevision = viewModel.infoRevision();
            std::printf("info %d: %s\n", viewModel.infoRevision(), viewModel.identity().upsModel.c_str());
            std::fflush(stdout);
        }
    });
}

constexpr const char* noHomeText =
    "找不到使用者的主資料夾(未設定 HOME),無法決定設定與歷史紀錄存放的位置。請設定 HOME 後再啟動。";
constexpr const char* alreadyRunningShownText = "程式已在執行中,已將它的視窗帶到前面。";
constexpr const char* alreadyRunningText = "程式已在執行中。";

// Later starts with the same data folder ask this copy to show its window.
void showRequestsFromLaterStarts(app::AppDelegate& delegate, const std::filesystem::path& dataDirectory)
{
    auto requests = platform::ShowRequests::listen(dataDirectory);
    if (!requests) {
        platform::log::warning("instance", "later starts cannot reach this copy: " + requests.error().message());
        return;
    }
    auto listening = std::make_shared<platform::ShowRequests>(std::move(*requests));
    auto* notifier = new QSocketNotifier(listening->fd(), QSocketNotifier::Read, &delegate);
    QObject::connect(notifier, &QSocketNotifier::activated, &delegate, [listening, &delegate] {
        listening->answerWaiting([&delegate] { delegate.restoreFromTray(); });
    });
}

std::filesystem::path simulatorDataDirectory()
{
    std::filesystem::path real = store::AppPaths::dataDirectory();
    return real.parent_path() / (real.filename().string() + "-simulator");
}

// What the command line asks for.
struct CommandLine {
    bool simulate = false;
    // Empty: no pictures.
    QString screenshotPath;
    // The status page's tab to show first: 0 diagram, 1 gauges, 2 trend.
    std::optional<int> startTab;
    bool startHidden = false;
    bool commandsOnStdin = false;
    // The UPS on this NUT server for this session, instead of the USB bus.
    std::optional<nut::NutServerAddress> nutServer;
    // Where to look for the monitoring service instead of its usual places.
    std::optional<std::filesystem::path> serviceSocket;
};

// Ends the process for --help and for options it does not know.
CommandLine parseCommandLine(QApplication& app)
{
    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption simulate("simulate",
                                "Run against the built-in UPS simulator (or the --nut-server UPS), with data of its own "
                                "and nothing shut down.");
    QCommandLineOption nutServer("nut-server",
                                 "Watch the UPS <ups@host[:port]> on a NUT server for this session, instead of a UPS "
                                 "on the USB cable.",
                                 "ups@host[:port]");
    QCommandLineOption screenshot("screenshot", "Save a picture of the window to <file> whenever the status card changes.",
                                  "file");
    // For measurements and demos (not in --help): the tab the status page
    // starts on, and starting hidden as if sent to the tray at once.
    QCommandLineOption startTab("start-tab", "Status page tab to show first: diagram, gauges or trend.", "tab");
    startTab.setFlags(QCommandLineOption::HiddenFromHelp);
    QCommandLineOption startHidden("start-hidden", "Hide the window at start, as the tray does.");
    startHidden.setFlags(QCommandLineOption::HiddenFromHelp);
    // Demo only: widget commands on standard input, for screencasts and
    // the end-to-end test.
    QCommandLineOption commands("commands-on-stdin", "Read widget commands from standard input (with --simulate).");
    commands.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(simulate);
    parser.addOption(nutServer);
    QCommandLineOption serviceSocket("service-socket",
                                     "Look for the monitoring service's control socket at <path> only.", "path");
    parser.addOption(serviceSocket);
    parser.addOption(commands);
    parser.addOption(screenshot);
    parser.addOption(startTab);
    parser.addOption(startHidden);
    parser.process(app);

    CommandLine options;
    options.simulate = parser.isSet(simulate);
    if (parser.isSet(nutServer)) {
        options.nutServer = nut::NutServerAddress::parse(parser.value(nutServer).toStdString());
        if (!options.nutServer) {
            std::fprintf(stderr, "--nut-server: \"%s\" does not name a UPS as ups@host[:port].\n",
                         parser.value(nutServer).toUtf8().constData());
            std::exit(2);
        }
    }
    if (parser.isSet(screenshot)) {
        options.screenshotPath = parser.value(screenshot);
    }
    if (parser.isSet(startTab)) {
        static const QStringList tabs{"diagram", "gauges", "trend"};
        if (const auto tab = static_cast<int>(tabs.indexOf(parser.value(startTab))); tab >= 0) {
            options.startTab = tab;
        }
    }
    if (parser.isSet(serviceSocket)) {
        options.serviceSocket = std::filesystem::path(parser.value(serviceSocket).toStdString());
    }
    options.startHidden = parser.isSet(startHidden);
    options.commandsOnStdin = parser.isSet(commands);
    return options;
}

// The measurement and demo options that act on the window.
void applyWindowOptions(app::MainWindow& window, const CommandLine& options)
{
    if (options.startTab) {
        if (auto* page = qobject_cast<app::CurrentStatusPageView*>(window.view().pageContent())) {
            page->selectTab(*options.startTab);
        }
    }
    if (options.startHidden) {
        QTimer::singleShot(0, &window, [&window] { window.hide(); });
    }
    if (!options.screenshotPath.isEmpty()) {
        captureHeroChanges(window, options.screenshotPath);
    }
    if (options.commandsOnStdin) {
        if (options.simulate) {
            new app::CommandDriver(STDIN_FILENO, stdout, &window);
        } else {
            std::fprintf(stderr, "--commands-on-stdin is only available with --simulate.\n");
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const brand::BuildInfo& build = brand::buildInfo();
    // Answered before the toolkit starts, which needs a display.
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::puts(platform::versionLine().c_str());
        return 0;
    }
    QApplication app(argc, argv);
    // The desktop knows the program by its desktop entry, the user by the
    // edition's name: the tray item takes its title from the application's
    // name, so that name is the edition's too.
    const QString displayName = QString::fromUtf8(brand::AppBrand::current().displayName().data(),
                                                  qsizetype(brand::AppBrand::current().displayName().size()));
    QApplication::setApplicationName(displayName);
    QApplication::setApplicationDisplayName(displayName);
    QApplication::setDesktopFileName(QString::fromUtf8(build.programName.data(), qsizetype(build.programName.size())));
    // Always the light appearance, whatever the desktop's theme.
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QApplication::setPalette(QApplication::style()->standardPalette());
    // Closing or hiding the last window never quits; the tray menu does.
    QApplication::setQuitOnLastWindowClosed(false);

    const CommandLine options = parseCommandLine(app);
    const bool simulated = options.simulate;

    if (store::AppPaths::dataDirectory().empty()) {
        const auto language = l10n::languageFromRawValue(brand::AppBrand::current().defaultLanguageCode());
        std::fprintf(stderr, "%s\n", l10n::Loc::t(noHomeText, language).c_str());
        return 1;
    }
    if (simulated) {
        store::AppPaths::overrideDataDirectory(simulatorDataDirectory());
    }
    const std::filesystem::path dataDirectory = store::AppPaths::dataDirectory();
    (void)store::createPrivateDirectories(dataDirectory);
    // One copy per data folder (the demo's is its own): a second start
    // shows the running copy's window and ends.
    auto instanceLock = platform::InstanceLock::acquire(dataDirectory);
    if (!instanceLock && instanceLock.error() == std::errc::resource_unavailable_try_again) {
        const bool shown = platform::askRunningCopyToShow(dataDirectory, std::chrono::seconds(10));
        std::printf("%s\n", l10n::t(shown ? alreadyRunningShownText : alreadyRunningText).c_str());
        return 0;
    }
    if (!instanceLock) {
        platform::log::warning("instance", "no instance lock in " + dataDirectory.string() + " (" +
                                               instanceLock.error().message() + "); a second copy would go unnoticed");
    } else {
        // Only the lock's holder may clear what interrupted saves left.
        store::removeLeftoverTemporaryFiles(dataDirectory / "settings.json");
        store::removeLeftoverTemporaryFiles(dataDirectory / "schedules.json");
    }
    // Settles the language from the settings file before any text is built.
    (void)l10n::Loc::shared();

    machine::MachineSetup setup = simulated ? machine::demoSetup(dataDirectory) : machine::productionSetup();
    handleSignals(app, setup.demoUsb.get());
    // The desktop's keyring holds the SMTP and NUT passwords; the demo keeps
    // the first in its own settings file, the second in memory, and leaves
    // the user's keyring alone.
    std::unique_ptr<mail::SecretStore> secrets;
    std::unique_ptr<mail::SecretStore> nutSecrets;
    if (!simulated) {
        const brand::AppBrand edition = brand::AppBrand::current();
        secrets = std::make_unique<mail::LibsecretStore>(std::string(edition.settingsFolderName()),
                                                         std::string(edition.displayName()) + " SMTP password");
        nutSecrets = std::make_unique<mail::LibsecretStore>(std::string(edition.settingsFolderName()),
                                                            std::string(edition.displayName()) + " NUT password",
                                                            mail::LibsecretStore::Slot::nutPassword);
    }

    // A monitoring service that answers on its channel is the monitor: the
    // application is its window and opens no device. A UPS named on the
    // command line is this session's own.
    std::optional<std::filesystem::path> service;
    if (!options.nutServer) {
        service = channel::findService(options.serviceSocket ? std::vector{*options.serviceSocket}
                                                             : channel::socketsToTry());
    }

    // The monitoring service, when it runs, owns the USB UPS; the demo's
    // simulated UPS and a NUT server's UPS are never its to hold.
    std::function<bool()> serviceRuns;
    if (!simulated && !options.nutServer) {
        serviceRuns = [] {
            for (const auto& place : platform::ServicePresence::placesToLook()) {
                if (platform::ServicePresence::isAnnounced(place)) {
                    return true;
                }
            }
            return false;
        };
    }
    std::unique_ptr<machine::MonitorHost> host;
    if (!service) {
        host = std::make_unique<machine::MonitorHost>(setup, machine::makeDiscovery(setup, options.nutServer),
                                                      dataDirectory, secrets.get(), std::move(serviceRuns),
                                                      nutSecrets.get());
    } else {
        platform::log::info("channel", "the monitoring service at " + service->string() + " is the monitor");
    }

    app::AppDelegate::Services services;
    if (!simulated) {
        const std::string name(brand::AppBrand::current().displayName());
        services.setLoginItem = [name, program = std::string(build.programName)](bool enabled) {
            platform::LoginItemManager item(platform::LoginItemManager::defaultAutostartDir(), program,
                                            QApplication::applicationFilePath().toStdString(), name);
            return item.setEnabled(enabled);
        };
    }

    int status = 0;
    {
        std::unique_ptr<app::MonitorPort> port;
        if (host) {
            auto local = std::make_unique<app::PollControllerPort>(host->controller(), &host->notifier());
            if (options.nutServer) {
                local->setSessionUpsSource(options.nutServer->text());
            }
            port = std::move(local);
        } else {
            port = std::make_unique<app::RemoteMonitorPort>(*service);
        }
        app::AppDelegate delegate(std::move(services));
        app::MainWindow window(*port, delegate);
        window.show();
        if (instanceLock) {
            showRequestsFromLaterStarts(delegate, dataDirectory);
        }
        applyWindowOptions(window, options);
        delegate.applicationDidFinishLaunching();
        status = QApplication::exec();
    }

    return status;
}
