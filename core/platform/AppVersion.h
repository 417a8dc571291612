#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform {

// The version an installed build was packaged with, compiled in by the
// build (option ORVANE_APP_VERSION); empty for a development build run from
// its build folder.
std::string_view installedAppVersion();
// The update feed address an installed build checks (option
// ORVANE_UPDATE_FEED_URL); empty when none was configured.
std::string_view updateFeedUrl();

// The version shown to the user: `version` itself when it is present, not
// empty and not "0.0.0"; otherwise the development-build text in the
// current language.
std::string appVersionText(std::optional<std::string_view> version);

// The answer to --version, the same for every program of the edition: its
// name and the installed version, or "(development build)".
std::string versionLine();

}  // namespace orvane::platform
