/*
 * Builds the control channel's socket paths from the current edition's settings folder name: one
 * under /run for the system service, one under XDG_RUNTIME_DIR for a per-user service.
 */
#include "channel/ChannelPaths.h"

#include "brand/AppBrand.h"

#include <cstdlib>
#include <string>

namespace orvane::channel {

namespace {
std::string folder() { return std::string(brand::AppBrand::current().settingsFolderName()); }
}  // namespace

std::filesystem::path systemSocketPath() { return std::filesystem::path("/run") / folder() / "control.sock"; }

std::filesystem::path userSocketPath()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An unset or relative XDG_RUNTIME_DIR yields an empty path, which socketsToTry skips.
    if (runtime == nullptr || runtime[0] != '/') {
        return {};
    }
    return std::filesystem::path(runtime) / folder() / "control.sock";
}

std::vector<std::filesystem::path> socketsToTry()
{
    std::vector<std::filesystem::path> paths;
    if (auto user = userSocketPath(); !user.empty()) {
        paths.push_back(std::move(user));
    }
    // The system socket is always added last, so the list is never empty.
    paths.push_back(systemSocketPath());
    return paths;
}

}  // namespace orvane::channel
