#pragma once

#include "mail/SecretStore.h"
#include "store/AppSettings.h"

#include <filesystem>
#include <optional>
#include <string>

namespace orvane::mail {

// Where the SMTP password currently lives.
enum class PasswordLocation {
    secretStore,   // the settings file keeps "SmtpPassword" empty
    settingsFile,  // no secret store reachable: the owner-only settings file
};

// Loads and saves the settings file with the SMTP password kept in the
// desktop's secret store instead of the file.
//
// - load: a password found in the file (an older file, or one written while
//   no store was reachable) is moved into the store; the file itself is
//   rewritten only by the next save. A file without a password takes the
//   store's. The returned record always carries the password in
//   `smtpPassword`, wherever it lives.
// - save: the password goes to the store and the file gets "SmtpPassword"
//   empty; when the store cannot take it, the file keeps it.
// - A store that could not be read at load is never emptied by a later
//   save of an empty password, so a keyring that starts after the
//   application cannot lose the stored password.
//
// Not thread-safe: the owner of the live settings (the controller) uses it
// from its one context.
class SmtpPasswordKeeper {
public:
    explicit SmtpPasswordKeeper(SecretStore& store) : store_(store) {}

    store::AppSettings load(const std::filesystem::path& path);
    // The same for settings already read from the file.
    store::AppSettings adopt(store::AppSettings fromFile);
    // The settings file's save result; a store failure is not a failure
    // here, the password then stays in the file.
    store::WriteResult save(const store::AppSettings& settings, const std::filesystem::path& path);

    PasswordLocation location() const { return location_; }

private:
    // What the store now holds (absent: unknown) and where that leaves the password.
    void remember(std::optional<std::string> stored);

    SecretStore& store_;
    // The password the store is known to hold (empty text: known empty);
    // absent while the store's content is unknown.
    std::optional<std::string> stored_;
    PasswordLocation location_ = PasswordLocation::settingsFile;
};

}  // namespace orvane::mail
