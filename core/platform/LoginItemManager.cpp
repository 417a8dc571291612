/*
 * Manages one XDG autostart entry file. entryText builds its contents, isRegistered reads an
 * existing file back, and setEnabled compares the wanted state with the current one before writing
 * or deleting. Nothing is cached: each call reads the file again, so the next call sees any change
 * a desktop makes to the entry.
 */
#include "platform/LoginItemManager.h"

#include "store/AtomicFile.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace orvane::platform {

std::string LoginItemError::description() const
{
    std::string text = kind == Kind::writeFailed ? "無法寫入自動啟動設定: " : "無法移除自動啟動設定: ";
    text += path;
    if (!detail.empty()) {
        text += " (" + detail + ")";
    }
    return text;
}

LoginItemManager::LoginItemManager(std::filesystem::path autostartDir, std::string entryName,
                                   std::filesystem::path executable, std::string displayName)
    : autostartDir_(std::move(autostartDir)), entryName_(std::move(entryName)), executable_(std::move(executable)),
      displayName_(std::move(displayName))
{
}

std::filesystem::path LoginItemManager::defaultAutostartDir()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && std::filesystem::path(config).is_absolute()) {
        return std::filesystem::path(config) / "autostart";
    }
    const char* home = std::getenv("HOME");
    // When HOME is unset as well, this gives the relative path .config/autostart, which resolves
    // against the working folder.
    return std::filesystem::path(home != nullptr ? home : "") / ".config" / "autostart";
}

std::filesystem::path LoginItemManager::entryPath() const { return autostartDir_ / (entryName_ + ".desktop"); }

bool LoginItemManager::isRegistered() const
{
    std::ifstream in(entryPath());
    if (!in) {
        return false;
    }
    std::string line;
    bool inMainGroup = false;
    while (std::getline(in, line)) {
        // Strips a carriage return so that a file saved with CRLF line ends compares the same.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty() && line.front() == '[') {
            // Only keys in the [Desktop Entry] group count; an off switch in any other group is
            // ignored.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) {
            continue;
        }
        auto eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        auto trim = [](std::string s) {
            auto b = s.find_first_not_of(" \t");
            auto e = s.find_last_not_of(" \t");
            return b == std::string::npos ? std::string{} : s.substr(b, e - b + 1);
        };
        const std::string key = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false")) {
            return false;
        }
    }
    // A file that opens and has no off switch counts as registered, even an empty one.
    return true;
}

std::string LoginItemManager::quoteExecArgument(std::string_view argument)
{
    static constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string exec;
    // Example: /opt/my app/orvane holds a blank, so it becomes "/opt/my app/orvane" in quotes. An
    // empty argument is quoted too, giving "" rather than nothing.
    if (!argument.empty() && argument.find_first_of(reserved) == std::string_view::npos) {
        exec = argument;
    } else {
        exec = "\"";
        for (char c : argument) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') {
                exec += '\\';
            }
            exec += c;
        }
        exec += '"';
    }
    // A desktop-file string value escapes its own backslashes once more.
    std::string value;
    // Example: the argument a\b gets its backslash escaped inside quotes, giving "a\\b", and then
    // each backslash doubles again, giving "a\\\\b" in the file.
    for (char c : exec) {
        if (c == '\\') {
            value += "\\\\";
        } else {
            value += c;
        }
    }
    return value;
}

std::string LoginItemManager::entryText() const
{
    std::string name;
    for (char c : displayName_) {
        // Line breaks in the name become blanks so that the name cannot start a new key line in
        // the file.
        name += (c == '\n' || c == '\r') ? ' ' : c;
    }
    std::ostringstream out;
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=" << name << "\n"
        << "Exec=" << quoteExecArgument(executable_.string()) << "\n"
        << "Icon=" << entryName_ << "\n"
        << "Terminal=false\n"
        << "X-GNOME-Autostart-enabled=true\n";
    return out.str();
}

std::expected<void, LoginItemError> LoginItemManager::setEnabled(bool enabled)
{
    // A switched-off entry reads as not registered, so enabling it rewrites the whole file and the
    // off switch is gone.
    bool registered = isRegistered();
    if (enabled == registered) {
        return {};
    }
    if (enabled) {
        // Mode 0644: readable by everyone, writable only by the owner.
        auto perms = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write
                     | std::filesystem::perms::group_read | std::filesystem::perms::others_read;
        if (!store::writeFileAtomically(entryPath(), entryText(), perms)) {
            return std::unexpected(LoginItemError{LoginItemError::Kind::writeFailed, entryPath().string(), {}});
        }
        return {};
    }
    std::error_code ec;
    // Removal runs only after isRegistered found the file. The system's message becomes the detail
    // here, whereas a failed write carries no detail.
    std::filesystem::remove(entryPath(), ec);
    if (ec) {
        return std::unexpected(LoginItemError{LoginItemError::Kind::removeFailed, entryPath().string(), ec.message()});
    }
    return {};
}

}  // namespace orvane::platform
