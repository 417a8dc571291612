// The application entry: one controller on its own serial context for the
// life of the process, the delegate (tray, close question, login item,
// update check) and the main window.
//
// `--simulate` runs the whole application against the built-in UPS
// simulator, found on a simulated USB bus by the normal device search. It
// keeps its files in a folder of its own, so the user's real settings and
// history are never touched, and it leaves the login item alone.

#include "brand/AppBrand.h"
#include "controller/ControllerClock.h"
#include "controller/DeviceDiscovery.h"
#include "controller/UpsPollController.h"
#include "controller/Worker.h"
#include "l10n/Loc.h"
#include "platform/AppVersion.h"
#include "platform/LoginItemManager.h"
#include "platform/UpdateChecker.h"
#include "shell/AppDelegate.h"
#include "shell/MainWindow.h"
#include "shell/PollControllerPort.h"
#include "sim/MegatecUps.h"
#include "sim/RealTimeScheduler.h"
#include "sim/SimHidBackend.h"
#include "store/AppPaths.h"
#include "transport/SystemUsb.h"

#include <QApplication>
#include <QCommandLineParser>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <future>
#include <memory>
#include <thread>

namespace {

using namespace orvane;

// The simulated bus of the demo: one MegaTec UPS behind the usual
// USB-to-serial bridge (0665:5161), running in real time.
struct SimulatedBus {
    sim::RealTimeScheduler scheduler;
    sim::MegatecUps ups{scheduler.clock()};
    sim::SimHidBackend hid{scheduler};

    SimulatedBus() { hid.attachUps(ups); }
    transport::UsbAccess access() { return transport::UsbAccess{&hid, nullptr, &scheduler.clock()}; }
};

std::filesystem::path simulatorDataDirectory()
{
    std::filesystem::path real = store::AppPaths::dataDirectory();
    return real.parent_path() / (real.filename().string() + "-simulator");
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("orvane-ups-monitor");
    QApplication::setApplicationDisplayName(
        QString::fromUtf8(brand::AppBrand::current().displayName().data(),
                          qsizetype(brand::AppBrand::current().displayName().size())));
    // Closing or hiding the last window never quits; the tray menu does.
    QApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption simulate("simulate", "Run against the built-in UPS simulator, with data of its own.");
    parser.addOption(simulate);
    parser.process(app);
    const bool simulated = parser.isSet(simulate);

    if (simulated) {
        store::AppPaths::overrideDataDirectory(simulatorDataDirectory());
    }
    // Settles the language from the settings file before any text is built.
    l10n::Loc& loc = l10n::Loc::shared();

    std::unique_ptr<SimulatedBus> bus;
    transport::UsbAccess access;
    if (simulated) {
        bus = std::make_unique<SimulatedBus>();
        access = bus->access();
    } else {
        access = transport::systemUsbAccess();
    }

    asio::io_context context;
    auto work = asio::make_work_guard(context);
    controller::SystemControllerClock clock;
    controller::ThreadWorker worker;
    controller::UsbDeviceDiscovery discovery(access);
    auto monitor = std::make_unique<controller::UpsPollController>(controller::ControllerEnvironment{
        context.get_executor(), &clock, &worker, &discovery, store::AppPaths::dataDirectory(), &loc});
    std::thread contextThread([&context] { context.run(); });

    app::AppDelegate::Services services;
    if (!simulated) {
        const std::string name(brand::AppBrand::current().displayName());
        services.setLoginItem = [name](bool enabled) {
            platform::LoginItemManager item(platform::LoginItemManager::defaultAutostartDir(), "orvane-ups-monitor",
                                            QApplication::applicationFilePath().toStdString(), name);
            return item.setEnabled(enabled);
        };
    }
    services.updateChecker = platform::UpdateChecker(std::string(platform::installedAppVersion()),
                                                     std::string(platform::updateFeedUrl()));

    int status = 0;
    {
        app::PollControllerPort port(*monitor);
        app::AppDelegate delegate(std::move(services));
        app::MainWindow window(port, delegate);
        window.show();
        delegate.applicationDidFinishLaunching();
        status = QApplication::exec();
    }

    // The controller is destroyed on its own context, then the context stops
    // so that no suspended operation resumes into it.
    std::promise<void> destroyed;
    asio::post(context, [&] {
        monitor.reset();
        destroyed.set_value();
    });
    destroyed.get_future().wait();
    work.reset();
    context.stop();
    contextThread.join();
    return status;
}
