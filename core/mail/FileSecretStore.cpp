/*
 * Keeps the password as the only content of one file. Lookup first narrows the file's permissions
 * to owner read and write, then reads it. Store writes it atomically with owner-only mode and sets
 * that mode once more. Clear deletes the file.
 */
#include "mail/FileSecretStore.h"

#include "store/AtomicFile.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace orvane::mail {

namespace {

constexpr auto ownerOnly = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

SecretStoreError failure(const std::filesystem::path& path, const std::error_code& error)
{
    return {path.string() + ": " + error.message()};
}

}  // namespace

std::expected<std::optional<std::string>, SecretStoreError> FileSecretStore::lookupPassword()
{
    std::error_code error;
    // With an error code, a status failure gives a status whose exists() is false, so it reads as
    // no stored password rather than as an error.
    const auto status = std::filesystem::status(path_, error);
    if (!std::filesystem::exists(status)) {
        return std::nullopt;
    }
    // Any bit beyond owner read and write, such as group, others or execute, triggers the change
    // back to 0600.
    if ((status.permissions() & ~ownerOnly) != std::filesystem::perms::none) {
        std::filesystem::permissions(path_, ownerOnly, error);
        if (error) {
            return std::unexpected(failure(path_, error));
        }
    }
    std::ifstream in(path_, std::ios::binary);
    if (!in) {
        return std::unexpected(failure(path_, std::make_error_code(std::errc::permission_denied)));
    }
    std::string password((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An empty file counts as no password.
    if (password.empty()) {
        return std::nullopt;
    }
    return password;
}

std::expected<void, SecretStoreError> FileSecretStore::storePassword(std::string_view password)
{
    if (auto written = store::writeFileAtomically(path_, password, ownerOnly); !written) {
        return std::unexpected(failure(path_, written.error()));
    }
    std::error_code error;
    // Sets owner-only mode on whatever file now sits at the path, whatever mode the write itself
    // left.
    std::filesystem::permissions(path_, ownerOnly, error);
    if (error) {
        return std::unexpected(failure(path_, error));
    }
    return {};
}

std::expected<void, SecretStoreError> FileSecretStore::clearPassword()
{
    std::error_code error;
    // The error-code form of remove reports nothing for a missing file, so clearing twice
    // succeeds.
    std::filesystem::remove(path_, error);
    if (error) {
        return std::unexpected(failure(path_, error));
    }
    return {};
}

}  // namespace orvane::mail
