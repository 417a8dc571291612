/*
 * Checks a text feed for a newer version on a thread the checker owns. The first checkAsync starts
 * that thread under threadMutex_, with a work guard so io_.run keeps waiting for later checks.
 * Each check is a coroutine on io_: it fetches the feed over HTTPS and hands the body, or the
 * error text, to resultFor. resultFor takes the feed's first non-blank line, compares it with the
 * installed version and builds the localized title and message. The destructor stops io_ and joins
 * the thread, so pending checks are dropped.
 */
#include "platform/UpdateChecker.h"

#include "l10n/Loc.h"
#include "l10n/ShownText.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <charconv>
#include <vector>

namespace orvane::platform {

namespace {

// Each dot-separated field must be plain decimal digits that fit an unsigned long. "1.4.2" gives
// {1,4,2}, while "1..2", "1.", "v1" and "1.2a" give none.
std::optional<std::vector<unsigned long>> versionFields(std::string_view text)
{
    std::vector<unsigned long> fields;
    size_t pos = 0;
    while (true) {
        size_t dot = text.find('.', pos);
        std::string_view part = text.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
        unsigned long value = 0;
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || ec != std::errc{} || end != part.data() + part.size()) {
            return std::nullopt;
        }
        fields.push_back(value);
        if (dot == std::string_view::npos) {
            break;
        }
        pos = dot + 1;
    }
    return fields;
}

std::string_view trimmed(std::string_view s)
{
    // Only spaces, tabs and carriage returns are trimmed, which also removes the CR of CRLF line
    // ends.
    auto b = s.find_first_not_of(" \t\r");
    if (b == std::string_view::npos) {
        return {};
    }
    auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

UpdateCheckResult failure(const std::string& detail)
{
    UpdateCheckResult r;
    r.kind = UpdateCheckResult::Kind::failed;
    r.title = l10n::t("錯誤");
    // The detail in the same language as the prefix, where a row covers it.
    r.message = l10n::t("檢查更新失敗: ") + l10n::shownText(detail);
    return r;
}

const char* const kNoFeed = "沒有設定更新來源";

}  // namespace

UpdateChecker::UpdateChecker(std::string installedVersion, std::string feedUrl, net::HttpsGetOptions options)
    : installedVersion_(std::move(installedVersion)), feedUrl_(std::move(feedUrl)), options_(std::move(options))
{
}

UpdateChecker::~UpdateChecker()
{
    io_.stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

// Only the exact text "0.0.0" counts; "0.0" is taken as a real version.
bool UpdateChecker::isDevelopmentBuild() const { return installedVersion_.empty() || installedVersion_ == "0.0.0"; }

std::optional<int> UpdateChecker::compareVersions(std::string_view a, std::string_view b)
{
    auto fa = versionFields(a);
    auto fb = versionFields(b);
    if (!fa || !fb) {
        return std::nullopt;
    }
    size_t n = std::max(fa->size(), fb->size());
    // The shorter version is padded with zeros. "1.2" against "1.2.0" becomes {1,2,0} against
    // {1,2,0} and compares equal.
    fa->resize(n, 0);
    fb->resize(n, 0);
    for (size_t i = 0; i < n; ++i) {
        if ((*fa)[i] != (*fb)[i]) {
            return (*fa)[i] < (*fb)[i] ? -1 : 1;
        }
    }
    return 0;
}

void UpdateChecker::checkAsync(std::function<void(UpdateCheckResult)> done)
{
    {
        std::lock_guard lock(threadMutex_);
        // The mutex keeps two first calls from different threads from both starting a thread. The
        // thread then serves every later check.
        if (!thread_.joinable()) {
            work_.emplace(io_.get_executor());
            thread_ = std::thread([this] { io_.run(); });
        }
    }
    asio::co_spawn(io_, check(std::move(done)), asio::detached);
}

asio::awaitable<void> UpdateChecker::check(std::function<void(UpdateCheckResult)> done)
{
    // Nothing is fetched in these cases. resultFor turns a development build into developmentBuild
    // and a missing feed into a failure carrying kNoFeed.
    if (isDevelopmentBuild() || feedUrl_.empty()) {
        done(resultFor(std::unexpected(std::string(kNoFeed))));
        co_return;
    }
    auto body = co_await net::httpsGet(feedUrl_, options_);
    if (body) {
        done(resultFor(*body));
    } else {
        done(resultFor(std::unexpected(body.error().description())));
    }
}

UpdateCheckResult UpdateChecker::resultFor(const std::expected<std::string, std::string>& feed) const
{
    if (isDevelopmentBuild()) {
        UpdateCheckResult r;
        r.kind = UpdateCheckResult::Kind::developmentBuild;
        r.title = l10n::t("開發版本(未安裝)");
        r.message = l10n::t("這是開發/免安裝版本,不支援自動更新。");
        return r;
    }
    if (!feed) {
        return failure(feed.error());
    }
    std::string_view rest = *feed;
    std::string_view latest;
    // Skips blank lines until a non-blank one. "\n  \r\n1.4.2\r\n" yields "1.4.2". A feed of only
    // blank lines leaves latest empty, which compareVersions rejects.
    while (!rest.empty() && latest.empty()) {
        size_t nl = rest.find('\n');
        latest = trimmed(rest.substr(0, nl));
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    }
    // Shown to the user: only a plain version of reasonable length counts.
    constexpr size_t kLongestVersion = 32;
    auto order = latest.size() <= kLongestVersion ? compareVersions(installedVersion_, latest) : std::nullopt;
    if (!order) {
        return failure("更新來源的版本無法辨識");
    }
    const std::string installedLine = l10n::t("目前版本: ") + installedVersion_;
    UpdateCheckResult r;
    // Only a strictly newer feed version is an update. A feed older than the installed version is
    // reported as up to date.
    if (*order < 0) {
        r.kind = UpdateCheckResult::Kind::updateAvailable;
        r.title = l10n::t("有可用的更新");
        r.message = l10n::t("最新版本: ") + std::string(latest) + "\n" + installedLine;
        r.latestVersion = std::string(latest);
    } else {
        r.kind = UpdateCheckResult::Kind::upToDate;
        r.title = l10n::t("檢查更新");
        r.message = l10n::t("目前已經是最新版本。") + "\n" + installedLine;
    }
    return r;
}

}  // namespace orvane::platform
