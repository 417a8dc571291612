/*
 * Works out the per-user data folder from the environment, unless a process-wide override was set
 * first.
 */
#include "store/AppPaths.h"

#include "brand/AppBrand.h"

#include <cstdlib>
#include <string>

namespace orvane::store {

namespace {
std::filesystem::path& overridden()
{
    // Function-local static; empty means no override is in effect.
    static std::filesystem::path dir;
    return dir;
}
}  // namespace

std::filesystem::path AppPaths::dataDirectory()
{
    if (!overridden().empty()) {
        // An override is used exactly as given, without the edition's folder name.
        return overridden();
    }
    std::filesystem::path base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // Only an absolute XDG_DATA_HOME counts; an empty or relative one falls back to HOME.
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') {
            // No per-user place: never a shared folder such as /tmp instead.
            return {};
        }
        // HOME=/home/u with no usable XDG_DATA_HOME gives /home/u/.local/share followed by the
        // folder name.
        base = std::filesystem::path(home) / ".local" / "share";
    }
    return base / std::string(brand::AppBrand::current().settingsFolderName());
}

void AppPaths::overrideDataDirectory(std::filesystem::path dir) { overridden() = std::move(dir); }

}  // namespace orvane::store
