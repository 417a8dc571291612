/*
 * Keeps the SMTP password in the secret store and out of the settings file whenever the store
 * works. stored_ records what the store is known to hold, and location_ is derived from it. adopt
 * and load fill stored_, and save compares against stored_ to decide what to write and whether the
 * file keeps the password.
 */
#include "mail/SmtpPasswordKeeper.h"

namespace orvane::mail {

store::AppSettings SmtpPasswordKeeper::load(const std::filesystem::path& path)
{
    return adopt(store::AppSettings::load(path));
}

store::AppSettings SmtpPasswordKeeper::adopt(store::AppSettings settings)
{
    if (!settings.smtpPassword.empty()) {
        // A password found in the file is moved into the store. The file still holds it until
        // save, which then sees it unchanged and writes the file without it.
        remember(store_.storePassword(settings.smtpPassword) ? std::optional(settings.smtpPassword) : std::nullopt);
        return settings;
    }
    auto found = store_.lookupPassword();
    if (found) {
        // An empty slot counts as a known empty password, so location becomes secretStore.
        settings.smtpPassword = found->value_or(std::string());
    }
    remember(found ? std::optional(settings.smtpPassword) : std::nullopt);
    return settings;
}

void SmtpPasswordKeeper::remember(std::optional<std::string> stored)
{
    stored_ = std::move(stored);
    location_ = stored_ ? PasswordLocation::secretStore : PasswordLocation::settingsFile;
}

store::WriteResult SmtpPasswordKeeper::save(const store::AppSettings& settings, const std::filesystem::path& path)
{
    const std::string& password = settings.smtpPassword;
    bool unchanged = stored_ && *stored_ == password;
    // An empty password while the store's content is unknown: nothing to
    // keep, and nothing of the store's may be erased.
    bool leaveStore = !stored_ && password.empty();
    if (!unchanged && !leaveStore) {
        auto written = password.empty() ? store_.clearPassword() : store_.storePassword(password);
        // If the store write fails, stored_ becomes unknown, and the password stays in the file
        // below.
        remember(written ? std::optional(password) : std::nullopt);
    }
    if (stored_) {
        store::AppSettings withoutPassword = settings;
        withoutPassword.smtpPassword.clear();
        return withoutPassword.save(path);
    }
    return settings.save(path);
}

}  // namespace orvane::mail
