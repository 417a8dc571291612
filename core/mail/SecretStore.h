#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::mail {

// The desktop's secret store could not be used. Never carries a secret.
struct SecretStoreError {
    std::string detail;  // the store's own text

    std::string description() const { return "無法使用系統的密碼儲存服務: " + detail; }
    bool operator==(const SecretStoreError&) const = default;
};

// One secret slot for the SMTP password in the desktop's secret store.
//
// Calls block (they may talk to another process) and are made from one
// thread at a time.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The stored password, or none when the slot is empty.
    virtual std::expected<std::optional<std::string>, SecretStoreError> lookupPassword() = 0;
    virtual std::expected<void, SecretStoreError> storePassword(std::string_view password) = 0;
    // Empties the slot; an already empty slot is no error.
    virtual std::expected<void, SecretStoreError> clearPassword() = 0;
};

}  // namespace orvane::mail
