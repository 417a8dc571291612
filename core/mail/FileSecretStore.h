#pragma once

#include "mail/SecretStore.h"

#include <filesystem>

namespace orvane::mail {

// The SMTP password in a file of its own, readable and writable by its
// owner only (0600), for a service that has no desktop keyring: under
// systemd the owner is root and the file sits in the service's private data
// folder. The file holds the password's bytes and nothing else; it is
// replaced atomically and never logged. A file others can read is made
// owner-only again before it is read.
class FileSecretStore final : public SecretStore {
public:
    explicit FileSecretStore(std::filesystem::path path) : path_(std::move(path)) {}

    std::expected<std::optional<std::string>, SecretStoreError> lookupPassword() override;
    std::expected<void, SecretStoreError> storePassword(std::string_view password) override;
    std::expected<void, SecretStoreError> clearPassword() override;

private:
    std::filesystem::path path_;
};

}  // namespace orvane::mail
