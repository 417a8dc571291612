// The SMTP dialogue against a scripted server on loopback that misbehaves
// in the ways real servers and networks do.
#include "mail/MailTestSupport.h"
#include "mail/ScriptedSmtpServer.h"

#include "mail/MailMessage.h"

#include <gtest/gtest.h>

#include <atomic>

namespace orvane::mail {
namespace {

using testing::ScriptedSmtpServer;
using Step = ScriptedSmtpServer::Step;

// Held as std::string so that expected descriptions can be built with + from a string literal.
const std::string kUnexpected = kUnexpectedReplyPrefix;

// Greeting through AUTH LOGIN for the standard submission.
std::vector<Step> throughLogin(std::vector<Step> greetingAndHello)
{
    // Moves the caller's greeting and hello steps in, then appends the AUTH LOGIN exchange after
    // them.
    std::vector<Step> s = std::move(greetingAndHello);
    // The two 334 replies prompt for the username and then the password, and 235 accepts. The
    // expected lines are the base64 of the credentials that testing::submissionTo supplies, so
    // both must stay in step with it.
    for (Step step : {ScriptedSmtpServer::expect("AUTH LOGIN"), ScriptedSmtpServer::say("334 VXNlcm5hbWU6\r\n"),
                      ScriptedSmtpServer::expect(base64Encode("sender@example.com")),
                      ScriptedSmtpServer::say("334 UGFzc3dvcmQ6\r\n"),
                      ScriptedSmtpServer::expect(base64Encode("secret pass")),
                      ScriptedSmtpServer::say("235 2.7.0 ok\r\n")}) {
        s.push_back(step);
    }
    return s;
}

// Offers AUTH LOGIN and no STARTTLS, so under startTlsIfOffered the whole dialogue stays
// unencrypted on loopback.
std::vector<Step> plainHello()
{
    return {ScriptedSmtpServer::say("220 mx ready\r\n"), ScriptedSmtpServer::expect("EHLO localhost"),
            ScriptedSmtpServer::say("250-mx\r\n250 AUTH LOGIN\r\n")};
}

// Both vectors are taken by value, so callers can chain temporaries such as
// then(throughLogin(...), transaction()).
std::vector<Step> then(std::vector<Step> head, std::vector<Step> tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Expects one RCPT for each of the two recipients of testing::submissionTo, in order. The second
// RCPT answers 251, and the Delivered case passes with it, so a 251 counts as acceptance. readData
// consumes the message through its end-of-data line before the final 250. The QUIT that follows
// has no step of its own, yet Delivered still expects no failures.
std::vector<Step> transaction()
{
    using S = ScriptedSmtpServer;
    return {S::expect("MAIL FROM:<sender@example.com>"), S::say("250 ok\r\n"),
            S::expect("RCPT TO:<first@example.org>"),    S::say("250 ok\r\n"),
            S::expect("RCPT TO:<second@example.org>"),   S::say("251 forwarded\r\n"),
            S::expect("DATA"),                           S::say("354 go ahead\r\n"),
            S::readData(),                               S::say("250 queued\r\n")};
}

// name becomes the gtest parameter name through the suite's name generator, so it must be usable
// as a test name (letters, digits, underscores).
struct DialogueCase {
    const char* name;
    std::vector<Step> script;
    // Compared exactly with the client's error description, including the reply-code prefix.
    std::optional<std::string> error;  // description; none means delivered
    // Becomes options.receiveTimeout, which is the limit on a single wait for server bytes.
    int receiveLimitMs = 2000;
};

class ScriptedDialogue : public ::testing::TestWithParam<DialogueCase> {};

// Checks three things: the server saw exactly the scripted lines, the result matches the expected
// outcome, and the client closed its socket.
TEST_P(ScriptedDialogue, EndsAsExpectedAndClosesTheConnection)
{
    const DialogueCase& c = GetParam();
    ScriptedSmtpServer server(c.script);
    auto options = testing::shortLimits();
    options.receiveTimeout = std::chrono::milliseconds(c.receiveLimitMs);
    MailResult result = testing::runDialogue(testing::submissionTo("127.0.0.1", server.port()),
                                             SmtpSecurity::startTlsIfOffered, options);
    // finish() gathers the server's report, which includes any deviations from the script and
    // whether the client closed.
    auto report = server.finish();
    EXPECT_EQ(report.failures, std::vector<std::string>{});
    if (c.error) {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().description(), *c.error);
    } else {
        // gtest evaluates the streamed message only when the expectation fails, so error() is
        // never called on a successful result.
        EXPECT_TRUE(result.has_value()) << result.error().description();
    }
    // When the script hangs up first, whether the client closed cannot be told apart from the
    // server's own close, so the check is skipped.
    bool serverHungUp = std::any_of(c.script.begin(), c.script.end(),
                                    [](const Step& s) { return s.kind == Step::Kind::hangUp; });
    if (!serverHungUp) {
        EXPECT_TRUE(report.clientClosed);
    }
}

using S = ScriptedSmtpServer;

// Each case runs the client with startTlsIfOffered against one script. Worked cases:
// RefusalInGreetingFailsAtHello shows a 554 greeting still draws an EHLO, and the failure comes
// from the EHLO reply. In OnlyTheLastLineCodeCounts, "250-fine" then "550 but no" fails on the
// final line's code, and the reply's lines are joined with \n. SeveralRepliesInOneSegment sends
// two replies at once, so the client must hold the second for the first RCPT. SilentServerTimesOut
// sets a 300 ms limit against a 600 ms pause. EachWaitHasItsOwnLimit pauses 200 ms twice inside
// one reply and still succeeds, so the limit applies per wait.
INSTANTIATE_TEST_SUITE_P(
    Replies, ScriptedDialogue,
    ::testing::Values(
        DialogueCase{"Delivered", then(throughLogin(plainHello()), transaction()), std::nullopt},
        DialogueCase{"RefusalInGreetingFailsAtHello",
                     {S::say("554 5.3.2 not now\r\n"), S::expect("EHLO localhost"), S::say("554 5.3.2 not now\r\n")},
                     kUnexpected + "554 5.3.2 not now"},
        DialogueCase{"MultiLineHelloIsReadToItsLastLine",
                     then(throughLogin({S::say("220 mx\r\n"), S::expect("EHLO localhost"),
                                        S::say("250-mx greets you\r\n250-SIZE 1000\r\n"), S::quiet(150),
                                        S::say("250 8BITMIME\r\n")}),
                          transaction()),
                     std::nullopt},
        DialogueCase{"OnlyTheLastLineCodeCounts",
                     {S::say("220 mx\r\n"), S::expect("EHLO localhost"), S::say("250-fine\r\n550 but no\r\n")},
                     kUnexpected + "250-fine\n550 but no"},
        DialogueCase{"BareCodeLineEndsTheReply",
                     then(throughLogin({S::say("220\r\n"), S::expect("EHLO localhost"), S::say("250\r\n")}),
                          transaction()),
                     std::nullopt},
        DialogueCase{"ReplySplitAcrossSegments",
                     then(throughLogin({S::say("22"), S::pause(40), S::say("0 mx\r"), S::pause(40), S::say("\n"),
                                        S::expect("EHLO localhost"), S::say("250-a\r\n25"), S::pause(40),
                                        S::say("0 b\r\n")}),
                          transaction()),
                     std::nullopt},
        DialogueCase{"SeveralRepliesInOneSegment",
                     then(throughLogin(plainHello()),
                          {S::expect("MAIL FROM:"), S::say("250 sender ok\r\n250 first ok\r\n"),
                           S::expect("RCPT TO:<first@example.org>"), S::expect("RCPT TO:<second@example.org>"),
                           S::say("250 second ok\r\n"), S::expect("DATA"), S::say("354 go\r\n"), S::readData(),
                           S::say("250 queued\r\n")}),
                     std::nullopt},
        DialogueCase{"RecipientRejected",
                     then(throughLogin(plainHello()),
                          {S::expect("MAIL FROM:"), S::say("250 ok\r\n"), S::expect("RCPT TO:<first@example.org>"),
                           S::say("550 5.1.1 <first@example.org>: no such user\r\n")}),
                     kUnexpected + "550 5.1.1 <first@example.org>: no such user"},
        DialogueCase{"WrongPassword",
                     {S::say("220 mx\r\n"), S::expect("EHLO"), S::say("250 mx\r\n"), S::expect("AUTH LOGIN"),
                      S::say("334 x\r\n"), S::expect(base64Encode("sender@example.com")), S::say("334 y\r\n"),
                      S::expect(base64Encode("secret pass")), S::say("535 5.7.8 bad credentials\r\n")},
                     kUnexpected + "535 5.7.8 bad credentials"},
        DialogueCase{"ServerClosesAfterGreeting",
                     {S::say("220 mx\r\n"), S::expect("EHLO localhost"), S::hangUp()},
                     "連線到 SMTP 伺服器失敗: 伺服器提早關閉連線"},
        DialogueCase{"ServerClosesInsideAReply",
                     {S::say("220 mx\r\n"), S::expect("EHLO localhost"), S::say("250-mx\r\n250 AU"), S::hangUp()},
                     "連線到 SMTP 伺服器失敗: 伺服器提早關閉連線"},
        DialogueCase{"SilentServerTimesOut", {S::pause(600)}, "連線逾時,請確認伺服器位址/連接埠是否正確。", 300},
        DialogueCase{"EachWaitHasItsOwnLimit",
                     then(throughLogin({S::say("220 mx\r\n"), S::expect("EHLO localhost"), S::say("250-a\r\n"),
                                        S::pause(200), S::say("250-b\r\n"), S::pause(200), S::say("250 c\r\n")}),
                          transaction()),
                     std::nullopt, 300},
        DialogueCase{"FailedGoodbyeStillDelivers",
                     then(throughLogin(plainHello()),
                          {S::expect("MAIL FROM:"), S::say("250 ok\r\n"), S::expect("RCPT"), S::say("250 ok\r\n"),
                           S::expect("RCPT"), S::say("250 ok\r\n"), S::expect("DATA"), S::say("354 go\r\n"),
                           S::readData(), S::say("250 queued\r\n"), S::hangUp()}),
                     std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

// The mechanism follows what the last EHLO offered: PLAIN only when LOGIN
// is not offered and PLAIN is; LOGIN otherwise (also when the server names
// no mechanism at all).
TEST(SmtpClient, LoginMechanismFollowsTheOffer)
{
    const std::string plainLine = "AUTH PLAIN " + base64Encode(std::string("\0sender@example.com\0secret pass", 31));
    struct Case {
        const char* name;
        std::string helloReply;
        std::string firstAuthLine;
    };
    // "auth cram-md5 plain" is lower case and "AUTH=PLAIN" uses the older form, so mechanism names
    // must be matched without regard to case and in both spellings.
    const Case cases[] = {
        {"plain only", "250-mx\r\n250 AUTH PLAIN\r\n", plainLine},
        {"plain only, older form", "250-mx\r\n250-AUTH=PLAIN\r\n250 8BITMIME\r\n", plainLine},
        {"plain and others", "250-mx\r\n250 auth cram-md5 plain\r\n", plainLine},
        {"both", "250-mx\r\n250 AUTH PLAIN LOGIN\r\n", "AUTH LOGIN"},
        {"none named", "250-mx\r\n250 SIZE 1000\r\n", "AUTH LOGIN"},
        {"neither", "250-mx\r\n250 AUTH XOAUTH2\r\n", "AUTH LOGIN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Step> script = {S::say("220 mx\r\n"), S::expect("EHLO localhost"), S::say(c.helloReply),
                                    S::expect(c.firstAuthLine)};
        // Only the PLAIN cases get a 235 and a full transaction. The other cases get a 504, which
        // ends the dialogue right after the first AUTH line, enough to show which mechanism was
        // chosen.
        if (c.firstAuthLine == plainLine) {
            script.push_back(S::say("235 2.7.0 ok\r\n"));
            script = then(script, transaction());
        } else {
            script.push_back(S::say("504 5.7.4 not this one\r\n"));
        }
        ScriptedSmtpServer server(script);
        MailResult result =
            testing::runDialogue(testing::submissionTo("127.0.0.1", server.port()), SmtpSecurity::startTlsIfOffered);
        auto report = server.finish();
        EXPECT_EQ(report.failures, std::vector<std::string>{});
        // lines[0] is the EHLO, so lines[1] is the first authentication line the client sent.
        ASSERT_GE(report.lines.size(), 2u);
        EXPECT_EQ(report.lines[1], c.firstAuthLine);
        EXPECT_EQ(result.has_value(), c.firstAuthLine == plainLine);
    }
}

// A server that answers one byte at a time, each within the limit of a
// single wait, is cut off by the limit of the whole dialogue.
TEST(SmtpClient, TheWholeDialogueHasALimit)
{
    std::vector<Step> script;
    // "220 mx ready\r\n" is 14 bytes, and each byte is followed by an 80 ms pause, giving 1120 ms
    // in all. Each pause is under the 300 ms wait limit, but the 600 ms dialogue limit is hit
    // after about 7 bytes, before the greeting is complete.
    for (char c : std::string("220 mx ready\r\n")) {
        script.push_back(S::say(std::string(1, c)));
        script.push_back(S::pause(80));
    }
    script = then(throughLogin(then(script, {S::expect("EHLO localhost"), S::say("250 mx\r\n")})), transaction());
    ScriptedSmtpServer server(script);
    auto options = testing::shortLimits();
    options.receiveTimeout = std::chrono::milliseconds(300);
    options.dialogueTimeout = std::chrono::milliseconds(600);
    MailResult result =
        testing::runDialogue(testing::submissionTo("127.0.0.1", server.port()), SmtpSecurity::startTlsIfOffered, options);
    auto report = server.finish();
    EXPECT_EQ(result, std::unexpected(EmailNotifierError::timedOut()));
    // The greeting never finishes, so no EHLO is ever sent.
    EXPECT_EQ(report.lines, std::vector<std::string>{});
    EXPECT_TRUE(report.clientClosed);
}

TEST(SmtpClient, SendsCommandsAndDataExactly)
{
    ScriptedSmtpServer server(then(throughLogin(plainHello()), transaction()));
    auto submission = testing::submissionTo("127.0.0.1", server.port());
    // Exercises dot-stuffing. ".hidden" must become "..hidden" and a lone "." must become "..",
    // while "a.b" is left alone. Each LF becomes CRLF.
    submission.message.body = ".hidden\n.\na.b\nlast\n";
    ASSERT_TRUE(testing::runDialogue(submission, SmtpSecurity::startTlsIfOffered));
    auto report = server.finish();
    std::vector<std::string> expected = {"EHLO localhost",
                                         "AUTH LOGIN",
                                         base64Encode("sender@example.com"),
                                         base64Encode("secret pass"),
                                         "MAIL FROM:<sender@example.com>",
                                         "RCPT TO:<first@example.org>",
                                         "RCPT TO:<second@example.org>",
                                         "DATA",
                                         "QUIT"};
    // QUIT follows the final 250 even though the script has no step for it.
    EXPECT_EQ(report.lines, expected);
    // The headers open with From, a To line joining both recipients with ", ", the default subject
    // of testing::submissionTo, and then Date.
    EXPECT_TRUE(report.data.starts_with("From: sender@example.com\r\nTo: first@example.org, second@example.org\r\n"
                                        "Subject: Power notice\r\nDate: "))
        << report.data;
    // "\r\n\r\n" ends the headers. After the body's own final line break comes an empty line, then
    // the "." terminator.
    EXPECT_TRUE(report.data.ends_with("\r\n\r\n..hidden\r\n..\r\na.b\r\nlast\r\n\r\n.\r\n")) << report.data;
}

// When the recipient list is empty, no RCPT is sent and the client still issues DATA. The server's
// 503 becomes an smtpError carrying the usual prefix.
TEST(SmtpClient, EmptyRecipientListSendsNoRcptAndDataDecides)
{
    ScriptedSmtpServer server(then(throughLogin(plainHello()), {S::expect("MAIL FROM:"), S::say("250 ok\r\n"),
                                                                 S::expect("DATA"),
                                                                 S::say("503 5.5.1 no valid recipients\r\n")}));
    auto submission = testing::submissionTo("127.0.0.1", server.port());
    submission.message.to.clear();
    MailResult result = testing::runDialogue(submission, SmtpSecurity::startTlsIfOffered);
    EXPECT_EQ(server.finish().failures, std::vector<std::string>{});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), EmailNotifierError::smtpError(kUnexpected + "503 5.5.1 no valid recipients"));
}

// STARTTLS is required, but plainHello does not offer it. The client must stop after EHLO without
// sending AUTH, and must still close the connection.
TEST(SmtpClient, RequiredStartTlsMissingStopsBeforeLogin)
{
    ScriptedSmtpServer server(plainHello());
    MailResult result =
        testing::runDialogue(testing::submissionTo("127.0.0.1", server.port()), SmtpSecurity::startTlsRequired);
    auto report = server.finish();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), EmailNotifierError::Kind::startTlsUnavailable);
    EXPECT_EQ(report.lines, std::vector<std::string>{"EHLO localhost"});
    EXPECT_TRUE(report.clientClosed);
}

TEST(SmtpClient, RefusesPasswordInClearToAnotherMachine)
{
    // Loopback is the only peer a test can reach, so the loopback exemption
    // is switched off to see the refusal.
    ScriptedSmtpServer server(plainHello());
    auto options = testing::shortLimits();
    options.allowPlainLoginToLoopback = false;
    MailResult result = testing::runDialogue(testing::submissionTo("127.0.0.1", server.port()),
                                             SmtpSecurity::startTlsIfOffered, options);
    auto report = server.finish();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), EmailNotifierError::Kind::insecureLoginRefused);
    EXPECT_EQ(report.lines, std::vector<std::string>{"EHLO localhost"});
    // The refusal's description must not carry the password.
    EXPECT_EQ(result.error().description().find("secret pass"), std::string::npos);
}

// Under implicitTls the client waits for the TLS handshake, and the server stays silent for 600
// ms. The 300 ms connectTimeout covers that wait, so the result is a timeout rather than a
// connection failure.
TEST(SmtpClient, StalledTlsHandshakeTimesOutUnderTheConnectLimit)
{
    ScriptedSmtpServer server({S::pause(600)});
    auto options = testing::shortLimits();
    options.connectTimeout = std::chrono::milliseconds(300);
    MailResult result =
        testing::runDialogue(testing::submissionTo("127.0.0.1", server.port()), SmtpSecurity::implicitTls, options);
    EXPECT_EQ(result, std::unexpected(EmailNotifierError::timedOut()));
    EXPECT_TRUE(server.finish().clientClosed);
}

// Nothing listens on the port, so the connect is refused. The description is the fixed
// connection-failure prefix followed by the payload.
TEST(SmtpClient, RefusedConnectionIsAConnectionFailure)
{
    uint16_t port = testing::unusedLoopbackPort();
    MailResult result = testing::runDialogue(testing::submissionTo("127.0.0.1", port), SmtpSecurity::startTlsIfOffered);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), EmailNotifierError::Kind::connectionFailed);
    EXPECT_EQ(result.error().description(), "連線到 SMTP 伺服器失敗: " + result.error().payload());
}

// The script never answers EHLO, so the delivery is parked mid-dialogue. waitForLines makes sure
// EHLO has arrived before the sender goes out of scope. Destruction must close the socket and
// never run the completion callback, so completions stays 0.
TEST(SmtpMailSender, DestroyingTheSenderAbandonsDeliveriesAndClosesThem)
{
    ScriptedSmtpServer server({S::say("220 mx\r\n"), S::expect("EHLO localhost")});
    // Atomic so that a callback from another thread would be counted without a data race.
    std::atomic<int> completions = 0;
    {
        SmtpMailSender sender(testing::shortLimits());
        sender.deliver(testing::submissionTo("127.0.0.1", server.port()), [&](MailResult) { ++completions; });
        ASSERT_TRUE(server.waitForLines(1, std::chrono::seconds(5)));
    }
    auto report = server.finish();
    EXPECT_EQ(report.failures, std::vector<std::string>{});
    EXPECT_EQ(report.lines, std::vector<std::string>{"EHLO localhost"});
    EXPECT_TRUE(report.clientClosed);
    EXPECT_EQ(completions, 0);
}

// With TLS on, 465 and unlisted ports such as 2525 map to implicitTls, while 587 and 25 map to
// startTlsRequired. With TLS off, the port is ignored, so even 465 gets startTlsIfOffered.
TEST(SmtpClient, SecurityFollowsPortAndSetting)
{
    struct Case {
        uint16_t port;
        bool useTls;
        SmtpSecurity expected;
    } cases[] = {
        {465, true, SmtpSecurity::implicitTls},        {587, true, SmtpSecurity::startTlsRequired},
        {25, true, SmtpSecurity::startTlsRequired},    {2525, true, SmtpSecurity::implicitTls},
        {587, false, SmtpSecurity::startTlsIfOffered}, {465, false, SmtpSecurity::startTlsIfOffered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        EXPECT_EQ(securityFor(c.port, c.useTls), c.expected);
    }
}

}  // namespace
}  // namespace orvane::mail
