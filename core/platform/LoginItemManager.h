#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::platform {

// Why registering or unregistering the login item failed.
struct LoginItemError {
    enum class Kind { writeFailed, removeFailed };
    Kind kind = Kind::writeFailed;
    std::string path;
    std::string detail;  // the system's own text, may be empty

    std::string description() const;
    bool operator==(const LoginItemError&) const = default;
};

// Starts the application when the user logs in, through an XDG autostart
// entry: "<autostart folder>/<entry name>.desktop". The entry counts as
// registered when the file exists and is not switched off: desktops switch
// an entry off without deleting it, with "Hidden=true" (the standard) or
// "X-GNOME-Autostart-enabled=false" (GNOME's settings). Registering again
// replaces a switched-off entry with a working one.
//
// Not thread-safe; the interface calls it from its own thread only.
class LoginItemManager {
public:
    // `executable` is what the entry starts; `displayName` its name in the
    // desktop's start-up list.
    LoginItemManager(std::filesystem::path autostartDir, std::string entryName, std::filesystem::path executable,
                     std::string displayName);

    // $XDG_CONFIG_HOME/autostart, or ~/.config/autostart when that is unset
    // or not absolute.
    static std::filesystem::path defaultAutostartDir();

    bool isRegistered() const;
    // Registers when `enabled` and not yet registered, unregisters when not
    // `enabled` and registered; otherwise leaves the entry alone.
    std::expected<void, LoginItemError> setEnabled(bool enabled);

    std::filesystem::path entryPath() const;
    // The whole entry file as it is written.
    std::string entryText() const;

    // One argument of an Exec line, quoted when it needs it (desktop entry
    // rules: reserved characters go inside double quotes, where the quote,
    // backquote, dollar and backslash take a backslash), then escaped once
    // more as a desktop-file string value.
    static std::string quoteExecArgument(std::string_view argument);

private:
    std::filesystem::path autostartDir_;
    std::string entryName_;
    std::filesystem::path executable_;
    std::string displayName_;
};

}  // namespace orvane::platform
