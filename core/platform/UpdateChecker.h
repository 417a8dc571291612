#pragma once

#include "net/HttpsGet.h"

#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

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

// Compares the installed version with the one the update feed announces.
// Nothing is ever downloaded or run: an available update is only reported.
//
// The feed is read over HTTPS (certificate verified, under a time limit);
// it is a text whose first non-empty line is the newest version ("1.4.2").
//
// Checks run on a thread of the checker's own, started with the first
// check; `checkAsync` may be called from any thread.
class UpdateChecker {
public:
    // `installedVersion` empty (or "0.0.0") means a development build, which
    // never reads the feed; `feedUrl` empty means none was configured.
    UpdateChecker(std::string installedVersion, std::string feedUrl, net::HttpsGetOptions options = {});
    // Abandons a check still under way; its `done` is never called.
    ~UpdateChecker();
    UpdateChecker(const UpdateChecker&) = delete;
    UpdateChecker& operator=(const UpdateChecker&) = delete;

    bool isDevelopmentBuild() const;

    // Starts a check; `done` runs once, on the checker's thread, with what
    // it found.
    void checkAsync(std::function<void(UpdateCheckResult)> done);

    // What the feed's answer (its body, or why it could not be read) means
    // for the installed version.
    UpdateCheckResult resultFor(const std::expected<std::string, std::string>& feed) const;

    // Dotted numeric versions, compared field by field ("1.10" > "1.9",
    // "1.2" == "1.2.0"); none when either is not such a version.
    static std::optional<int> compareVersions(std::string_view a, std::string_view b);

private:
    asio::awaitable<void> check(std::function<void(UpdateCheckResult)> done);

    std::string installedVersion_;
    std::string feedUrl_;
    net::HttpsGetOptions options_;
    std::mutex threadMutex_;
    asio::io_context io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::thread thread_;
};

}  // namespace orvane::platform
