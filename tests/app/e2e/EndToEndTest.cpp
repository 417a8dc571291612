// The real executable in demo mode, on the display xvfb-run provides: it
// must find the simulated UPS by the normal device search, show utility
// power, draw Chinese text, and keep its files in its own folder.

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

#include <cstdlib>
#include <fstream>

namespace {

int countRows(const std::filesystem::path& db, const char* table)
{
    sqlite3* handle = nullptr;
    int count = -1;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        std::string sql = std::string("SELECT COUNT(*) FROM ") + table;
        if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK
            && sqlite3_step(stmt) == SQLITE_ROW) {
            count = sqlite3_column_int(stmt, 0);
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(handle);
    return count;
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

}  // namespace

TEST(EndToEnd, SimulatedUpsShowsUtilityPowerAndIsRemembered)
{
    const char* appPath = std::getenv("ORVANE_APP");
    ASSERT_NE(appPath, nullptr);
    orvane::test::TempDir dir;
    const QString shot = QString::fromStdString((dir / "window.png").string());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");  // the application draws on the X display
    env.insert("XDG_DATA_HOME", QString::fromStdString((dir / "data").string()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((dir / "config").string()));
    env.insert("HOME", QString::fromStdString(dir.path().string()));
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::SeparateChannels);
    app.start(appPath, {"--simulate", "--screenshot", shot});
    ASSERT_TRUE(app.waitForStarted(5000));

    // Until the card shows utility power and the connection has read the
    // UPS's rating and identity (the second refresh).
    const QString utilityLine = QString::fromUtf8("hero: 市電供電中");
    QString seen;
    QElapsedTimer clock;
    clock.start();
    while (!(seen.contains(utilityLine) && seen.contains("info 2: ")) && clock.elapsed() < 30000
           && app.state() == QProcess::Running) {
        app.waitForReadyRead(250);
        seen += QString::fromUtf8(app.readAllStandardOutput());
    }
    const bool utility = seen.contains(utilityLine);
    const bool identified = seen.contains("info 2: LI-1500");
    app.terminate();
    const bool finished = app.waitForFinished(15000);
    if (!finished) {
        app.kill();
        app.waitForFinished(5000);
    }
    const QByteArray errors = app.readAllStandardError();
    ASSERT_TRUE(utility) << "stdout:\n" << seen.toStdString() << "\nstderr:\n" << errors.toStdString();
    EXPECT_TRUE(identified) << seen.toStdString();
    EXPECT_TRUE(finished);
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0) << errors.toStdString();

    // The screenshot of the utility-power card, kept for whoever looks at the run.
    QImage image(shot);
    ASSERT_FALSE(image.isNull());
    if (const char* artifacts = std::getenv("ORVANE_ARTIFACT_DIR")) {
        const QString kept = QString::fromUtf8(artifacts) + "/e2e-window.png";
        QFile::remove(kept);
        QFile::copy(shot, kept);
    }
    EXPECT_EQ(image.size(), QSize(960, 640));
    // The card's title line carries ink; the sidebar's Chinese rows too.
    EXPECT_GT(inkIn(image, QRect(250, 45, 120, 25)), 0.02);
    EXPECT_GT(inkIn(image, QRect(20, 190, 80, 25)), 0.02);

    // Chinese text renders: a Traditional Chinese font is installed and
    // draws glyphs, not boxes.
    EXPECT_FALSE(QFontDatabase::families(QFontDatabase::TraditionalChinese).isEmpty());
    EXPECT_TRUE(drawsAsGlyphs(QString::fromUtf8("市電供電中")));

    // Its own folder, never the user's real one.
    const auto simFolder = dir / "data" / "OrvaneUpsMonitor-simulator";
    EXPECT_FALSE(std::filesystem::exists(dir / "data" / "OrvaneUpsMonitor"));
    EXPECT_FALSE(std::filesystem::exists(dir / "config" / "autostart"));
    EXPECT_GT(countRows(simFolder / "upsdata.db", "metrics"), 0);

    std::ifstream settingsFile(simFolder / "settings.json");
    ASSERT_TRUE(settingsFile.good());
    auto settings = nlohmann::json::parse(settingsFile, nullptr, false);
    ASSERT_TRUE(settings.is_object());
    EXPECT_EQ(settings.value("LastConnectedKind", ""), "hid");
    EXPECT_EQ(settings.value("LastConnectedVendorId", 0), 0x0665);
    EXPECT_EQ(settings.value("LastConnectedProductId", 0), 0x5161);
}

int main(int argc, char** argv)
{
    // The test's own drawing needs no display.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication gui(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
