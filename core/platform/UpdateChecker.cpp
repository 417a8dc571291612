#include "platform/UpdateChecker.h"

#include "l10n/Loc.h"
#include "l10n/ShownText.h"

#include <charconv>
#include <vector>

namespace orvane::platform {

namespace {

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
    auto b = s.find_first_not_of(" \t\r");
    if (b == std::string_view::npos) {
        return {};
    }
    auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

UpdateCheckResult failure(std::string detail)
{
    UpdateCheckResult r;
    r.kind = UpdateCheckResult::Kind::failed;
    r.title = l10n::t("錯誤");
    // The detail in the same language as the prefix, where a row covers it.
    r.message = l10n::t("檢查更新失敗: ") + l10n::shownText(detail);
    return r;
}

}  // namespace

UpdateChecker::UpdateChecker(std::string installedVersion, std::string feedUrl, FeedFetcher fetcher)
    : installedVersion_(std::move(installedVersion)), feedUrl_(std::move(feedUrl)), fetcher_(std::move(fetcher))
{
}

bool UpdateChecker::isDevelopmentBuild() const { return installedVersion_.empty() || installedVersion_ == "0.0.0"; }

std::optional<int> UpdateChecker::compareVersions(std::string_view a, std::string_view b)
{
    auto fa = versionFields(a);
    auto fb = versionFields(b);
    if (!fa || !fb) {
        return std::nullopt;
    }
    size_t n = std::max(fa->size(), fb->size());
    fa->resize(n, 0);
    fb->resize(n, 0);
    for (size_t i = 0; i < n; ++i) {
        if ((*fa)[i] != (*fb)[i]) {
            return (*fa)[i] < (*fb)[i] ? -1 : 1;
        }
    }
    return 0;
}

UpdateCheckResult UpdateChecker::check() const
{
    if (isDevelopmentBuild()) {
        UpdateCheckResult r;
        r.kind = UpdateCheckResult::Kind::developmentBuild;
        r.title = l10n::t("開發版本(未安裝)");
        r.message = l10n::t("這是開發/免安裝版本,不支援自動更新。");
        return r;
    }
    if (feedUrl_.empty() || !fetcher_) {
        return failure("沒有設定更新來源");
    }
    auto body = fetcher_(feedUrl_);
    if (!body) {
        return failure(body.error());
    }
    std::string_view rest = *body;
    std::string_view latest;
    while (!rest.empty() && latest.empty()) {
        size_t nl = rest.find('\n');
        latest = trimmed(rest.substr(0, nl));
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    }
    auto order = compareVersions(installedVersion_, latest);
    if (!order) {
        return failure("更新來源的版本無法辨識");
    }
    UpdateCheckResult r;
    if (*order < 0) {
        r.kind = UpdateCheckResult::Kind::updateAvailable;
        r.title = l10n::t("有可用的更新");
        r.message = std::string(latest);
        r.latestVersion = std::string(latest);
    } else {
        r.kind = UpdateCheckResult::Kind::upToDate;
        r.title = l10n::t("檢查更新");
        r.message = l10n::t("目前已經是最新版本。");
    }
    return r;
}

}  // namespace orvane::platform
