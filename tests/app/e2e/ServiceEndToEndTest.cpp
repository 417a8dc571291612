// Both real executables on the display xvfb-run provides: the monitoring
// service on its simulated UPS, and the application, which finds the
// service's socket in the shared runtime folder and becomes its window.

#include "support/TempDir.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>

#include <sys/stat.h>

namespace {

// One program, its output (standard output and error together) read as it
// comes.
class Program {
public:
    Program(const char* executable, const QStringList& arguments, const QProcessEnvironment& env)
    {
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QString::fromUtf8(executable), arguments);
        started_ = process_.waitForStarted(5000);
    }
    ~Program() { stop(); }

    bool started() const { return started_; }
    const QString& output() const { return output_; }
    void signal(int number) { ::kill(static_cast<pid_t>(process_.processId()), number); }
    void stop()
    {
        if (process_.state() != QProcess::NotRunning) {
            signal(SIGTERM);
            if (!process_.waitForFinished(10000)) {
                process_.kill();
                process_.waitForFinished(5000);
            }
        }
        output_ += QString::fromUtf8(process_.readAll());
    }
    // Until `text` has appeared after `from` (an offset in the output).
    bool waitFor(const QString& text, int timeoutMs = 20000, qsizetype from = 0)
    {
        QElapsedTimer clock;
        clock.start();
        while (output_.indexOf(text, from) < 0 && clock.elapsed() < timeoutMs &&
               process_.state() == QProcess::Running) {
            process_.waitForReadyRead(100);
            output_ += QString::fromUtf8(process_.readAll());
        }
        return output_.indexOf(text, from) >= 0;
    }
    // One command of the application's command driver; its answer line.
    QString ask(const QString& command)
    {
        const qsizetype from = output_.size();
        process_.write((command + "\n").toUtf8());
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 20000 && process_.state() == QProcess::Running) {
            for (const QString& line : output_.mid(from).split('\n')) {
                for (const char* prefix : {"done ", "shown ", "texts ", "failed "}) {
                    if (line.startsWith(QLatin1String(prefix)) && output_.mid(from).contains(line + "\n")) {
                        return line;
                    }
                }
            }
            process_.waitForReadyRead(100);
            output_ += QString::fromUtf8(process_.readAll());
        }
        return {};
    }

private:
    QProcess process_;
    QString output_;
    bool started_ = false;
};

// The environment of both programs: everything of theirs under `home`, the
// runtime folder (where the service's socket goes by default) private.
QProcessEnvironment environmentIn(const std::filesystem::path& home)
{
    const auto runtime = home / "run";
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
    env.insert("XDG_DATA_HOME", QString::fromStdString((home / "data").string()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((home / "config").string()));
    env.insert("HOME", QString::fromStdString(home.string()));
    return env;
}

// The application's: it draws on the X display.
QProcessEnvironment onTheDisplay(QProcessEnvironment env)
{
    env.remove("QT_QPA_PLATFORM");
    return env;
}

nlohmann::json readJson(const std::filesystem::path& file)
{
    std::ifstream in(file);
    return nlohmann::json::parse(in, nullptr, false);
}

TEST(ServiceEndToEnd, TheApplicationShowsAndDecidesForTheService)
{
    orvane::test::TempDir home;
    const auto serviceData = home.path() / "service";
    std::filesystem::create_directories(serviceData);
    // No delay after the power loss and a short warning, for the drills.
    std::ofstream(serviceData / "settings.json")
        << nlohmann::json{{"ShutdownDelayMinutes", 0.0}, {"ShutdownGraceSeconds", 3}}.dump();

    const QProcessEnvironment env = environmentIn(home.path());
    const QProcessEnvironment appEnv = onTheDisplay(env);

    Program service(std::getenv("ORVANE_UPSD"), {"--simulate", "--data-dir", QString::fromStdString(serviceData.string())},
                    env);
    ASSERT_TRUE(service.started());
    ASSERT_TRUE(service.waitFor("control channel at")) << service.output().toStdString();

    {
        Program app(std::getenv("ORVANE_APP"),
                    {"--simulate", "--commands-on-stdin", "--screenshot",
                     QString::fromStdString((home.path() / "window.png").string())},
                    appEnv);
        ASSERT_TRUE(app.started());
        // The simulated UPS, through the service, which the label names.
        ASSERT_TRUE(app.waitFor(QString::fromUtf8("hero: 市電供電中"))) << app.output().toStdString();
        const QString label = app.ask("show connectionLabel");
        EXPECT_TRUE(label.contains(QString::fromUtf8("監控服務"))) << label.toStdString();

        // A threshold set in the application is written by the service.
        EXPECT_EQ(app.ask("click sidebar_alertThresholds"), "done click sidebar_alertThresholds");
        EXPECT_EQ(app.ask("type inputVoltageWarningVolt 245.5"), "done type inputVoltageWarningVolt 245.5");
        QElapsedTimer clock;
        clock.start();
        while (readJson(serviceData / "settings.json").value("InputVoltageWarningVolt", 0.0) != 245.5 &&
               clock.elapsed() < 10000) {
            service.waitFor("\x01", 200);
        }
        EXPECT_EQ(readJson(serviceData / "settings.json").value("InputVoltageWarningVolt", 0.0), 245.5);
        // ...and nothing is written in the application's own folder for it.
        const nlohmann::json own = readJson(home.path() / "data" / "OrvaneUpsMonitor-simulator" / "settings.json");
        EXPECT_FALSE(own.is_object() && own.value("InputVoltageWarningVolt", 0.0) == 245.5);

        // A power loss: the warning shows here; Cancel here decides.
        service.signal(SIGUSR1);
        const QString card = app.ask("texts shutdownWarningCard");
        EXPECT_FALSE(card.isEmpty()) << app.output().toStdString();
        EXPECT_EQ(app.ask("click cancelShutdownButton"), "done click cancelShutdownButton");
        EXPECT_TRUE(service.waitFor("cancels the automatic shutdown")) << service.output().toStdString();
        // The grace time passes without a shutdown.
        EXPECT_FALSE(service.waitFor("power: ", 5000)) << service.output().toStdString();
        service.signal(SIGUSR1);  // mains back
        EXPECT_TRUE(service.waitFor("utility: on"));
        // The event log shows the events the service wrote, read from
        // its history.
        QString eventLog;
        clock.restart();
        while (!eventLog.contains(QString::fromUtf8("市電中斷")) && clock.elapsed() < 10000) {
            eventLog = app.ask("show eventLog");
            if (!eventLog.contains(QString::fromUtf8("市電中斷"))) {
                service.waitFor("\x01", 300);
            }
        }
        EXPECT_TRUE(eventLog.contains(QString::fromUtf8("市電中斷"))) << eventLog.toStdString();
        // The warning shows again only after power has been back and
        // stable for a few polls: the application closes meanwhile.
        app.stop();
        service.waitFor("\x01", 8000);
    }

    // Nobody at a desktop: the same drill ends in the (simulated) shutdown
    // once the grace time is over.
    const qsizetype from = service.output().size();
    service.signal(SIGUSR1);
    EXPECT_TRUE(service.waitFor("utility: off", 5000, from));
    EXPECT_TRUE(service.waitFor("power: ", 20000, from)) << service.output().toStdString();
    service.stop();
}

// The window that joins a service already watching its UPS, and stays with
// it across a restart of the service: everything it shows about the
// connection follows the service's within a poll or two, and its event log
// holds what the service wrote before it came.
TEST(ServiceEndToEnd, AWindowJoiningLateShowsTheServicesConnection)
{
    orvane::test::TempDir home;
    const auto serviceData = home.path() / "service";
    const QString socket = QString::fromStdString((home.path() / "control.sock").string());
    const QProcessEnvironment env = environmentIn(home.path());
    const QProcessEnvironment appEnv = onTheDisplay(env);
    const QStringList serviceArguments{"--simulate", "--data-dir", QString::fromStdString(serviceData.string()),
                                       "--control-socket", socket};

    auto service = std::make_unique<Program>(std::getenv("ORVANE_UPSD"), serviceArguments, env);
    ASSERT_TRUE(service->started());
    ASSERT_TRUE(service->waitFor("(VID_0665&PID_5161)\n")) << service->output().toStdString();
    // A power cut and its end, both before the window comes, each seen by
    // a few of the service's polls.
    service->signal(SIGUSR1);
    ASSERT_TRUE(service->waitFor("utility: off"));
    service->waitFor("\x01", 5000);
    service->signal(SIGUSR1);
    ASSERT_TRUE(service->waitFor("utility: on"));
    service->waitFor("\x01", 5000);

    Program app(std::getenv("ORVANE_APP"),
                {"--simulate", "--service-socket", socket, "--commands-on-stdin", "--screenshot",
                 QString::fromStdString((home.path() / "window.png").string())},
                appEnv);
    ASSERT_TRUE(app.started());
    // What `name` shows once `done` holds of it, or after 15 s.
    const auto shownOnce = [&app](const QString& command, const std::function<bool(const QString&)>& done) {
        QElapsedTimer clock;
        clock.start();
        QString shown = app.ask(command);
        while (!done(shown) && clock.elapsed() < 15000) {
            app.waitFor("\x01", 300);
            shown = app.ask(command);
        }
        return shown;
    };
    const auto connected = [](const QString& text) {
        return text.contains("VID_0665") && !text.contains(QString::fromUtf8("連線中"));
    };
    // `from`: where in the application's output the hero's title to wait for may start.
    const auto followsTheService = [&](const char* when, qsizetype from) {
        SCOPED_TRACE(when);
        const QString line = shownOnce("show connectionLabel", connected);
        EXPECT_TRUE(connected(line)) << line.toStdString();
        EXPECT_TRUE(app.waitFor(QString::fromUtf8("hero: 市電供電中"), 15000, from)) << app.output().toStdString();
        EXPECT_TRUE(connected(app.ask("show deviceLine"))) << app.ask("show deviceLine").toStdString();
        EXPECT_EQ(app.ask("show connectButton"), QString::fromUtf8("shown connectButton: 斷線"));
    };
    followsTheService("joined late", 0);
    const QString log = shownOnce("show eventLog", [](const QString& t) {
        return t.contains(QString::fromUtf8("市電恢復"));
    });
    EXPECT_TRUE(log.contains(QString::fromUtf8("市電中斷")) && log.contains(QString::fromUtf8("市電恢復")))
        << log.toStdString();

    // The service goes and comes back: the window says so, then follows it.
    service->stop();
    const qsizetype before = app.output().size();
    const QString gone = shownOnce("show connectionLabel", [&](const QString& t) { return !connected(t); });
    EXPECT_FALSE(connected(gone)) << gone.toStdString();
    service = std::make_unique<Program>(std::getenv("ORVANE_UPSD"), serviceArguments, env);
    ASSERT_TRUE(service->waitFor("(VID_0665&PID_5161)\n")) << service->output().toStdString();
    followsTheService("after the service's restart", before);
}

}  // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication gui(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
