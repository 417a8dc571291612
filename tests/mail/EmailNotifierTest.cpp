/*
 * Tests how EmailNotifier turns AppSettings into a Submission for a MailSender and reports the
 * result as a SendOutcome. A FakeMailSender shared with the notifier records each submission and
 * answers at once with its preset result, so a test can read back exactly what would have been
 * sent. The validation cases check that the first failing field is reported with its exact message
 * and that nothing reaches the sender. Other tests cover trimming and splitting of fields, port
 * clamping, how sender errors and thrown exceptions become messages, and the text of each error
 * kind.
 */
#include "mail/EmailNotifier.h"
#include "mail/FakeMailSender.h"

#include <gtest/gtest.h>

namespace orvane::mail {

// gtest looks this up by argument-dependent lookup when an EXPECT_EQ on SendOutcome fails, so it
// must live in orvane::mail; without it the failure would print raw object bytes.
void PrintTo(const SendOutcome& o, std::ostream* os)
{
    *os << (o.success ? "success" : "failure") << " " << o.errorMessage.value_or("(none)");
}

namespace {

// Settings that pass every check, so in each case below the reported error can only come from the
// one change that case makes.
store::AppSettings validSettings()
{
    store::AppSettings s;
    s.smtpHost = "smtp.example.com";
    s.smtpPort = 465;
    s.smtpUseSsl = true;
    s.smtpUsername = "sender@example.com";
    s.smtpPassword = "pw";
    s.emailToAddress = "to@example.org";
    return s;
}

class EmailNotifierTest : public ::testing::Test {
protected:
    // Every fixture test goes through sendAndWait, so the outcome is returned directly rather than
    // through a callback.
    SendOutcome send(const store::AppSettings& s, std::string subject = "subject", std::string body = "body")
    {
        return notifier.sendAndWait(s, std::move(subject), std::move(body));
    }

    // Shared with the notifier, so a test can preset the result and read back the submissions the
    // notifier produced.
    std::shared_ptr<testing::FakeMailSender> sender = std::make_shared<testing::FakeMailSender>();
    // Declared after sender, so sender is already constructed when this initializer reads it.
    EmailNotifier notifier{sender};
};

TEST_F(EmailNotifierTest, ValidationFailsBeforeAnyNetworkActivity)
{
    // These two pieces bracket the offending recipient, so each case only supplies that recipient
    // as it stands after splitting and trimming.
    const std::string badTo = "收件者 Email 格式不正確: \"";
    const std::string badToEnd = "\"——多個收件人請用半形逗號分隔,每一個都必須是完整的 email 地址。";
    struct Case {
        const char* name;
        std::function<void(store::AppSettings&)> change;
        std::string message;
    } cases[] = {
        {"host of spaces is examined first",
         [](auto& s) { s.smtpHost = "  \t "; s.emailToAddress = ""; s.smtpUsername = ""; },
         "尚未填寫 SMTP 伺服器位址。"},
        {"recipients of commas and spaces", [](auto& s) { s.emailToAddress = " , ,, \t,"; }, "尚未填寫收件者 Email。"},
        {"user name of spaces", [](auto& s) { s.smtpUsername = "   "; }, "尚未填寫 SMTP 使用者 Email。"},
        {"user name not an address", [](auto& s) { s.smtpUsername = " admin "; },
         "SMTP 使用者 Email 格式不正確: \"admin\"——這一欄必須是完整的 email 地址(例如 name@example.com)。"},
        {"sender checked before recipients",
         [](auto& s) { s.smtpUsername = "admin"; s.emailToAddress = "nobody"; },
         "SMTP 使用者 Email 格式不正確: \"admin\"——這一欄必須是完整的 email 地址(例如 name@example.com)。"},
        {"full-width comma makes one recipient",
         [](auto& s) { s.emailToAddress = "a@example.org\uFF0Cb@example.org"; },
         badTo + "a@example.org\uFF0Cb@example.org" + badToEnd},
        {"first offending recipient named",
         [](auto& s) { s.emailToAddress = "ok@example.org, bad@nodot, worse"; }, badTo + "bad@nodot" + badToEnd},
        {"whitespace inside", [](auto& s) { s.emailToAddress = "a b@example.org"; }, badTo + "a b@example.org" + badToEnd},
        {"no-break space inside", [](auto& s) { s.emailToAddress = "a\u00A0b@example.org"; },
         badTo + "a\u00A0b@example.org" + badToEnd},
        {"dot right after @", [](auto& s) { s.emailToAddress = "a@.org"; }, badTo + "a@.org" + badToEnd},
        {"dot at the end", [](auto& s) { s.emailToAddress = "a@example."; }, badTo + "a@example." + badToEnd},
        {"two @", [](auto& s) { s.emailToAddress = "a@b@example.org"; }, badTo + "a@b@example.org" + badToEnd},
        {"injected command", [](auto& s) { s.emailToAddress = "a@example.org\r\nRCPT TO:<x@evil.example>"; },
         badTo + "a@example.org\r\nRCPT TO:<x@evil.example>" + badToEnd},
        {"control character", [](auto& s) { s.emailToAddress = "a\x1B[2J@example.org"; },
         badTo + "a\x1B[2J@example.org" + badToEnd},
        {"delete character", [](auto& s) { s.emailToAddress = "a\x7F@example.org"; }, badTo + "a\x7F@example.org" + badToEnd},
        {"C1 control character", [](auto& s) { s.emailToAddress = "a\u009B@example.org"; },
         badTo + "a\u009B@example.org" + badToEnd},
        {"NUL inside", [](auto& s) { s.emailToAddress = std::string("a\0b@example.org", 15); },
         badTo + std::string("a\0b@example.org", 15) + badToEnd},
        {"sender with a control character", [](auto& s) { s.smtpUsername = "me\x01@example.org"; },
         "SMTP 使用者 Email 格式不正確: \"me\x01@example.org\"——這一欄必須是完整的 email 地址(例如 name@example.com)。"},
        {"255 bytes", [](auto& s) { s.emailToAddress = std::string(243, 'a') + "@example.org"; },
         badTo + std::string(243, 'a') + "@example.org" + badToEnd},
    };
    // Each case starts from valid settings, so the expected message shows which check runs first.
    // A blank host wins over an empty recipient list and user name, and a malformed user name wins
    // over a malformed recipient. Recipients split only on the ASCII comma, so a full-width comma
    // leaves one invalid address. The 255-byte case is 243 + 12 bytes for "@example.org", one over
    // the limit tested below.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store::AppSettings s = validSettings();
        c.change(s);
        EXPECT_EQ(send(s), (SendOutcome{false, c.message}));
    }
    // Checked once after all cases: no failed validation may hand a submission to the sender.
    EXPECT_TRUE(sender->submissions.empty());
}

// SMTP carries paths of at most 254 bytes: the limit is exact.
TEST(EmailAddress, AtMost254Bytes)
{
    // 242 + 12 bytes for "@example.org" = 254 bytes, the longest address accepted; one more byte
    // is rejected.
    EXPECT_TRUE(EmailNotifier::isValidAddress(std::string(242, 'a') + "@example.org"));
    EXPECT_FALSE(EmailNotifier::isValidAddress(std::string(243, 'a') + "@example.org"));
}

TEST_F(EmailNotifierTest, ComposesSubmissionFromSettings)
{
    store::AppSettings s = validSettings();
    // Leading and trailing whitespace, including U+3000, is trimmed from host and sender. The port
    // stays 465 because only the SSL flag changed.
    s.smtpHost = "\u3000 smtp.example.com\t";
    s.smtpUsername = "  sender@example.com\t";
    s.smtpPassword = " p w ";
    s.smtpUseSsl = false;
    s.emailToAddress = "b@x.org, a@x.org ,,b@x.org,\u3000c@x.org";
    ASSERT_EQ(send(s, "Orvane UPS 告警:市電中斷", "市電中斷,UPS 已切換為電池供電。"), (SendOutcome{true, std::nullopt}));
    ASSERT_EQ(sender->submissions.size(), 1u);
    const Submission& sub = sender->submissions[0];
    EXPECT_EQ(sub.server, (SmtpServer{"smtp.example.com", 465, false}));
    // The sender address is trimmed; AUTH gets the user name as stored.
    EXPECT_EQ(sub.login, (SmtpLogin{"  sender@example.com\t", " p w "}));
    EXPECT_EQ(sub.message, (MailMessage{"sender@example.com",
                                        {"b@x.org", "a@x.org", "b@x.org", "c@x.org"},
                                        "Orvane UPS 告警:市電中斷",
                                        "市電中斷,UPS 已切換為電池供電。"}));
}

TEST_F(EmailNotifierTest, PortIsClampedIntoRange)
{
    // Settings are 64-bit and saturate at 0 and 65535 instead of wrapping; a plain cast would turn
    // 70000 into 70000 − 65536 = 4464.
    std::pair<int64_t, uint16_t> cases[] = {{70000, 65535}, {65535, 65535}, {-1, 0}, {-70000, 0}, {0, 0}, {587, 587}};
    for (auto [setting, expected] : cases) {
        store::AppSettings s = validSettings();
        s.smtpPort = setting;
        // prepare is static, so validation and composition can be checked without a sender.
        auto submission = EmailNotifier::prepare(s, "s", "b");
        ASSERT_TRUE(submission) << setting;
        EXPECT_EQ(submission->server.port, expected) << setting;
    }
}

TEST_F(EmailNotifierTest, SenderOutcomeBecomesTheMessage)
{
    // A sender error reaches the caller as its description text.
    sender->result = std::unexpected(EmailNotifierError::timedOut());
    EXPECT_EQ(send(validSettings()), (SendOutcome{false, "連線逾時,請確認伺服器位址/連接埠是否正確。"}));

    // A sender that throws from deliver without calling the completion; the outcome carries the
    // exception's what() text.
    struct Throwing : MailSender {
        void deliver(Submission, Completion) override { throw std::runtime_error("out of sockets"); }
    };
    EmailNotifier throwing(std::make_shared<Throwing>());
    EXPECT_EQ(throwing.sendAndWait(validSettings(), "s", "b"), (SendOutcome{false, "out of sockets"}));
}

TEST(EmailNotifierError, Descriptions)
{
    // The fixed messages for missing fields match those in the validation cases above.
    // connectionFailed puts a prefix before its detail, while smtpError passes its text through
    // unchanged.
    std::pair<EmailNotifierError, std::string> cases[] = {
        {EmailNotifierError::connectionFailed("Connection refused"), "連線到 SMTP 伺服器失敗: Connection refused"},
        {EmailNotifierError::smtpError("SMTP 伺服器回應非預期的狀態碼: 550 no"), "SMTP 伺服器回應非預期的狀態碼: 550 no"},
        {EmailNotifierError::missingHost(), "尚未填寫 SMTP 伺服器位址。"},
        {EmailNotifierError::missingRecipient(), "尚未填寫收件者 Email。"},
        {EmailNotifierError::missingUsername(), "尚未填寫 SMTP 使用者 Email。"},
        {EmailNotifierError::timedOut(), "連線逾時,請確認伺服器位址/連接埠是否正確。"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.description(), text);
    }
}

}  // namespace
}  // namespace orvane::mail
