/*
 * Tests how SmtpPasswordKeeper loads and saves AppSettings while moving the SMTP password between
 * the settings JSON file and a SecretStore. Each test writes a settings file and then calls load
 * and save against a FakeSecretStore whose reachability it switches. It then checks the password
 * returned, what the fake holds, the raw SmtpPassword field in the file, and location().
 */
#include "mail/SmtpPasswordKeeper.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace orvane::mail {
namespace {

namespace fs = std::filesystem;

// An in-memory secret store that can be switched off like a missing or
// stopped keyring daemon.
class FakeSecretStore : public SecretStore {
public:
    // A value of nullopt means nothing is stored. That is distinct from the unreachable error,
    // which is the difference the keeper's tests rely on.
    std::expected<std::optional<std::string>, SecretStoreError> lookupPassword() override
    {
        if (!reachable) {
            return std::unexpected(SecretStoreError{"no secret service"});
        }
        return secret;
    }
    std::expected<void, SecretStoreError> storePassword(std::string_view password) override
    {
        if (!reachable) {
            return std::unexpected(SecretStoreError{"no secret service"});
        }
        // writes counts stores and clears, so a test can prove that a save never touched the
        // store.
        ++writes;
        secret = std::string(password);
        return {};
    }
    std::expected<void, SecretStoreError> clearPassword() override
    {
        if (!reachable) {
            return std::unexpected(SecretStoreError{"no secret service"});
        }
        ++writes;
        secret.reset();
        return {};
    }

    bool reachable = true;
    std::optional<std::string> secret;
    int writes = 0;
};

class SmtpPasswordKeeperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The directory is named per process so that concurrent test processes don't share a file.
        // remove_all clears leftovers from an earlier run.
        dir = fs::temp_directory_path() / ("keeper-test-" + std::to_string(getpid()));
        fs::remove_all(dir);
        path = dir / "settings.json";
    }
    void TearDown() override { fs::remove_all(dir); }

    // ASSERT_TRUE inside this void helper only returns from the helper, not from the calling test.
    void writeFile(const std::string& password)
    {
        store::AppSettings s;
        s.smtpHost = "smtp.example.com";
        s.smtpPassword = password;
        ASSERT_TRUE(s.save(path));
    }
    // Reads the raw JSON field, bypassing the keeper. parse or at throws if the file or the field
    // is missing.
    std::string passwordInFile() const
    {
        std::ifstream in(path);
        return nlohmann::json::parse(in).at("SmtpPassword").get<std::string>();
    }

    fs::path dir;
    fs::path path;
    FakeSecretStore secrets;
    // Declared after secrets, so members are initialised in an order where secrets already exists
    // when it is handed to keeper.
    SmtpPasswordKeeper keeper{secrets};
};

TEST_F(SmtpPasswordKeeperTest, PasswordFromAnOlderFileMovesToTheStore)
{
    writeFile("old secret");
    store::AppSettings s = keeper.load(path);
    EXPECT_EQ(s.smtpPassword, "old secret");
    EXPECT_EQ(secrets.secret, "old secret");
    EXPECT_EQ(keeper.location(), PasswordLocation::secretStore);
    // load copies the password into the store but leaves the file alone.
    EXPECT_EQ(passwordInFile(), "old secret") << "the file changes only on the next save";

    // The save blanks the file's password field but keeps other fields such as smtpHost.
    ASSERT_TRUE(keeper.save(s, path));
    EXPECT_EQ(passwordInFile(), "");
    EXPECT_EQ(store::AppSettings::load(path).smtpHost, "smtp.example.com");

    SmtpPasswordKeeper later(secrets);
    EXPECT_EQ(later.load(path).smtpPassword, "old secret");
}

TEST_F(SmtpPasswordKeeperTest, WithoutSecretServiceThePasswordStaysInTheFile)
{
    secrets.reachable = false;
    writeFile("kept here");
    store::AppSettings s = keeper.load(path);
    EXPECT_EQ(s.smtpPassword, "kept here");
    EXPECT_EQ(keeper.location(), PasswordLocation::settingsFile);
    s.smtpPassword = "changed";
    ASSERT_TRUE(keeper.save(s, path));
    EXPECT_EQ(passwordInFile(), "changed");
    EXPECT_EQ(keeper.location(), PasswordLocation::settingsFile);
}

TEST_F(SmtpPasswordKeeperTest, SavesTouchTheStoreOnlyWhenThePasswordChanges)
{
    writeFile("");
    secrets.secret = "in keyring";
    store::AppSettings s = keeper.load(path);
    EXPECT_EQ(s.smtpPassword, "in keyring");

    ASSERT_TRUE(keeper.save(s, path));
    // Saving an unchanged password makes zero store calls.
    EXPECT_EQ(secrets.writes, 0);
    EXPECT_EQ(passwordInFile(), "");

    s.smtpPassword = "new one";
    ASSERT_TRUE(keeper.save(s, path));
    EXPECT_EQ(secrets.secret, "new one");

    s.smtpPassword.clear();
    ASSERT_TRUE(keeper.save(s, path));
    // Clearing the password clears the store instead of storing an empty string.
    EXPECT_EQ(secrets.secret, std::nullopt);
    EXPECT_EQ(passwordInFile(), "");
}

TEST_F(SmtpPasswordKeeperTest, StoreUnreadableAtLoadIsNeverEmptiedByASave)
{
    // A keyring that starts after the application.
    writeFile("");
    secrets.secret = "in keyring";
    secrets.reachable = false;
    store::AppSettings s = keeper.load(path);
    // The read failed, so the password looks empty. That empty value must not be saved over the
    // stored secret later.
    EXPECT_EQ(s.smtpPassword, "");
    secrets.reachable = true;
    ASSERT_TRUE(keeper.save(s, path));
    EXPECT_EQ(secrets.secret, "in keyring");
    EXPECT_EQ(passwordInFile(), "");
}

TEST_F(SmtpPasswordKeeperTest, StoreFailingAtSaveKeepsThePasswordInTheFile)
{
    writeFile("");
    store::AppSettings s = keeper.load(path);
    secrets.reachable = false;
    s.smtpPassword = "typed while the keyring is gone";
    ASSERT_TRUE(keeper.save(s, path));
    EXPECT_EQ(passwordInFile(), "typed while the keyring is gone");
    // The store failed at save time, so the file keeps the password and location() reports
    // settingsFile.
    EXPECT_EQ(keeper.location(), PasswordLocation::settingsFile);

    // Back again: the next save moves it.
    secrets.reachable = true;
    ASSERT_TRUE(keeper.save(s, path));
    EXPECT_EQ(secrets.secret, "typed while the keyring is gone");
    EXPECT_EQ(passwordInFile(), "");
}

}  // namespace
}  // namespace orvane::mail
