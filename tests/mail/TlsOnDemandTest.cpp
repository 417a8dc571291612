// An executable linked without OpenSSL (the monitoring service's way):
// nothing of it is loaded until the first TLS connection, which then works
// as it does linked, its refusals included.
#include "support/ChildProcess.h"
#include "mail/MailTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

namespace orvane::mail {
namespace {

namespace fs = std::filesystem;

bool mapped(const std::string& library)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(library) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(TlsOnDemand, OpenSslIsOpenedByTheFirstTlsConnectionAndServesItAndThoseAfter)
{
    const fs::path certDir = fs::temp_directory_path() / ("tls-on-demand-" + std::to_string(getpid()));
    fs::create_directories(certDir);
    ASSERT_EQ(testing::runShell("sh " ORVANE_TEST_SUPPORT_DIR "/make_test_certificates.sh " + certDir.string()), 0);
    testing::ChildProcess server(
        {"/usr/bin/python3", MAIL_TEST_DIR "/smtp_test_server.py", certDir.string(), "sender@example.com", "pw"});
    auto ready = server.readLine(std::chrono::seconds(10));
    ASSERT_TRUE(ready && ready->starts_with("READY ")) << ready.value_or("no answer from the test server");
    const nlohmann::json ports = nlohmann::json::parse(ready->substr(6));
    SmtpOptions trusting = testing::shortLimits();
    trusting.caFile = certDir / "ca.pem";

    // A plain dialogue needs no TLS and loads none.
    MailResult plain = testing::runDialogue(testing::submissionTo("127.0.0.1", ports.at("plain"), "pw"),
                                            SmtpSecurity::startTlsIfOffered, trusting);
    ASSERT_TRUE(plain.has_value()) << plain.error().description();
    EXPECT_FALSE(mapped("libssl.so"));
    EXPECT_FALSE(mapped("libcrypto.so"));

    struct Case {
        const char* name;
        const char* host;
        const char* face;
        SmtpSecurity security;
        const char* failure;  // none: delivered
    } cases[] = {
        {"tls from the first byte", "localhost", "tls", SmtpSecurity::implicitTls, nullptr},
        {"starttls", "127.0.0.1", "starttls", SmtpSecurity::startTlsRequired, nullptr},
        {"a certificate for another host", "localhost", "wronghost", SmtpSecurity::implicitTls, "hostname mismatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MailResult result =
            testing::runDialogue(testing::submissionTo(c.host, ports.at(c.face), "pw"), c.security, trusting);
        if (!c.failure) {
            ASSERT_TRUE(result.has_value()) << result.error().description();
            auto mail = server.readLine(std::chrono::seconds(5));
            ASSERT_TRUE(mail && mail->starts_with("MAIL ")) << mail.value_or("no message recorded");
            EXPECT_TRUE(nlohmann::json::parse(mail->substr(5))["authenticated"].get<bool>());
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_NE(result.error().payload().find(c.failure), std::string::npos) << result.error().payload();
        }
    }
    EXPECT_TRUE(mapped("libssl.so"));
    EXPECT_TRUE(mapped("libcrypto.so"));

    std::error_code ignored;
    fs::remove_all(certDir, ignored);
}

}  // namespace
}  // namespace orvane::mail
