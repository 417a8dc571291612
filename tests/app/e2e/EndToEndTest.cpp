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
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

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

// One run of the demo in a scratch home of its own.
class DemoRun {
public:
    explicit DemoRun(const nlohmann::json& settings = nlohmann::json::object())
    {
        if (!settings.empty()) {
            std::filesystem::create_directories(folder());
            std::ofstream(folder() / "settings.json") << settings.dump();
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("QT_QPA_PLATFORM");  // the application draws on the X display
        env.insert("XDG_DATA_HOME", QString::fromStdString((dir_ / "data").string()));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString((dir_ / "config").string()));
        env.insert("HOME", QString::fromStdString(dir_.path().string()));
        app_.setProcessEnvironment(env);
        app_.start(std::getenv("ORVANE_APP"), {"--simulate", "--screenshot", screenshotPath()});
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
    const orvane::test::TempDir& dir() const { return dir_; }
    std::filesystem::path folder() const { return dir_ / "data" / "OrvaneUpsMonitor-simulator"; }
    QString screenshotPath() const { return QString::fromStdString((dir_ / "window.png").string()); }
    const QString& output() const { return output_; }

    // Waits until every line in `lines` has appeared on standard output.
    bool waitFor(const QStringList& lines, int timeoutMs = 30000)
    {
        QElapsedTimer clock;
        clock.start();
        auto all = [&] {
            return std::all_of(lines.begin(), lines.end(), [&](const QString& l) { return output_.contains(l); });
        };
        while (!all() && clock.elapsed() < timeoutMs && app_.state() == QProcess::Running) {
            app_.waitForReadyRead(250);
            output_ += QString::fromUtf8(app_.readAllStandardOutput());
        }
        return all();
    }

    void signal(int number) { ::kill(static_cast<pid_t>(app_.processId()), number); }

    // SIGTERM, as a desktop session ends it; true when it exited cleanly.
    bool stop(std::string* errors)
    {
        app_.terminate();
        const bool finished = app_.waitForFinished(15000);
        *errors = app_.readAllStandardError().toStdString();
        return finished && app_.exitStatus() == QProcess::NormalExit && app_.exitCode() == 0;
    }

private:
    orvane::test::TempDir dir_;
    QProcess app_;
    QString output_;
    bool started_ = false;
};

const QString kUtility = QString::fromUtf8("hero: 市電供電中");

}  // namespace

// One run (starting the application is the slow part): utility power with
// its screenshot, then a power-loss drill.
TEST(EndToEnd, SimulatedUpsShowsUtilityPowerThenADrillOnlyRecordsTheShutdown)
{
    // No delay after a power loss and one second of warning, for the drill.
    DemoRun run({{"ShutdownDelayMinutes", 0.0}, {"ShutdownGraceSeconds", 1}});
    ASSERT_TRUE(run.started());
    // The card shows utility power and the connection has read the UPS's
    // rating and then its identity (the model).
    const bool shown = run.waitFor({kUtility, ": LI-1500\n"});
    QImage image(run.screenshotPath());
    bool recorded = false;
    if (shown) {
        run.signal(SIGUSR1);
        recorded = run.waitFor({"utility: off", QString::fromUtf8("hero: 電池供電中"),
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
    // The card's title line carries ink; the sidebar's Chinese rows too.
    EXPECT_GT(inkIn(image, QRect(250, 45, 120, 25)), 0.02);
    EXPECT_GT(inkIn(image, QRect(20, 190, 80, 25)), 0.02);

    // Chinese text renders: a Traditional Chinese font is installed and
    // draws glyphs, not boxes.
    EXPECT_FALSE(QFontDatabase::families(QFontDatabase::TraditionalChinese).isEmpty());
    EXPECT_TRUE(drawsAsGlyphs(QString::fromUtf8("市電供電中")));

    // Its own folder, never the user's real one; no login item from a demo.
    EXPECT_FALSE(std::filesystem::exists(run.dir() / "data" / "OrvaneUpsMonitor"));
    EXPECT_FALSE(std::filesystem::exists(run.dir() / "config" / "autostart"));
    auto metrics = query(run.folder() / "upsdata.db", "SELECT COUNT(*) FROM metrics");
    ASSERT_EQ(metrics.size(), 1u);
    EXPECT_GT(std::stoi(metrics[0]), 0);

    std::ifstream settingsFile(run.folder() / "settings.json");
    ASSERT_TRUE(settingsFile.good());
    auto settings = nlohmann::json::parse(settingsFile, nullptr, false);
    ASSERT_TRUE(settings.is_object());
    EXPECT_EQ(settings.value("LastConnectedKind", ""), "hid");
    EXPECT_EQ(settings.value("LastConnectedVendorId", 0), 0x0665);
    EXPECT_EQ(settings.value("LastConnectedProductId", 0), 0x5161);

    // The drill: the controller's record of the shutdown and the demo's note
    // that it was not executed, both under the automatic-shutdown category.
    ASSERT_TRUE(recorded) << "stdout:\n" << run.output().toStdString();
    auto events = query(run.folder() / "upsdata.db",
                        "SELECT message FROM events WHERE category = '自動關機' ORDER BY timestamp");
    std::string all;
    for (const auto& e : events) {
        all += e + "\n";
    }
    EXPECT_NE(all.find("已執行真實關機。"), std::string::npos) << all;
    EXPECT_NE(all.find("模擬模式:未實際執行關機"), std::string::npos) << all;
}

int main(int argc, char** argv)
{
    // The test's own drawing needs no display.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication gui(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
