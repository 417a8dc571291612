#include "platform/AppVersion.h"

#include "l10n/Loc.h"

#ifndef ORVANE_APP_VERSION
#define ORVANE_APP_VERSION ""
#endif
#ifndef ORVANE_UPDATE_FEED_URL
#define ORVANE_UPDATE_FEED_URL ""
#endif

namespace orvane::platform {

std::string_view installedAppVersion() { return ORVANE_APP_VERSION; }

std::string_view updateFeedUrl() { return ORVANE_UPDATE_FEED_URL; }

std::string appVersionText(std::optional<std::string_view> version)
{
    if (version && !version->empty() && *version != "0.0.0") {
        return std::string(*version);
    }
    return l10n::t("開發版本(未安裝)");
}

}  // namespace orvane::platform
