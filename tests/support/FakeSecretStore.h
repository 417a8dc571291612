/*
 * Implements mail::SecretStore over one optional string, so tests can read back what was saved and
 * how often it was written. Every call first checks `reachable`. When it is false, the call
 * returns the same error and leaves `secret` and `writes` untouched.
 */
#pragma once

#include "mail/SecretStore.h"

#include <optional>
#include <string>

namespace orvane::test {

// An in-memory secret store that can be switched off like a missing or
// stopped keyring daemon.
class FakeSecretStore : public mail::SecretStore {
public:
    std::expected<std::optional<std::string>, mail::SecretStoreError> lookupPassword() override
    {
        if (!reachable) {
            return std::unexpected(mail::SecretStoreError{"no secret service"});
        }
        // An empty optional here means the store was reached but holds nothing, which is distinct
        // from the error above.
        return secret;
    }
    std::expected<void, mail::SecretStoreError> storePassword(std::string_view password) override
    {
        if (!reachable) {
            return std::unexpected(mail::SecretStoreError{"no secret service"});
        }
        // Stores and clears both count as writes; a refused call never counts.
        ++writes;
        secret = std::string(password);
        return {};
    }
    std::expected<void, mail::SecretStoreError> clearPassword() override
    {
        if (!reachable) {
            return std::unexpected(mail::SecretStoreError{"no secret service"});
        }
        ++writes;
        secret.reset();
        return {};
    }

    bool reachable = true;
    std::optional<std::string> secret;
    int writes = 0;
};

}  // namespace orvane::test
