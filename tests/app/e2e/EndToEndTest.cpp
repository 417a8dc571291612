// The real executable in demo mode, on the display xvfb-run provides: it
// must find the simulated UPS by the normal device search, show utility
// power, draw Chinese text, keep its files in its own folder, and on a power
// loss go through the whole shutdown sequence without shutting anything down.

#include "support/TempDir.h"

#include <QColor>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>

namespace {

// Runs `sql` (one column, text or number) and returns every row as text.
std::vector<std::string> query(const std::filesystem::path& db, const std::string& sql)
{
    std::vector<std::string> rows;
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                const auto* text = sqlite3_column_text(stmt, 0);
                rows.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
            }
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(handle);
    return rows;
}

// Text drawn with real glyphs differs from the same number of characters
// that no font has (drawn as empty boxes).
bool drawsAsGlyphs(const QString& text)
{
    auto render = [](const QString& s) {
        QImage image(240, 40, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        QFont font;
        font.setPixelSize(20);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(image.rect(), Qt::AlignLeft | Qt::AlignVCenter, s);
        return image;
    };
    return render(text) != render(QString(text.size(), QChar(0x0378)));
}

// Share of dark pixels in `rect` of `image`.
double inkIn(const QImage& image, const QRect& rect)
{
    int dark = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            if (QColor(image.pixel(x, y)).lightness() < 110) {
                ++dark;
            }
        }
    }
    return double(dark) / (rect.width() * rect.height());
}

// The demo's data folder inside a scratch home.
std::filesystem::path demoFolder(const std::filesystem::path& home)
{
    return home / "data" / "OrvaneUpsMonitor-simulator";
}

nlohmann::json readJson(const std::filesystem::path& file)
{
    std::ifstream in(file);
    return nlohmann::json::parse(in, nullptr, false);
}

// One run of the demo in a scratch home; several runs may share a home,
// one after another, as restarts of the application.
class DemoRun {
public:
    explicit DemoRun(const std::filesystem::path& home, const nlohmann::json& settings = nlohmann::json::object(),
                     QStringList extraArguments = {})
        : home_(home)
    {
        if (!settings.empty()) {
            std::filesystem::create_directories(folder());
            std::ofstream(folder() / "settings.json") << settings.dump();
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("QT_QPA_PLATFORM");  // the application draws on the X display
        env.insert("XDG_DATA_HOME", QString::fromStdString((home_ / "data").string()));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString((home_ / "config").string()));
        env.insert("HOME", QString::fromStdString(home_.string()));
        app_.setProcessEnvironment(env);
        app_.start(std::getenv("ORVANE_APP"),
                   QStringList{"--simulate", "--screenshot", screenshotPath()} + extraArguments);
        started_ = app_.waitForStarted(5000);
    }
    ~DemoRun()
    {
        if (app_.state() != QProcess::NotRunning) {
            app_.kill();
            app_.waitForFinished(5000);
        }
    }

    bool started() const { return started_; }
    std::filesystem::path folder() const { return demoFolder(home_); }
    QString screenshotPath() const { return QString::fromStdString((home_ / "window.png").string()); }
    const QString& output() const { return output_; }

    // Waits until every line in `lines` has appeared on standard output.
    bool waitFor(const QStringList& lines, int timeoutMs = 30000)
    {
        auto all = [&] {
            return std::all_of(lines.begin(), lines.end(), [&](const QString& l) { return output_.contains(l); });
        };
        readUntil(all, timeoutMs);
        return all();
    }

    // Sends one widget command and returns its answer line (empty when none
    // came).
    QString ask(const QString& command)
    {
        const qsizetype from = output_.size();
        app_.write((command + "\n").toUtf8());
        QString found;
        auto answered = [&] {
            QStringList lines = output_.mid(from).split('\n');
            lines.removeLast();  // not ended yet
            for (const QString& line : lines) {
                for (const char* prefix : {"done ", "shown ", "texts ", "failed "}) {
                    if (line.startsWith(QLatin1String(prefix))) {
                        found = line;
                        return true;
                    }
                }
            }
            return false;
        };
        readUntil(answered, 20000);
        return found;
    }

    // Asks `command` again until its answer satisfies `wanted` (a page that
    // loads its content in the background answers before it has loaded);
    // returns the last answer.
    template <typename Wanted>
    QString askUntil(const QString& command, Wanted wanted, int timeoutMs = 20000)
    {
        QElapsedTimer clock;
        clock.start();
        QString answer = ask(command);
        while (!wanted(answer) && clock.elapsed() < timeoutMs && running()) {
            runFor(200);
            answer = ask(command);
        }
        return answer;
    }

    // Sends each command in turn; each must be done.
    void perform(const QStringList& commands)
    {
        for (const QString& command : commands) {
            ASSERT_EQ(ask(command), "done " + command) << output_.toStdString();
        }
    }

    void signal(int number) { ::kill(static_cast<pid_t>(app_.processId()), number); }

    // Keeps reading the output for `ms` while the application runs.
    void runFor(int ms)
    {
        readUntil([] { return false; }, ms);
    }
    bool running() const { return app_.state() == QProcess::Running; }
    // The exit code once the application has ended by itself, else -1.
    int exitCodeWithin(int timeoutMs)
    {
        if (!app_.waitForFinished(timeoutMs) || app_.exitStatus() != QProcess::NormalExit) {
            return -1;
        }
        output_ += QString::fromUtf8(app_.readAllStandardOutput());
        return app_.exitCode();
    }

    // SIGTERM, as a desktop session ends it, or another signal that must end
    // it the same way; true when it exited cleanly.
    bool stop(std::string* errors, int number = SIGTERM)
    {
        signal(number);
        const bool finished = app_.waitForFinished(15000);
        *errors = app_.readAllStandardError().toStdString();
        return finished && app_.exitStatus() == QProcess::NormalExit && app_.exitCode() == 0;
    }

private:
    template <typename Done>
    void readUntil(Done done, int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < timeoutMs && app_.state() == QProcess::Running) {
            app_.waitForReadyRead(250);
            output_ += QString::fromUtf8(app_.readAllStandardOutput());
        }
    }

    std::filesystem::path home_;
    QProcess app_;
    QString output_;
    bool started_ = false;
};

const QString kUtility = QString::fromUtf8("hero: 市電供電中");
const QString kUtilityInEnglish = QStringLiteral("hero: Utility Power");

// Han ideographs, CJK punctuation and full-width forms.
bool hasChinese(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        return (c.unicode() >= 0x3000 && c.unicode() <= 0x9FFF) || (c.unicode() >= 0xFF00 && c.unicode() <= 0xFFEF);
    });
}

}  // namespace

// One run (starting the application is the slow part), in English: utility
// power with its screenshot, then a power-loss drill whose warning card reads
// wholly in English.
TEST(EndToEnd, SimulatedUpsShowsUtilityPowerThenADrillOnlyRecordsTheShutdown)
{
    // No delay after a power loss and a few seconds of warning, for the drill.
    orvane::test::TempDir home;
    DemoRun run(home.path(), {{"ShutdownDelayMinutes", 0.0}, {"ShutdownGraceSeconds", 4}, {"Language", "en"}},
                {"--commands-on-stdin"});
    ASSERT_TRUE(run.started());
    // The card shows utility power and the connection has read the UPS's
    // rating and then its identity (the model).
    const bool shown = run.waitFor({kUtilityInEnglish, ": LI-1500\n"});
    QImage image(run.screenshotPath());
    bool recorded = false;
    QString card;
    if (shown) {
        run.signal(SIGUSR1);
        // Answered as soon as the card shows.
        card = run.ask("texts shutdownWarningCard");
        recorded = run.waitFor({"utility: off", QStringLiteral("hero: On Battery Power"),
                                QString::fromUtf8("power: 模擬模式:未實際執行關機")});
    }
    std::string errors;
    EXPECT_TRUE(run.stop(&errors)) << errors;
    ASSERT_TRUE(shown) << "stdout:\n" << run.output().toStdString() << "\nstderr:\n" << errors;

    // The screenshot of the utility-power card, kept for whoever looks at the run.
    ASSERT_FALSE(image.isNull());
    if (const char* artifacts = std::getenv("ORVANE_ARTIFACT_DIR")) {
        const QString kept = QString::fromUtf8(artifacts) + "/e2e-window.png";
        QFile::remove(kept);
        image.save(kept);
    }
    EXPECT_EQ(image.size(), QSize(960, 640));
    // The card's title line carries ink; the sidebar's rows too.
    EXPECT_GT(inkIn(image, QRect(250, 45, 120, 25)), 0.02);
    EXPECT_GT(inkIn(image, QRect(20, 218, 80, 25)), 0.02);

    // Chinese text renders: a Traditional Chinese font is installed and
    // draws glyphs, not boxes.
    EXPECT_FALSE(QFontDatabase::families(QFontDatabase::TraditionalChinese).isEmpty());
    EXPECT_TRUE(drawsAsGlyphs(QString::fromUtf8("市電供電中")));

    // Its own folder, never the user's real one; no login item from a demo.
    EXPECT_FALSE(std::filesystem::exists(home / "data" / "OrvaneUpsMonitor"));
    EXPECT_FALSE(std::filesystem::exists(home / "config" / "autostart"));
    auto metrics = query(run.folder() / "upsdata.db", "SELECT COUNT(*) FROM metrics");
    ASSERT_EQ(metrics.size(), 1u);
    EXPECT_GT(std::stoi(metrics[0]), 0);
    // The drill's recorded shutdown is in the history beside the monitor's rows.
    EXPECT_EQ(query(run.folder() / "upsdata.db",
                    "SELECT message FROM events WHERE message = '模擬模式:未實際執行關機(systemctl poweroff)'")
                  .size(),
              1u);

    const nlohmann::json settings = readJson(run.folder() / "settings.json");
    ASSERT_TRUE(settings.is_object());
    EXPECT_EQ(settings.value("LastConnectedKind", ""), "hid");
    EXPECT_EQ(settings.value("LastConnectedVendorId", 0), 0x0665);
    EXPECT_EQ(settings.value("LastConnectedProductId", 0), 0x5161);

    // The warning card: the reason, the charge and the countdown in English.
    EXPECT_TRUE(card.startsWith("texts shutdownWarningCard: Orvane UPS Auto-Shutdown Warning")) << card.toStdString();
    EXPECT_TRUE(card.contains("Battery charge")) << card.toStdString();
    EXPECT_TRUE(card.contains("seconds until shutdown")) << card.toStdString();
    EXPECT_FALSE(hasChinese(card)) << card.toStdString();

    // The drill: the controller's record of the shutdown, which says from
    // the first line that it was simulated, and the demo's note that it was
    // not executed, both under the automatic-shutdown category.
    ASSERT_TRUE(recorded) << "stdout:\n" << run.output().toStdString();
    auto events = query(run.folder() / "upsdata.db",
                        "SELECT message FROM events WHERE category = '自動關機' ORDER BY timestamp");
    std::string all;
    for (const auto& e : events) {
        all += e + "\n";
    }
    EXPECT_EQ(all.find("已執行真實關機"), std::string::npos) << all;
    EXPECT_NE(all.find("模擬關機(未實際執行)。觸發原因: "), std::string::npos) << all;
    EXPECT_LT(all.find("模擬關機(未實際執行)"), all.find("模擬模式:未實際執行關機")) << all;
}

// What a user enters through the pages is what the next start shows and
// stores: a power schedule and a self-test schedule, a threshold and an
// alert switch, and the language.
TEST(EndToEnd, EntriesSurviveARestartExactlyAsEntered)
{
    orvane::test::TempDir home;
    const QStringList driven{"--commands-on-stdin"};
    QString listShown;
    {
        DemoRun run(home.path(), nlohmann::json::object(), driven);
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(run.waitFor({kUtility})) << run.output().toStdString();
        ASSERT_NO_FATAL_FAILURE(run.perform({
            "click sidebar_schedule",
            // Monday, Wednesday and Sunday, checked in that order.
            "click day1", "click day3", "click day0",
            "type shutdownTime 22:30", "type restoreTime 07:15",
            "click addPowerSchedule",
            // The form keeps its days: Sunday off, Saturday on.
            "click day0", "click day6",
            "click minutesTest", "type selfTestMinutes 25", "type selfTestTime 06:05",
            "click addSelfTestSchedule",
            "click sidebar_alertThresholds",
            "type inputVoltageWarningVolt 245.5",
            "click loadWarningEnabled",  // off by default
            "choose languageButton English",
            "click sidebar_schedule",
        }));
        listShown = run.askUntil("texts scheduleList", [](const QString& list) { return list.contains("06:05"); });
        // The terminal or session going away ends it as cleanly as SIGTERM.
        std::string errors;
        EXPECT_TRUE(run.stop(&errors, SIGHUP)) << errors;
    }
    // As entered: days in the form's order (Monday first), whole minutes.
    const nlohmann::json schedules = readJson(demoFolder(home.path()) / "schedules.json");
    ASSERT_TRUE(schedules.is_object()) << schedules;
    const auto expectedSchedules = nlohmann::json::parse(R"({
        "Tasks": [{"Enabled": true, "Days": [1, 3, 0], "ShutdownTime": "22:30:00", "RestoreTime": "07:15:00"}],
        "SelfTestTasks": [{"Enabled": true, "Days": [1, 3, 6], "TestTime": "06:05:00", "TestType": 1,
                           "TestMinutes": 25}]
    })");
    for (const char* list : {"Tasks", "SelfTestTasks"}) {
        ASSERT_EQ(schedules[list].size(), 1u) << schedules;
        for (const auto& [key, value] : expectedSchedules[list][0].items()) {
            EXPECT_EQ(schedules[list][0][key], value) << list << "." << key;
        }
    }
    const nlohmann::json settings = readJson(demoFolder(home.path()) / "settings.json");
    ASSERT_TRUE(settings.is_object());
    EXPECT_EQ(settings["Language"], "en");
    EXPECT_EQ(settings["InputVoltageWarningVolt"], 245.5);
    EXPECT_EQ(settings["LoadWarningEnabled"], true);
    // The list as shown, in English, power schedules first.
    const QStringList shownParts{"Mon, Wed, Sun", "22:30 Shutdown → 07:15 Restore", "Mon, Wed, Sat", "06:05 25"};
    qsizetype at = 0;
    for (const QString& part : shownParts) {
        at = listShown.indexOf(part, at);
        EXPECT_GE(at, 0) << part.toStdString() << " in " << listShown.toStdString();
    }

    // The restart: the language, the list and the page's values come back;
    // the files are as the first run left them.
    {
        DemoRun run(home.path(), nlohmann::json::object(), driven);
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(run.waitFor({"hero: Utility Power"})) << run.output().toStdString();
        ASSERT_NO_FATAL_FAILURE(run.perform({"click sidebar_schedule"}));
        EXPECT_EQ(run.askUntil("texts scheduleList", [&](const QString& list) { return list == listShown; })
                      .toStdString(),
                  listShown.toStdString());
        ASSERT_NO_FATAL_FAILURE(run.perform({"click sidebar_alertThresholds"}));
        for (const QString wanted : {"shown inputVoltageWarningVolt: 245.5",
                                     "shown loadWarningEnabled: Enable this alert [on]"}) {
            const QString command = "show " + wanted.section(' ', 1, 1).chopped(1);
            EXPECT_EQ(run.askUntil(command, [&](const QString& shown) { return shown == wanted; }), wanted);
        }
        std::string errors;
        EXPECT_TRUE(run.stop(&errors)) << errors;
    }
    EXPECT_EQ(readJson(demoFolder(home.path()) / "schedules.json"), schedules);
    EXPECT_EQ(readJson(demoFolder(home.path()) / "settings.json"), settings);
}

// A settings file with one value of the wrong type is neither used nor
// lost: after a run it sits beside the fresh file, byte for byte, and the
// window's event log says where.
TEST(EndToEnd, ASettingsFileThatDoesNotLoadSurvivesARunBesideTheDefaults)
{
    orvane::test::TempDir home;
    const nlohmann::json damaged = {{"LoadWarningPercent", "85"}, {"SmtpHost", "smtp.example.org"},
                                    {"ShutdownDelayMinutes", 7}};
    // What a save cut short by a crash left behind, password included.
    orvane::test::writeText(demoFolder(home.path()) / ".settings.json.Xy12Z9", R"({"SmtpPassword": "secret")");
    QString eventLog;
    {
        DemoRun run(home.path(), damaged, {"--commands-on-stdin"});
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(run.waitFor({kUtility})) << run.output().toStdString();
        run.runFor(20000);
        eventLog = run.ask("show eventLog");
        std::string errors;
        EXPECT_TRUE(run.stop(&errors)) << errors;
    }
    EXPECT_FALSE(std::filesystem::exists(demoFolder(home.path()) / ".settings.json.Xy12Z9"));
    std::vector<std::filesystem::path> copies;
    for (const auto& entry : std::filesystem::directory_iterator(demoFolder(home.path()))) {
        if (entry.path().filename().string().starts_with("settings.json.damaged-")) {
            copies.push_back(entry.path());
        }
    }
    ASSERT_EQ(copies.size(), 1u);
    std::ifstream in(copies[0]);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged.dump());
    EXPECT_TRUE(eventLog.contains(QString::fromStdString("檔案無法讀取,已改用預設值;原檔案已移到: " + copies[0].string())))
        << eventLog.toStdString();

    const nlohmann::json fresh = readJson(demoFolder(home.path()) / "settings.json");
    ASSERT_TRUE(fresh.is_object());
    EXPECT_EQ(fresh["LoadWarningPercent"], 90);
    EXPECT_EQ(fresh["SmtpHost"], "");
    EXPECT_EQ(fresh["LastConnectedKind"], "hid");
}

// A second start with the same data folder shows the running copy's window
// and ends at once; the first copy runs on alone.
TEST(EndToEnd, ASecondStartLeavesOneCopyRunning)
{
    orvane::test::TempDir home;
    DemoRun first(home.path());
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(first.waitFor({kUtility})) << first.output().toStdString();

    DemoRun second(home.path());
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.exitCodeWithin(20000), 0);
    EXPECT_TRUE(second.output().contains(QString::fromUtf8("程式已在執行中,已將它的視窗帶到前面。")))
        << second.output().toStdString();
    EXPECT_FALSE(second.output().contains("hero:")) << "the second copy showed a window";

    // The first copy still polls and writes its history, alone.
    first.runFor(3000);
    EXPECT_TRUE(first.running());
    auto rows = query(first.folder() / "upsdata.db",
                      "SELECT COUNT(*) FROM metrics WHERE timestamp >= strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-3 seconds')");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_LE(std::stoi(rows[0]), 2) << "more than one copy writes the history";
    std::string errors;
    EXPECT_TRUE(first.stop(&errors)) << errors;
}

// Without a home folder there is no private place for the files: the
// application says so and does not start (it once wrote under /tmp).
TEST(EndToEnd, WithoutHomeItRefusesToStart)
{
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    env.remove("HOME");
    env.remove("XDG_DATA_HOME");
    app.setProcessEnvironment(env);
    app.start(std::getenv("ORVANE_APP"), QStringList{"--simulate"});
    ASSERT_TRUE(app.waitForStarted(5000));
    const bool ended = app.waitForFinished(15000);
    if (!ended) {
        app.kill();
        app.waitForFinished(5000);
    }
    ASSERT_TRUE(ended) << "it started without a home folder";
    EXPECT_EQ(app.exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(app.readAllStandardError()).contains("HOME")) << "no word of what is missing";
}

namespace {

// Whether the window tree shows an icon docked in trayer's panel: a child
// window of icon size (the panel's own child is 1 × 1).
bool trayerHoldsAnIcon()
{
    QProcess tree;
    tree.start("xwininfo", {"-root", "-tree"});
    if (!tree.waitForFinished(5000)) {
        return false;
    }
    const QStringList lines = QString::fromUtf8(tree.readAllStandardOutput()).split('\n');
    static const QRegularExpression geometry(R"(\s(\d+)x(\d+)[+-])");
    auto indent = [](const QString& line) { return line.size() - line.trimmed().size(); };
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines[i].contains(R"(("panel" "trayer"))")) {
            continue;
        }
        for (qsizetype j = i + 1; j < lines.size() && indent(lines[j]) > indent(lines[i]); ++j) {
            const auto match = geometry.match(lines[j]);
            if (match.hasMatch() && match.captured(1).toInt() >= 16 && match.captured(2).toInt() >= 16) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

// A tray that starts after the application (a desktop still logging in,
// a panel restarted) gets the icon as soon as it is there.
TEST(EndToEnd, TheTrayIconAppearsWhenATrayStartsLater)
{
    orvane::test::TempDir home;
    DemoRun run(home.path());
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.waitFor({kUtility})) << run.output().toStdString();
    ASSERT_FALSE(trayerHoldsAnIcon());

    QProcess tray;
    tray.start("trayer", {"--edge", "top"});
    ASSERT_TRUE(tray.waitForStarted(5000));
    QElapsedTimer clock;
    clock.start();
    bool docked = false;
    while (!(docked = trayerHoldsAnIcon()) && clock.elapsed() < 10000) {
        QThread::msleep(200);
    }
    EXPECT_TRUE(docked);
    tray.terminate();
    tray.waitForFinished(5000);
    std::string errors;
    EXPECT_TRUE(run.stop(&errors)) << errors;
}

int main(int argc, char** argv)
{
    // The test's own drawing needs no display.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication gui(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
