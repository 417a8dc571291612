#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform {

// What a check for updates found, with the texts to show (already in the
// current language).
struct UpdateCheckResult {
    enum class Kind { developmentBuild, upToDate, updateAvailable, failed };
    Kind kind = Kind::failed;
    std::string title;
    std::string message;
    std::string latestVersion;  // only for updateAvailable

    bool operator==(const UpdateCheckResult&) const = default;
};

// Compares the installed version with the one an update feed announces.
// Nothing is ever downloaded or run: an available update is only reported.
//
// The feed is a text whose first non-empty line is the newest version
// ("1.4.2"). Fetching it is a seam so that tests and builds without network
// support answer without touching the network.
class UpdateChecker {
public:
    // Returns the feed's body, or a description of the failure.
    using FeedFetcher = std::function<std::expected<std::string, std::string>(std::string_view url)>;

    // `installedVersion` empty (or "0.0.0") means a development build.
    UpdateChecker(std::string installedVersion, std::string feedUrl, FeedFetcher fetcher = {});

    bool isDevelopmentBuild() const;
    // Blocking for as long as the fetcher takes; call it off the UI thread
    // when a fetcher is configured.
    UpdateCheckResult check() const;

    // Dotted numeric versions, compared field by field ("1.10" > "1.9",
    // "1.2" == "1.2.0"); none when either is not such a version.
    static std::optional<int> compareVersions(std::string_view a, std::string_view b);

private:
    std::string installedVersion_;
    std::string feedUrl_;
    FeedFetcher fetcher_;
};

}  // namespace orvane::platform
