#pragma once

#include "nut/NutClient.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane::service {

// What the service's command line asks for.
struct ServiceOptions {
    std::optional<std::filesystem::path> dataDirectory;
    bool simulate = false;
    // Where NUT's upsd finds the driver socket; none: no socket.
    std::optional<std::filesystem::path> nutSocket;
    bool version = false;
    bool help = false;
    // The UPS a NUT server shares, instead of the USB bus.
    std::optional<nut::NutServerAddress> nutServer;
    // Where the desktop application reaches the service; none: the usual
    // place (see channel::systemSocketPath and userSocketPath).
    std::optional<std::filesystem::path> controlSocket;
};

// `arguments` without the program's name. "--opt VALUE" and "--opt=VALUE"
// are both taken. The error is the line to print.
std::expected<ServiceOptions, std::string> parseServiceOptions(std::span<const std::string_view> arguments);

std::string usageText(std::string_view program);

// The data folder when none is given: /var/lib/<edition folder> for root,
// the user's XDG data folder otherwise (empty when there is none). The
// simulated UPS keeps its files in a folder of its own beside it.
std::filesystem::path defaultDataDirectory(bool root, bool simulate);

}  // namespace orvane::service
