// One program per edition, each linked with the build information the
// build makes for that edition: it must be that edition wherever it shows,
// and agree with what the build installs for it (program, desktop entry,
// data folder in the man page, icon colour).
#include "app/shell/FakeMonitorPort.h"

#include "brand/AppBrand.h"
#include "brand/BuildInfo.h"
#include "drawing/Theme.h"
#include "shell/AppDelegate.h"
#include "shell/MainWindow.h"
#include "store/AppPaths.h"
#include "store/AppSettings.h"

#include <QApplication>
#include <QFile>
#include <QLabel>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace orvane;

namespace {

std::string expected(const char* what)
{
    const char* value = std::getenv((std::string("ORVANE_EXPECTED_") + what).c_str());
    return value != nullptr ? value : "";
}

}  // namespace

TEST(EditionBuild, TheProgramIsItsEditionThroughout)
{
    const auto edition = brand::AppBrand::fromRawValue(expected("EDITION"));
    ASSERT_TRUE(edition.has_value()) << expected("EDITION");
    EXPECT_EQ(brand::AppBrand::current(), *edition);

    // The build's record of the edition agrees with the program's.
    EXPECT_EQ(brand::buildInfo().programName, expected("PROGRAM"));
    EXPECT_EQ(edition->displayName(), expected("NAME"));
    EXPECT_EQ(edition->settingsFolderName(), expected("FOLDER"));
    EXPECT_EQ(app::Theme::accentColor().name().toUpper().toStdString(), expected("ACCENT"));

    // Its own data folder and default language.
    EXPECT_EQ(store::AppPaths::dataDirectory().filename(), edition->settingsFolderName());
    EXPECT_EQ(store::AppSettings{}.language, edition->defaultLanguageCode());

    // The window: its name, its wordmark picture in the header (not the
    // name as text) and its icon.
    test::FakeMonitorPort port;
    app::AppDelegate delegate({});
    app::MainWindow window(port, delegate);
    EXPECT_EQ(window.windowTitle().toStdString(), edition->displayName());
    auto* wordmark = window.findChild<QLabel*>("wordmark");
    ASSERT_NE(wordmark, nullptr);
    EXPECT_FALSE(wordmark->pixmap().isNull());
    EXPECT_TRUE(wordmark->text().isEmpty());
    EXPECT_TRUE(QFile::exists(":/icons/" + QString::fromStdString(expected("PROGRAM")) + ".svg"));
    EXPECT_FALSE(window.windowIcon().isNull());
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
