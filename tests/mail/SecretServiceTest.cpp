// The libsecret path against a real Secret Service: a private D-Bus session
// bus and a gnome-keyring-daemon with a throw-away keyring, both started
// here and stopped at the end. The user's own keyring is never touched.
#include "support/ChildProcess.h"

#include "mail/LibsecretStore.h"
#include "mail/SmtpPasswordKeeper.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

namespace orvane::mail {
namespace {

namespace fs = std::filesystem;

// The stored password; a failed lookup fails the test.
std::optional<std::string> stored(SecretStore& store)
{
    auto found = store.lookupPassword();
    if (!found) {
        ADD_FAILURE() << found.error().description();
        // A marker value instead of nullopt, so a failed lookup also fails a comparison with an
        // empty optional.
        return "(lookup failed)";
    }
    return *found;
}

class SecretServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The pid in the name keeps runs of this binary from sharing a directory.
        root_ = fs::temp_directory_path() / ("secret-service-test-" + std::to_string(getpid()));
        for (const char* sub : {"run", "home", "data"}) {
            fs::create_directories(root_ / sub);
        }
        // Owner-only access, because this directory serves as XDG_RUNTIME_DIR and holds the bus
        // socket.
        fs::permissions(root_ / "run", fs::perms::owner_all);
        // Missing daemons skip the tests instead of failing them; SetUp reads skipReason_.
        if (!fs::exists("/usr/bin/dbus-daemon") || !fs::exists("/usr/bin/gnome-keyring-daemon")) {
            skipReason_ = "dbus-daemon or gnome-keyring-daemon is not installed";
            return;
        }
        // No service directories: nothing on this bus is started behind
        // the test's back.
        std::ofstream(root_ / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:dir="
            << (root_ / "run").string()
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
               "</policy></busconfig>\n";
        // --print-address=1 writes the bus address to standard output, read just below; --nofork
        // keeps the daemon as this child process.
        bus_ = new testing::ChildProcess(
            {"/usr/bin/dbus-daemon", "--config-file=" + (root_ / "bus.conf").string(), "--nofork", "--print-address=1"});
        auto address = bus_->readLine(std::chrono::seconds(5));
        if (!address || address->empty()) {
            skipReason_ = "the private D-Bus session bus did not start";
            return;
        }
        address_ = *address;
        // libsecret finds the bus through the environment; this test binary
        // has no other user of it.
        setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
        // Runtime, home and data directories all point into the temporary tree, so the keyring
        // daemon creates a fresh keyring there.
        keyring_ = new testing::ChildProcess(
            {"/usr/bin/gnome-keyring-daemon", "--unlock", "--foreground", "--components=secrets"},
            {"DBUS_SESSION_BUS_ADDRESS=" + address_, "XDG_RUNTIME_DIR=" + (root_ / "run").string(),
             "HOME=" + (root_ / "home").string(), "XDG_DATA_HOME=" + (root_ / "data").string()});
        // --unlock reads the password for the new keyring from standard input, and closing it ends
        // that input.
        keyring_->writeStdin("keyring test password");
        keyring_->closeStdin();
        if (!waitForSecretService()) {
            skipReason_ = "gnome-keyring-daemon did not offer the Secret Service on the private bus";
        }
    }

    // Up to 100 tries 50 ms apart, each asking the bus whether org.freedesktop.secrets has an
    // owner. It gives up early if the keyring process has exited.
    static bool waitForSecretService()
    {
        for (int i = 0; i < 100; ++i) {
            GError* error = nullptr;
            GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
            if (bus != nullptr) {
                // Stopping the private bus at the end must not end this process.
                g_dbus_connection_set_exit_on_close(bus, FALSE);
                // Waits at most 1000 ms; a failed call returns nullptr, which counts as not owned.
                GVariant* owner = g_dbus_connection_call_sync(
                    bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                    g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
                    1000, nullptr, nullptr);
                bool owned = false;
                if (owner != nullptr) {
                    gboolean has = FALSE;
                    g_variant_get(owner, "(b)", &has);
                    owned = has;
                    g_variant_unref(owner);
                }
                g_object_unref(bus);
                if (owned) {
                    return true;
                }
            } else {
                g_error_free(error);
            }
            if (!keyring_->running()) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    static void TearDownTestSuite()
    {
        // Drops libsecret's cached connection to the service before the daemons behind it are
        // stopped.
        secret_service_disconnect();
        delete keyring_;
        keyring_ = nullptr;
        delete bus_;
        bus_ = nullptr;
        std::error_code ignored;
        // The error_code overload keeps a failed cleanup from throwing during teardown.
        fs::remove_all(root_, ignored);
    }

    void SetUp() override
    {
        // Skips every test when suite setup left a reason.
        if (!skipReason_.empty()) {
            GTEST_SKIP() << skipReason_;
        }
    }

    static inline fs::path root_;
    static inline std::string address_;
    static inline std::string skipReason_;
    static inline testing::ChildProcess* bus_ = nullptr;
    static inline testing::ChildProcess* keyring_ = nullptr;
};

TEST_F(SecretServiceTest, StoresLooksUpAndClearsPerEdition)
{
    // Two stores with different names must never see each other's password.
    LibsecretStore orvane("OrvaneUpsMonitor", "Orvane UPS Monitor SMTP password");
    LibsecretStore brimvolt("Brimvolt", "Brimvolt SMTP password");

    // The keyring is new, so nothing is stored at the start.
    ASSERT_EQ(stored(orvane), std::optional<std::string>());
    ASSERT_TRUE(orvane.storePassword("pässwörd with spaces"));
    EXPECT_EQ(stored(orvane), std::optional<std::string>("pässwörd with spaces"));
    EXPECT_EQ(stored(brimvolt), std::optional<std::string>());

    ASSERT_TRUE(orvane.storePassword("replaced"));
    EXPECT_EQ(stored(orvane), std::optional<std::string>("replaced"));

    ASSERT_TRUE(orvane.clearPassword());
    EXPECT_EQ(stored(orvane), std::optional<std::string>());
    // Clearing when nothing is stored still reports success.
    EXPECT_TRUE(orvane.clearPassword());
}

TEST_F(SecretServiceTest, OlderSettingsFileMigratesIntoTheKeyring)
{
    // A password written in plain text by an older settings file must move into the keyring.
    fs::path settingsPath = root_ / "settings" / "settings.json";
    store::AppSettings old;
    old.smtpHost = "smtp.example.com";
    old.smtpPassword = "from an older file";
    ASSERT_TRUE(old.save(settingsPath));

    LibsecretStore secrets("KelmarBrimvolt", "Kelmar SMTP password");
    SmtpPasswordKeeper keeper(secrets);
    store::AppSettings loaded = keeper.load(settingsPath);
    // Loading reports the keyring as the password's location, even though the password was read
    // from the file.
    ASSERT_EQ(keeper.location(), PasswordLocation::secretStore);
    ASSERT_TRUE(keeper.save(loaded, settingsPath));

    std::ifstream in(settingsPath);
    // After saving, the file keeps the field but with an empty value.
    EXPECT_EQ(nlohmann::json::parse(in).at("SmtpPassword"), "");
    EXPECT_EQ(stored(secrets), std::optional<std::string>("from an older file"));
    // A new keeper gets the password back from the keyring, since the file now holds none.
    SmtpPasswordKeeper nextStart(secrets);
    EXPECT_EQ(nextStart.load(settingsPath).smtpPassword, "from an older file");
}

}  // namespace
}  // namespace orvane::mail
