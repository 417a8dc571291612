#pragma once

#include "mail/SecretStore.h"

#include <string>

namespace orvane::mail {

// One password (the SMTP server's, or the NUT server's) in the Secret
// Service (GNOME Keyring, KWallet, ...) through libsecret, in the default
// collection. The slot is identified by its kind and the edition's folder
// name, so the editions installed side by side keep their own passwords.
class LibsecretStore final : public SecretStore {
public:
    enum class Slot { smtpPassword, nutPassword };

    // `edition`: the edition's settings folder name; `label`: what the
    // user's keyring manager shows for the item.
    LibsecretStore(std::string edition, std::string label, Slot slot = Slot::smtpPassword);

    std::expected<std::optional<std::string>, SecretStoreError> lookupPassword() override;
    std::expected<void, SecretStoreError> storePassword(std::string_view password) override;
    std::expected<void, SecretStoreError> clearPassword() override;

private:
    std::string edition_;
    std::string label_;
    Slot slot_;
};

}  // namespace orvane::mail
