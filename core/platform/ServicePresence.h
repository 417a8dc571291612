#pragma once

#include "platform/SingleInstance.h"

#include <expected>
#include <filesystem>
#include <system_error>
#include <vector>

namespace orvane::platform {

// Whether the monitoring service runs and so owns the UPS: the service
// holds an exclusive advisory lock on a file in a known place for as long
// as it runs (the system drops it however the process ends, so a stale
// file never counts), and the desktop application looks for that lock
// before it opens the device.
class ServicePresence {
public:
    // The service's place: /run/orvane-upsd/service.lock for root (the
    // systemd unit's runtime folder), $XDG_RUNTIME_DIR/orvane-upsd.lock for
    // a user; empty when a user has no runtime folder.
    static std::filesystem::path defaultPath();
    // Every place a service may announce itself to this user: the system's
    // and the user's own.
    static std::vector<std::filesystem::path> placesToLook();

    // Takes the lock (the file readable by everyone, so that any user's
    // application can look). Fails with resource_unavailable_try_again
    // when another service holds it.
    static std::expected<ServicePresence, std::error_code> announce(const std::filesystem::path& path);
    // True while a process holds the lock at `path`.
    static bool isAnnounced(const std::filesystem::path& path);

private:
    explicit ServicePresence(OwnedFd fd) : fd_(std::move(fd)) {}
    OwnedFd fd_;
};

}  // namespace orvane::platform
