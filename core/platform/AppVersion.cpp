/*
 * Reports the version and update feed compiled into the build and formats the version for display;
 * an empty version or "0.0.0" counts as a development build.
 */
#include "platform/AppVersion.h"

#include "brand/AppBrand.h"
#include "brand/BuildInfo.h"
#include "l10n/Loc.h"

namespace orvane::platform {

std::string_view installedAppVersion() { return brand::buildInfo().version; }

std::string_view updateFeedUrl() { return brand::buildInfo().updateFeedUrl; }

std::string appVersionText(std::optional<std::string_view> version)
{
    if (version && !version->empty() && *version != "0.0.0") {
        return std::string(*version);
    }
    return l10n::t("開發版本(未安裝)");
}

std::string versionLine()
{
    const std::string_view version = installedAppVersion();
    // Uses fixed English text for a development build, while appVersionText translates its text.
    return std::string(brand::AppBrand::current().displayName()) + " " +
           (version.empty() ? std::string("(development build)") : std::string(version));
}

}  // namespace orvane::platform
