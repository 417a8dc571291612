#pragma once

#include "mail/EmailNotifierError.h"
#include "mail/MailSender.h"
#include "store/AppSettings.h"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::mail {

// The outcome of one send: success, or the text to show the user.
struct SendOutcome {
    bool success = false;
    std::optional<std::string> errorMessage;

    bool operator==(const SendOutcome&) const = default;
};

// Translation keys of the test message sent from the e-mail settings page.
inline constexpr const char* kTestMessageSubjectKey = "Orvane UPS 測試信";
inline constexpr const char* kTestMessageBodyKey = "這是一封測試信,確認 Email 通知設定正確。";

// The single entry point for sending an e-mail from the SMTP settings.
// It never fails towards its caller: every problem ends as a SendOutcome.
//
// Thread safety: `send` may be called from any thread and several sends may
// overlap; each works on its own copy of the settings. The notifier does not
// own the settings and keeps no state besides the sender.
class EmailNotifier {
public:
    using Completion = std::function<void(SendOutcome)>;

    explicit EmailNotifier(std::shared_ptr<MailSender> sender);

    // Validates the settings and hands the message to the sender; returns
    // at once. `done` (optional) is called exactly once with the outcome:
    // for a validation failure on the calling thread before `send` returns,
    // otherwise on the sender's thread. Callers that only notify pass none.
    void send(const store::AppSettings& settings, std::string subject, std::string body,
              Completion done = {}) const;

    // Blocks until the outcome is known. Never call it on the sender's own
    // thread.
    SendOutcome sendAndWait(const store::AppSettings& settings, std::string subject, std::string body) const;

    // The test message of the settings page, in the current language.
    void sendTestMessage(const store::AppSettings& settings, Completion done) const;

    // Validation and composition, before any network activity; the first
    // failing check decides: host, recipients, user name, the user name's
    // form, each recipient's form. The port is clamped into 0...65535.
    static std::expected<Submission, EmailNotifierError> prepare(const store::AppSettings& settings,
                                                                 std::string subject, std::string body);

    static SendOutcome outcomeOf(const MailResult& result);

    // `text` without leading and trailing horizontal white space (spaces,
    // tabs and their Unicode kin); line breaks stay.
    static std::string trimmed(std::string_view text);
    // The recipient field cut at ASCII commas, each piece trimmed, empty
    // pieces dropped; order and duplicates kept.
    static std::vector<std::string> recipients(std::string_view field);
    // One or more characters that are neither white space, control
    // characters nor "@", an "@", then such characters, a dot and more such
    // characters; at most 254 bytes.
    static bool isValidAddress(std::string_view address);
    static constexpr size_t maxAddressBytes = 254;

private:
    std::shared_ptr<MailSender> sender_;
};

}  // namespace orvane::mail
