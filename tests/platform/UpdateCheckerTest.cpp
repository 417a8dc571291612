#include "platform/AppVersion.h"
#include "platform/UpdateChecker.h"

#include "l10n/Loc.h"

#include <gtest/gtest.h>

using orvane::platform::UpdateChecker;
using Kind = orvane::platform::UpdateCheckResult::Kind;

TEST(UpdateChecker, DevelopmentBuildAnswersWithoutFetching)
{
    for (const char* version : {"", "0.0.0"}) {
        SCOPED_TRACE(version);
        int fetches = 0;
        UpdateChecker checker(version, "https://example.invalid/feed", [&](std::string_view) {
            ++fetches;
            return std::expected<std::string, std::string>("9.9.9");
        });
        auto r = checker.check();
        EXPECT_EQ(r.kind, Kind::developmentBuild);
        EXPECT_EQ(r.message, orvane::l10n::t("這是開發/免安裝版本,不支援自動更新。"));
        EXPECT_EQ(fetches, 0);
    }
}

TEST(UpdateChecker, InstalledBuildComparesWithTheFeed)
{
    struct Case {
        const char* installed;
        std::expected<std::string, std::string> feed;
        Kind kind;
    };
    const Case cases[] = {
        {"1.2.0", std::string("\n1.10.0\nnotes"), Kind::updateAvailable},
        {"1.10", std::string("1.9.9\n"), Kind::upToDate},
        {"1.2", std::string("1.2.0"), Kind::upToDate},
        {"1.2", std::string("garbage"), Kind::failed},
        {"1.2", std::unexpected(std::string("timeout")), Kind::failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.installed);
        UpdateChecker checker(c.installed, "https://example.invalid/feed",
                              [&](std::string_view) { return c.feed; });
        auto r = checker.check();
        EXPECT_EQ(r.kind, c.kind);
        if (c.kind == Kind::failed) {
            EXPECT_EQ(r.message.rfind(orvane::l10n::t("檢查更新失敗: "), 0), 0u);
        }
    }
    UpdateChecker noFeed("1.0", "");
    EXPECT_EQ(noFeed.check().kind, Kind::failed);
}

TEST(AppVersion, DevelopmentTextForMissingEmptyOrZeroVersion)
{
    const std::string dev = orvane::l10n::t("開發版本(未安裝)");
    EXPECT_EQ(orvane::platform::appVersionText(std::nullopt), dev);
    EXPECT_EQ(orvane::platform::appVersionText(""), dev);
    EXPECT_EQ(orvane::platform::appVersionText("0.0.0"), dev);
    EXPECT_EQ(orvane::platform::appVersionText("1.0.3"), "1.0.3");
}
