// The update check: what a feed's answer means for the installed version,
// then whole checks over HTTPS against a server on this machine whose
// certificate comes from a test authority that only these checks trust.
#include "platform/AppVersion.h"
#include "platform/UpdateChecker.h"

#include "l10n/Loc.h"
#include "support/LoopbackHttpsServer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using orvane::l10n::t;
using orvane::platform::UpdateChecker;
using orvane::platform::UpdateCheckResult;
using orvane::test::LoopbackHttpsServer;
using Kind = UpdateCheckResult::Kind;
using namespace std::chrono_literals;

namespace {

// Wraps a body as a successful feed read, the form resultFor takes. Failed reads are written as
// std::unexpected with their error text.
std::expected<std::string, std::string> feedBody(std::string body) { return body; }

// rfind starting at position 0 can only match at the start, so this tests for a prefix without
// searching the rest of the text.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

TEST(UpdateChecker, VersionsCompareFieldByField)
{
    // A missing order means a side is not a version. Only dot-separated decimal fields parse, so a
    // letter, an empty field, a leading v or a 23-digit field gives nullopt. Missing trailing
    // fields count as zero, so 1.2 equals 1.2.0. Fields compare as numbers, so 1.10 is above 1.9
    // and 2 is below 10.
    struct Case {
        const char* a;
        const char* b;
        std::optional<int> order;
    } cases[] = {
        {"1.10", "1.9", 1}, {"1.2", "1.2.0", 0}, {"0.9.9", "1.0", -1}, {"2", "10", -1},
        {"1.2.x", "1.2", std::nullopt}, {"1..2", "1.2", std::nullopt}, {"", "1", std::nullopt},
        {"v1.2", "1.2", std::nullopt}, {"99999999999999999999999", "1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(UpdateChecker::compareVersions(c.a, c.b), c.order);
    }
}

TEST(UpdateChecker, WhatTheFeedMeansForTheInstalledVersion)
{
    // Loc::shared is process-wide, and the expected messages are in the zh language. The test
    // therefore sets zh first and sets it again after the English check at the end.
    orvane::l10n::Loc::shared().setLanguage(orvane::l10n::AppLanguage::zh);
    const UpdateChecker checker("1.2.0", "https://updates.invalid/feed");
    // The feed's first non-blank line is taken as the version. Blank lines, including one holding
    // only a space and \r, are skipped, and later lines such as notes are ignored. So 1.10.0 is
    // newer than the installed 1.2.0. A read error's own text follows the failure prefix
    // unchanged.
    struct Case {
        const char* name;
        std::expected<std::string, std::string> feed;
        Kind kind;
        std::string message;
    } cases[] = {
        {"newer, after blank lines, with notes below", feedBody("\n \r\n1.10.0\r\nFaster start.\n"),
         Kind::updateAvailable, "最新版本: 1.10.0\n目前版本: 1.2.0"},
        {"same, written shorter", feedBody("1.2"), Kind::upToDate, "目前已經是最新版本。\n目前版本: 1.2.0"},
        {"older", feedBody("1.1.9\n"), Kind::upToDate, "目前已經是最新版本。\n目前版本: 1.2.0"},
        {"not a version", feedBody("<html>Moved</html>"), Kind::failed, "檢查更新失敗: 更新來源的版本無法辨識"},
        {"empty", feedBody(""), Kind::failed, "檢查更新失敗: 更新來源的版本無法辨識"},
        {"a version too long to be one", feedBody(std::string(40, '1')), Kind::failed,
         "檢查更新失敗: 更新來源的版本無法辨識"},
        {"unreadable feed", std::unexpected(std::string("伺服器沒有在時限內回應")), Kind::failed,
         "檢查更新失敗: 伺服器沒有在時限內回應"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const UpdateCheckResult r = checker.resultFor(c.feed);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.message, c.message);
        // latestVersion is filled only when an update is available. Up-to-date and failed results
        // leave it empty.
        EXPECT_EQ(r.latestVersion, c.kind == Kind::updateAvailable ? "1.10.0" : "");
    }
    orvane::l10n::Loc::shared().setLanguage(orvane::l10n::AppLanguage::en);
    // The same result in English shows the message is built in the language set when resultFor
    // runs, not when the checker was made.
    EXPECT_EQ(checker.resultFor(feedBody("1.3")).message, "Latest version: 1.3\nInstalled version: 1.2.0");
    orvane::l10n::Loc::shared().setLanguage(orvane::l10n::AppLanguage::zh);
}

// appVersionText returns the localised development text for no version, an empty one or 0.0.0, and
// the version itself otherwise.
TEST(AppVersion, DevelopmentTextForMissingEmptyOrZeroVersion)
{
    const std::string dev = t("開發版本(未安裝)");
    EXPECT_EQ(orvane::platform::appVersionText(std::nullopt), dev);
    EXPECT_EQ(orvane::platform::appVersionText(""), dev);
    EXPECT_EQ(orvane::platform::appVersionText("0.0.0"), dev);
    EXPECT_EQ(orvane::platform::appVersionText("1.0.3"), "1.0.3");
}

namespace {

// Shares one set of generated certificates among all tests of the suite. Each test starts its own
// loopback server with one of them.
class UpdateCheckOverHttps : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The folder is allocated with new and kept in a static pointer, so it lives from the
        // suite's first test until TearDownTestSuite deletes it.
        certificates_ = new orvane::test::TempDir();
        // The script's folder comes from the ORVANE_TEST_SUPPORT_DIR macro and is joined at
        // compile time. A non-zero exit from the shell fails the setup. The tests later rely on
        // ca.pem plus a .pem and .key for each certificate name.
        const std::string script = "sh " ORVANE_TEST_SUPPORT_DIR "/make_test_certificates.sh ";
        ASSERT_EQ(std::system((script + certificates_->path().string()).c_str()), 0);
    }
    static void TearDownTestSuite()
    {
        delete certificates_;
        certificates_ = nullptr;
    }

    static std::unique_ptr<LoopbackHttpsServer> serve(const std::string& certificate, std::string reply)
    {
        // The reply is copied into the handler, so the server returns the same bytes to every
        // request whatever it asked for.
        return std::make_unique<LoopbackHttpsServer>(*certificates_ / (certificate + ".pem"),
                                                     *certificates_ / (certificate + ".key"),
                                                     [reply](const std::string&) { return reply; });
    }

    // One whole check of `url` by an installed 1.2.0 that trusts only the
    // test authority; the result, or a failure when none came in time.
    static UpdateCheckResult check(const std::string& url, std::chrono::milliseconds limit = 5s)
    {
        orvane::net::HttpsGetOptions options;
        options.caFile = *certificates_ / "ca.pem";
        options.timeLimit = limit;
        options.userAgent = "orvane-ups-monitor/1.2.0";
        UpdateChecker checker("1.2.0", url, options);
        // The promise turns checkAsync's callback into a result that the test thread can wait on.
        std::promise<UpdateCheckResult> done;
        auto result = done.get_future();
        checker.checkAsync([&done](UpdateCheckResult r) { done.set_value(std::move(r)); });
        // The wait allows the check's own limit plus five seconds. If nothing arrives, the failure
        // is recorded and an empty result is returned so the caller's checks still run.
        if (result.wait_for(limit + 5s) != std::future_status::ready) {
            ADD_FAILURE() << "no answer from the check";
            return {};
        }
        return result.get();
    }

    // inline lets the static pointer be defined inside the class. It is null outside the suite's
    // lifetime.
    static inline orvane::test::TempDir* certificates_ = nullptr;
};

}  // namespace

TEST_F(UpdateCheckOverHttps, AnswersWithWhatTheFeedSays)
{
    orvane::l10n::Loc::shared().setLanguage(orvane::l10n::AppLanguage::zh);
    // messageStart is only a prefix because certificate failures end with a library's error text.
    // The chunked reply carries 1. and 3.0\n as two chunks, which must be joined into 1.3.0 before
    // the version is read. The 100 KiB body must be refused as too long.
    struct Case {
        const char* name;
        const char* certificate;
        std::string reply;
        Kind kind;
        std::string messageStart;
    } cases[] = {
        {"newer", "server", LoopbackHttpsServer::answer("1.3.0\n"), Kind::updateAvailable, "最新版本: 1.3.0"},
        {"same", "server", LoopbackHttpsServer::answer("1.2.0\n"), Kind::upToDate, "目前已經是最新版本。"},
        {"older", "server", LoopbackHttpsServer::answer("1.1.0\n"), Kind::upToDate, "目前已經是最新版本。"},
        {"in chunks", "server",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n1.\r\n4\r\n3.0\n\r\n0\r\n\r\n",
         Kind::updateAvailable, "最新版本: 1.3.0"},
        {"malformed feed", "server", LoopbackHttpsServer::answer("<html><body>Welcome</body></html>"), Kind::failed,
         "檢查更新失敗: 更新來源的版本無法辨識"},
        {"not HTTP", "server", "hello\r\n\r\n", Kind::failed, "檢查更新失敗: 伺服器的回應無法辨識"},
        {"no such feed", "server", LoopbackHttpsServer::answer("gone", "404 Not Found"), Kind::failed,
         "檢查更新失敗: 伺服器回應 HTTP 404 Not Found"},
        {"too long", "server", LoopbackHttpsServer::answer(std::string(100 * 1024, '1')), Kind::failed,
         "檢查更新失敗: 伺服器的回應過長"},
        {"certificate for another name", "wronghost", LoopbackHttpsServer::answer("9.0\n"), Kind::failed,
         "檢查更新失敗: 伺服器的憑證不被信任: "},
        {"certificate nobody vouches for", "untrusted", LoopbackHttpsServer::answer("9.0\n"), Kind::failed,
         "檢查更新失敗: 伺服器的憑證不被信任: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = serve(c.certificate, c.reply);
        const UpdateCheckResult r = check("https://localhost:" + std::to_string(server->port()) + "/orvane/latest");
        EXPECT_EQ(r.kind, c.kind) << r.message;
        EXPECT_TRUE(startsWith(r.message, c.messageStart)) << r.message;
        if (c.kind != Kind::failed) {
            // One plain GET of the feed, naming the host and the program.
            const auto requests = server->requests();
            // Exactly one request means the check does not retry. It must send the feed's path,
            // the Host with its port, and the configured User-Agent.
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_TRUE(startsWith(requests[0], "GET /orvane/latest HTTP/1.1\r\n")) << requests[0];
            EXPECT_NE(requests[0].find("\r\nHost: localhost:" + std::to_string(server->port()) + "\r\n"),
                      std::string::npos);
            EXPECT_NE(requests[0].find("\r\nUser-Agent: orvane-ups-monitor/1.2.0\r\n"), std::string::npos);
        }
    }
}

TEST_F(UpdateCheckOverHttps, ASilentServerEndsWithinTheTimeLimit)
{
    // The server never answers nor closes: only the check's own limit can
    // end it, and the message says that it did (check() gives up on a
    // check that never answers).
    auto server = LoopbackHttpsServer::silent();
    // The check's limit is 300 ms while check waits up to 5.3 s. A result in that window has to be
    // the checker's own timeout message.
    const UpdateCheckResult r = check("https://127.0.0.1:" + std::to_string(server->port()) + "/feed", 300ms);
    EXPECT_EQ(r.kind, Kind::failed);
    EXPECT_EQ(r.message, t("檢查更新失敗: ") + "伺服器沒有在時限內回應");
}

TEST_F(UpdateCheckOverHttps, NothingIsReadWithoutAnInstalledVersionOrAFeed)
{
    auto server = serve("server", LoopbackHttpsServer::answer("9.0\n"));
    const std::string url = "https://localhost:" + std::to_string(server->port()) + "/feed";
    // An empty or 0.0.0 installed version gives developmentBuild before any request is made. The
    // server's empty request list at the end shows that none of these checks connected. get waits
    // without a limit, so the callback must be called even though no network is used.
    for (const char* version : {"", "0.0.0"}) {
        SCOPED_TRACE(version);
        UpdateChecker checker(version, url);
        std::promise<UpdateCheckResult> done;
        checker.checkAsync([&done](UpdateCheckResult r) { done.set_value(std::move(r)); });
        const UpdateCheckResult r = done.get_future().get();
        EXPECT_EQ(r.kind, Kind::developmentBuild);
        EXPECT_EQ(r.message, t("這是開發/免安裝版本,不支援自動更新。"));
    }
    // An empty feed URL fails with the no-feed message instead of reading anything.
    UpdateChecker noFeed("1.2.0", "");
    std::promise<UpdateCheckResult> done;
    noFeed.checkAsync([&done](UpdateCheckResult r) { done.set_value(std::move(r)); });
    EXPECT_EQ(done.get_future().get().message, t("檢查更新失敗: ") + "沒有設定更新來源");
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(UpdateCheckOverHttps, AbandoningACheckWaitsForNothing)
{
    auto server = LoopbackHttpsServer::silent();
    bool called = false;
    {
        orvane::net::HttpsGetOptions options;
        options.timeLimit = 60s;
        UpdateChecker checker("1.2.0", "https://127.0.0.1:" + std::to_string(server->port()) + "/feed", options);
        // The checker is destroyed 100 ms into a check allowed 60 s. The test only ends promptly
        // if destruction does not wait for the silent server, and the callback must not run
        // afterwards.
        checker.checkAsync([&called](UpdateCheckResult) { called = true; });
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_FALSE(called);
}
