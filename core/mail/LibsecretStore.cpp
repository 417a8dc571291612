/*
 * Keeps one password in the Secret Service through libsecret's blocking calls. Each item is found
 * by the slot's schema together with an "edition" attribute, so every edition and slot has its own
 * item. Every GError is turned into a SecretStoreError and freed. Each call completes before it
 * returns.
 */
#include "mail/LibsecretStore.h"

#include <libsecret/secret.h>

namespace orvane::mail {

namespace {

const SecretSchema* schemaOf(LibsecretStore::Slot slot)
{
    // Built once on first use; each attribute list ends with a null name, as libsecret requires.
    // With SECRET_SCHEMA_NONE the schema name is matched too, so the SMTP and NUT items of the
    // same edition stay apart.
    static const SecretSchema smtp = {
        "org.orvane.UpsMonitor.SmtpPassword",
        SECRET_SCHEMA_NONE,
        {
            {"edition", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    static const SecretSchema nut = {
        "org.orvane.UpsMonitor.NutPassword",
        SECRET_SCHEMA_NONE,
        {
            {"edition", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    // Any slot other than nutPassword gets the SMTP schema.
    return slot == LibsecretStore::Slot::nutPassword ? &nut : &smtp;
}

SecretStoreError takeError(GError* error)
{
    // Takes ownership of the GError and frees it; a null error, as when a store call returns false
    // without one, gives "unknown error".
    SecretStoreError out{error != nullptr && error->message != nullptr ? error->message : "unknown error"};
    if (error != nullptr) {
        g_error_free(error);
    }
    return out;
}

}  // namespace

LibsecretStore::LibsecretStore(std::string edition, std::string label, Slot slot)
    : edition_(std::move(edition)), label_(std::move(label)), slot_(slot)
{
}

std::expected<std::optional<std::string>, SecretStoreError> LibsecretStore::lookupPassword()
{
    GError* error = nullptr;
    // The attribute list ends with nullptr. When no item exists, the call returns null without an
    // error, which this method returns as an empty optional.
    gchar* password =
        secret_password_lookup_sync(schemaOf(slot_), nullptr, &error, "edition", edition_.c_str(), nullptr);
    if (error != nullptr) {
        return std::unexpected(takeError(error));
    }
    if (password == nullptr) {
        return std::optional<std::string>();
    }
    std::string out(password);
    secret_password_free(password);  // wipes the copy libsecret made
    return std::optional<std::string>(std::move(out));
}

std::expected<void, SecretStoreError> LibsecretStore::storePassword(std::string_view password)
{
    // A string_view need not end in a NUL byte, so a copy supplies c_str(); the copy is zeroed
    // right after the call.
    std::string copy(password);
    GError* error = nullptr;
    gboolean ok = secret_password_store_sync(schemaOf(slot_), SECRET_COLLECTION_DEFAULT, label_.c_str(),
                                             copy.c_str(), nullptr, &error, "edition", edition_.c_str(), nullptr);
    std::fill(copy.begin(), copy.end(), '\0');
    // Either a GError or a false return counts as failure.
    if (error != nullptr || !ok) {
        return std::unexpected(takeError(error));
    }
    return {};
}

std::expected<void, SecretStoreError> LibsecretStore::clearPassword()
{
    GError* error = nullptr;
    // Clearing an item that does not exist sets no error, so it succeeds; the returned flag is not
    // checked.
    secret_password_clear_sync(schemaOf(slot_), nullptr, &error, "edition", edition_.c_str(), nullptr);
    if (error != nullptr) {
        return std::unexpected(takeError(error));
    }
    return {};
}

}  // namespace orvane::mail
