#include "mail/SmtpPasswordKeeper.h"

namespace orvane::mail {

store::AppSettings SmtpPasswordKeeper::load(const std::filesystem::path& path)
{
    store::AppSettings settings = store::AppSettings::load(path);
    if (!settings.smtpPassword.empty()) {
        if (store_.storePassword(settings.smtpPassword)) {
            stored_ = settings.smtpPassword;
            location_ = PasswordLocation::secretStore;
        } else {
            stored_.reset();
            location_ = PasswordLocation::settingsFile;
        }
        return settings;
    }
    auto found = store_.lookupPassword();
    if (found) {
        settings.smtpPassword = found->value_or(std::string());
        stored_ = settings.smtpPassword;
        location_ = PasswordLocation::secretStore;
    } else {
        stored_.reset();
        location_ = PasswordLocation::settingsFile;
    }
    return settings;
}

bool SmtpPasswordKeeper::save(const store::AppSettings& settings, const std::filesystem::path& path)
{
    const std::string& password = settings.smtpPassword;
    bool inStore = false;
    if (stored_ && *stored_ == password) {
        inStore = true;
    } else if (!stored_ && password.empty()) {
        // Nothing to keep, and the store's content is unknown: leave it.
        inStore = false;
    } else {
        auto written = password.empty() ? store_.clearPassword() : store_.storePassword(password);
        if (written) {
            stored_ = password;
            inStore = true;
        } else {
            stored_.reset();
        }
    }
    if (inStore) {
        location_ = PasswordLocation::secretStore;
        store::AppSettings withoutPassword = settings;
        withoutPassword.smtpPassword.clear();
        return withoutPassword.save(path);
    }
    location_ = PasswordLocation::settingsFile;
    return settings.save(path);
}

}  // namespace orvane::mail
