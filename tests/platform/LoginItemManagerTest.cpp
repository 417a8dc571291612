/*
 * Exercises LoginItemManager, which keeps a desktop autostart entry in a given folder. setEnabled
 * writes or removes the entry file only when isRegistered disagrees with the wanted state.
 * isRegistered treats an entry switched off in its [Desktop Entry] group as absent. Write failures
 * come back as errors that name the path. Each test uses its own TempDir. The environment test
 * saves and restores XDG_CONFIG_HOME around its changes.
 */
#include "platform/LoginItemManager.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using orvane::platform::LoginItemManager;

namespace {

std::string readAll(const std::filesystem::path& p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(LoginItemManager, RegistersAndUnregistersOnlyWhenTheStateDiffers)
{
    orvane::test::TempDir dir;
    // The autostart subfolder does not exist yet, so enabling has to create it before writing the
    // entry.
    LoginItemManager item(dir / "autostart", "orvane-ups-monitor", "/opt/orvane/bin/orvane-ups-monitor", "Orvane UPS");
    EXPECT_FALSE(item.isRegistered());

    // Off and not registered: nothing is created.
    ASSERT_TRUE(item.setEnabled(false).has_value());
    EXPECT_FALSE(std::filesystem::exists(item.entryPath()));

    ASSERT_TRUE(item.setEnabled(true).has_value());
    EXPECT_TRUE(item.isRegistered());
    std::string text = readAll(item.entryPath());
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=/opt/orvane/bin/orvane-ups-monitor\n"), std::string::npos);

    // Already registered: a user's edit of the entry is left alone.
    {
        // The temporary ofstream closes at the end of its statement, so the appended line is on
        // disk before setEnabled runs again.
        std::ofstream(item.entryPath(), std::ios::app) << "X-User-Edit=1\n";
    }
    ASSERT_TRUE(item.setEnabled(true).has_value());
    EXPECT_NE(readAll(item.entryPath()).find("X-User-Edit=1"), std::string::npos);

    ASSERT_TRUE(item.setEnabled(false).has_value());
    EXPECT_FALSE(std::filesystem::exists(item.entryPath()));
}

TEST(LoginItemManager, AnEntryTheDesktopSwitchedOffCountsAsOffAndIsReplacedWhenEnabled)
{
    // Each case pairs a desktop's entry text with whether isRegistered should count it as on. A
    // switch key only counts inside the [Desktop Entry] group, and spaces around the equals sign
    // are accepted.
    struct Case {
        const char* name;
        const char* entry;
        bool registered;
    } cases[] = {
        {"hidden", "[Desktop Entry]\nType=Application\nExec=old\nHidden=true\n", false},
        {"switched off in GNOME's settings", "[Desktop Entry]\nExec=old\nX-GNOME-Autostart-enabled = false\n", false},
        {"switched on in GNOME's settings", "[Desktop Entry]\nExec=old\nX-GNOME-Autostart-enabled=true\n", true},
        {"not hidden", "[Desktop Entry]\nExec=old\nHidden=false\n", true},
        {"switch in another group", "[Desktop Entry]\nExec=old\n[Desktop Action x]\nHidden=true\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        orvane::test::TempDir dir;
        LoginItemManager item(dir.path(), "orvane-ups-monitor", "/usr/bin/orvane-ups-monitor", "Orvane UPS");
        {
            std::ofstream(item.entryPath()) << c.entry;
        }
        EXPECT_EQ(item.isRegistered(), c.registered);
        ASSERT_TRUE(item.setEnabled(true).has_value());
        EXPECT_TRUE(item.isRegistered());
        // A switched-off entry gives way to a working one; a working one stays as it was.
        EXPECT_EQ(readAll(item.entryPath()).find("Exec=old") == std::string::npos, !c.registered);
    }
}

TEST(LoginItemManager, AFailedWriteIsReportedWithThePath)
{
    orvane::test::TempDir dir;
    {
        std::ofstream(dir / "file") << "x";  // a file where the folder should be
    }
    // The folder path names a regular file, so the entry cannot be written there, and the error
    // text must contain that path.
    LoginItemManager item(dir / "file", "app", "/usr/bin/app", "App");
    auto result = item.setEnabled(true);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, orvane::platform::LoginItemError::Kind::writeFailed);
    EXPECT_NE(result.error().description().find((dir / "file").string()), std::string::npos);
}

TEST(LoginItemManager, ExecArgumentsAreQuotedByTheDesktopEntryRules)
{
    struct Case {
        const char* argument;
        const char* expected;
    };
    // The expected column is C++ spelling, so every backslash in it counts twice. A plain path
    // stays unquoted and a space forces quotes. For /tmp/a\b, the one backslash becomes two inside
    // quotes and then four after doubling.
    const Case cases[] = {
        {"/usr/bin/app", "/usr/bin/app"},
        {"/home/a b/app", "\"/home/a b/app\""},
        // Inside quotes ", `, $ and \ get a backslash; then every backslash
        // of the value is doubled.
        {"/tmp/$x\"y", "\"/tmp/\\\\$x\\\\\"y\""},
        {"/tmp/a\\b", "\"/tmp/a\\\\\\\\b\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(LoginItemManager::quoteExecArgument(c.argument), c.expected);
    }
}

TEST(LoginItemManager, DefaultFolderFollowsXdgConfigHome)
{
    // setenv changes the whole process, so the old XDG_CONFIG_HOME is saved first and either put
    // back or unset at the end.
    const char* old = std::getenv("XDG_CONFIG_HOME");
    std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(LoginItemManager::defaultAutostartDir(), std::filesystem::path("/cfg/autostart"));
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    ::setenv("HOME", std::getenv("HOME") ? std::getenv("HOME") : "/h", 1);
    // A relative XDG_CONFIG_HOME is ignored and the folder falls back to HOME/.config/autostart.
    // HOME is set to /h only when it was unset.
    EXPECT_EQ(LoginItemManager::defaultAutostartDir(),
              std::filesystem::path(std::getenv("HOME")) / ".config" / "autostart");
    if (old) {
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
}
