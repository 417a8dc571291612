#include "platform/AppVersion.h"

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

}  // namespace orvane::platform
