// Delivery to a real SMTP server (aiosmtpd) on 127.0.0.1: plain, TLS from
// the first byte and STARTTLS, with AUTH LOGIN, certificates from a test
// authority that only these tests trust.
#include "support/ChildProcess.h"
#include "mail/MailTestSupport.h"

#include "mail/EmailNotifier.h"
#include "mail/SmtpMailSender.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <future>
#include <set>

namespace orvane::mail {
namespace {

namespace fs = std::filesystem;

// The password mixes a space, a non-ASCII letter and a colon. The same constants are passed to the
// test server on its command line, so it accepts exactly these credentials.
const char* const kUser = "sender@example.com";
const char* const kPassword = "pass wörd:1";

class SmtpServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        certDir_ = fs::temp_directory_path() / ("mail-test-" + std::to_string(getpid()));
        fs::create_directories(certDir_);
        // The certificates, including the test authority's ca.pem, must exist before the server
        // starts, because the server is given the same directory.
        ASSERT_EQ(testing::runShell("sh " ORVANE_TEST_SUPPORT_DIR "/make_test_certificates.sh " + certDir_.string()), 0);
        server_ = new testing::ChildProcess(
            {"/usr/bin/python3", MAIL_TEST_DIR "/smtp_test_server.py", certDir_.string(), kUser, kPassword});
        auto ready = server_->readLine(std::chrono::seconds(10));
        // The server reports readiness with one line: "READY " followed by a JSON object that maps
        // face names to ports.
        ASSERT_TRUE(ready && ready->starts_with("READY ")) << ready.value_or("no answer from the test server");
        ports_ = nlohmann::json::parse(ready->substr(6));
    }

    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
        // Uses the error_code overload so that a failed cleanup cannot throw during teardown.
        std::error_code ignored;
        fs::remove_all(certDir_, ignored);
    }

    // at() throws when the face name is not among the ports the server reported.
    static uint16_t port(const char* face) { return ports_.at(face).get<uint16_t>(); }

    static SmtpOptions trustingTestAuthority()
    {
        SmtpOptions o = testing::shortLimits();
        // caFile adds the test authority as a trust anchor. Tests that leave it out see the
        // certificates as unverifiable.
        o.caFile = certDir_ / "ca.pem";
        return o;
    }

    static store::AppSettings settingsFor(std::string host, uint16_t p, bool useSsl)
    {
        store::AppSettings s;
        s.smtpHost = std::move(host);
        s.smtpPort = p;
        s.smtpUseSsl = useSsl;
        s.smtpUsername = kUser;
        s.smtpPassword = kPassword;
        // Given as one comma-separated string. The server's record shows it split into two RCPT
        // addresses.
        s.emailToAddress = "first@example.org, second@example.org";
        return s;
    }

    // The server's record of the message it accepted last.
    static nlohmann::json nextMail()
    {
        // The server writes one "MAIL " line with a JSON record per accepted message, so calls
        // must match deliveries one for one. If none arrives within 5 s, a failure is recorded and
        // an empty object is returned.
        auto line = server_->readLine(std::chrono::seconds(5));
        if (!line || !line->starts_with("MAIL ")) {
            ADD_FAILURE() << "the server recorded no message";
            return nlohmann::json::object();
        }
        return nlohmann::json::parse(line->substr(5));
    }

    static inline fs::path certDir_;
    static inline testing::ChildProcess* server_ = nullptr;
    static inline nlohmann::json ports_;
};

TEST_F(SmtpServerTest, MessagesArriveIntact)
{
    // A plain-text body always ends with a line break on arrival: the
    // end-of-data sequence ends its last line. An encoded body arrives as is.
    struct Case {
        const char* name;
        std::string subject;
        std::string body;
        std::string arrivedBody;
    } cases[] = {
        {"chinese", "Orvane UPS 告警:市電中斷", "市電中斷,UPS 已切換為電池供電。\n.leading dot\n..two dots\n.\n",
         "市電中斷,UPS 已切換為電池供電。\n.leading dot\n..two dots\n.\n"},
        {"ascii with dots", "Orvane UPS Alert: Utility Power Lost", ".hidden\n.\nmiddle . dot", ".hidden\n.\nmiddle . dot\n"},
        {"long line", "x", std::string(3000, 'a') + "\nend", std::string(3000, 'a') + "\nend"},
        {"crlf subject", "Alert\r\nBcc: victim@example.net", "body", "body\n"},
    };
    // Goes through EmailNotifier, so header building, encoding and recipient splitting are all
    // exercised end to end.
    EmailNotifier notifier(std::make_shared<SmtpMailSender>(trustingTestAuthority()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SendOutcome outcome = notifier.sendAndWait(settingsFor("127.0.0.1", port("plain"), false), c.subject, c.body);
        ASSERT_EQ(outcome, (SendOutcome{true, std::nullopt}));
        nlohmann::json mail = nextMail();
        EXPECT_EQ(mail["mailFrom"], kUser);
        EXPECT_EQ(mail["rcptTos"], nlohmann::json::array({"first@example.org", "second@example.org"}));
        std::string expectedSubject = c.subject;
        // The CRLF inside the subject must arrive as a single space. That keeps "Bcc: ..." inside
        // the Subject header rather than as a header of its own. Only the first CRLF is replaced,
        // which is all these cases contain.
        if (auto at = expectedSubject.find("\r\n"); at != std::string::npos) {
            expectedSubject.replace(at, 2, " ");
        }
        EXPECT_EQ(mail["subject"], expectedSubject);
        EXPECT_EQ(mail["body"], c.arrivedBody);
        // The raw message is ASCII with lines of at most 998 characters. The 3000-character line
        // and the Chinese text therefore arrive only because the body was encoded.
        EXPECT_TRUE(mail["rawIsAscii"].get<bool>());
        EXPECT_LE(mail["maxLineLength"].get<int>(), 998);
        EXPECT_TRUE(mail["authenticated"].get<bool>());
        // The Message-ID's domain comes from the sender address's domain.
        EXPECT_TRUE(mail["messageId"].get<std::string>().ends_with("@example.com>")) << mail["messageId"];
    }
}

// A server that offers AUTH PLAIN but not LOGIN gets PLAIN.
TEST_F(SmtpServerTest, PlainOnlyServerGetsAuthPlain)
{
    EmailNotifier notifier(std::make_shared<SmtpMailSender>(trustingTestAuthority()));
    SendOutcome outcome = notifier.sendAndWait(settingsFor("127.0.0.1", port("plainonly"), false), "s", "b");
    ASSERT_EQ(outcome, (SendOutcome{true, std::nullopt}));
    nlohmann::json mail = nextMail();
    EXPECT_TRUE(mail["authenticated"].get<bool>());
    EXPECT_EQ(mail["mechanism"], "PLAIN");
}

// "Use SSL/TLS" off: STARTTLS is taken whenever offered, even with a
// certificate nobody vouches for (Debian's mail server ships a self-signed
// one), and the login goes over it. On: the certificate is verified.
TEST_F(SmtpServerTest, StartTlsTheUserDidNotAskForIsNotVerified)
{
    struct Case {
        const char* name;
        const char* face;
        bool useSsl;
        const char* failure;  // none: delivered
    } cases[] = {
        {"self-signed, not asked for", "selfsigned", false, nullptr},
        {"unknown authority, not asked for", "starttls", false, nullptr},
        {"self-signed, asked for", "selfsigned", true, "self-signed certificate"},
        {"unknown authority, asked for", "starttls", true, "unable to get local issuer certificate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Port 587 with "Use SSL/TLS" on means STARTTLS; the face's own port
        // stands in for it.
        store::AppSettings settings = settingsFor("localhost", port(c.face), c.useSsl);
        // Assumes prepare succeeds for these settings; the dereference is unchecked.
        Submission submission = *EmailNotifier::prepare(settings, "s", "b");
        // No test authority: nothing these faces show can be verified.
        MailResult result = testing::runDialogue(
            submission, c.useSsl ? SmtpSecurity::startTlsRequired : securityFor(port(c.face), false),
            testing::shortLimits());
        // With useSsl on, the security is forced to startTlsRequired, since the face's port is not
        // 587. Otherwise it is whatever securityFor picks for that port with TLS off. Either way
        // shortLimits carries no caFile.
        if (!c.failure) {
            ASSERT_TRUE(result.has_value()) << result.error().description();
            nlohmann::json mail = nextMail();
            // upgraded shows that STARTTLS really took place, and authenticated shows that the
            // login went over the upgraded connection.
            EXPECT_TRUE(mail["upgraded"].get<bool>());
            EXPECT_TRUE(mail["authenticated"].get<bool>());
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_NE(result.error().payload().find(c.failure), std::string::npos) << result.error().payload();
        }
    }
}

TEST_F(SmtpServerTest, EncryptedConnections)
{
    struct Case {
        const char* name;
        const char* host;
        const char* face;
        SmtpSecurity security;
    } cases[] = {
        {"tls from the first byte", "localhost", "tls", SmtpSecurity::implicitTls},
        {"tls to an address literal", "127.0.0.1", "tls", SmtpSecurity::implicitTls},
        {"starttls when offered", "localhost", "starttls", SmtpSecurity::startTlsIfOffered},
        {"starttls required", "localhost", "starttls", SmtpSecurity::startTlsRequired},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MailResult result = testing::runDialogue(testing::submissionTo(c.host, port(c.face), kPassword), c.security,
                                                 trustingTestAuthority());
        ASSERT_TRUE(result.has_value()) << result.error().description();
        // The TLS faces speak nothing else; the STARTTLS face takes no
        // login before the upgrade.
        nlohmann::json mail = nextMail();
        EXPECT_TRUE(mail["authenticated"].get<bool>());
        EXPECT_EQ(mail["subject"], "Power notice");
    }
}

TEST_F(SmtpServerTest, UntrustworthyCertificatesFailToConnect)
{
    struct Case {
        const char* name;
        const char* face;
        bool trustTestAuthority;
        const char* reason;
    } cases[] = {
        {"name does not match", "wronghost", true, "hostname mismatch"},
        {"self-signed", "untrusted", true, "self-signed certificate"},
        {"authority not in the system store", "tls", false, "unable to get local issuer certificate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The third case drops caFile, so a certificate from the test authority cannot be verified
        // against the system store.
        SmtpOptions options = c.trustTestAuthority ? trustingTestAuthority() : testing::shortLimits();
        MailResult result = testing::runDialogue(testing::submissionTo("localhost", port(c.face)),
                                                 SmtpSecurity::implicitTls, options);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind(), EmailNotifierError::Kind::connectionFailed);
        // Every certificate rejection is a connectionFailed, with the verification reason found in
        // the payload.
        EXPECT_NE(result.error().payload().find(c.reason), std::string::npos) << result.error().payload();
    }
}

TEST_F(SmtpServerTest, RepliesSentBeforeTheUpgradeAreDropped)
{
    // A separate server with its own script. Its readiness line carries a bare port number, not
    // JSON.
    testing::ChildProcess injector({"/usr/bin/python3", MAIL_TEST_DIR "/starttls_injection_server.py", certDir_.string()});
    auto ready = injector.readLine(std::chrono::seconds(10));
    ASSERT_TRUE(ready && ready->starts_with("READY "));
    auto injectorPort = static_cast<uint16_t>(std::stoi(ready->substr(6)));
    MailResult result = testing::runDialogue(testing::submissionTo("localhost", injectorPort, kPassword),
                                             SmtpSecurity::startTlsIfOffered, trustingTestAuthority());
    ASSERT_FALSE(result);
    // The error must come from the reply given after the upgrade, not from any reply sent before
    // it.
    EXPECT_EQ(result.error(),
              EmailNotifierError::smtpError(std::string(kUnexpectedReplyPrefix) + "554 5.7.0 answer after the upgrade"));
    std::vector<std::string> afterUpgrade;
    // Collects every line the injector reports until it stays silent for 5 s. Only a fresh EHLO
    // may have been received over the upgraded connection.
    while (auto line = injector.readLine(std::chrono::seconds(5))) {
        afterUpgrade.push_back(*line);
    }
    EXPECT_EQ(afterUpgrade, std::vector<std::string>{"GOT EHLO localhost"});
}

TEST_F(SmtpServerTest, WrongPasswordReportsTheServersReply)
{
    // The login goes over the "tls" face with useSsl on, using a password the server does not
    // accept.
    store::AppSettings settings = settingsFor("localhost", port("tls"), true);
    settings.smtpPassword = "not the password";
    EmailNotifier notifier(std::make_shared<SmtpMailSender>(trustingTestAuthority()));
    SendOutcome outcome = notifier.sendAndWait(settings, "s", "b");
    EXPECT_FALSE(outcome.success);
    ASSERT_TRUE(outcome.errorMessage);
    EXPECT_TRUE(outcome.errorMessage->starts_with(std::string(kUnexpectedReplyPrefix) + "535 "))
        << *outcome.errorMessage;
    // The reported error must not echo the password that was tried.
    EXPECT_EQ(outcome.errorMessage->find("not the password"), std::string::npos);
}

TEST_F(SmtpServerTest, OverlappingSendsAllArrive)
{
    EmailNotifier notifier(std::make_shared<SmtpMailSender>(trustingTestAuthority()));
    std::vector<std::future<SendOutcome>> outcomes;
    std::vector<std::shared_ptr<std::promise<SendOutcome>>> promises;
    // Three sends overlap: even-numbered ones go to the "tls" face with TLS on, and the odd one
    // goes to "plain".
    for (int i = 0; i < 3; ++i) {
        // The promise sits behind a shared_ptr so that the callback lambda stays copyable, since
        // std::promise itself cannot be copied.
        auto promise = std::make_shared<std::promise<SendOutcome>>();
        outcomes.push_back(promise->get_future());
        notifier.send(settingsFor("localhost", port(i % 2 == 0 ? "tls" : "plain"), i % 2 == 0),
                      "notice " + std::to_string(i), "body",
                      [promise](SendOutcome o) { promise->set_value(std::move(o)); });
    }
    // A multiset because concurrent deliveries may reach the server in any order. Only the full
    // set of subjects is compared.
    std::multiset<std::string> subjects;
    for (auto& f : outcomes) {
        EXPECT_TRUE(f.get().success);
        subjects.insert(nextMail()["subject"].get<std::string>());
    }
    EXPECT_EQ(subjects, (std::multiset<std::string>{"notice 0", "notice 1", "notice 2"}));
}

}  // namespace
}  // namespace orvane::mail
