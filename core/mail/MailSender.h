#pragma once

#include "mail/EmailNotifierError.h"
#include "mail/MailMessage.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace orvane::mail {

struct SmtpServer {
    std::string host;  // trimmed, never empty
    uint16_t port = 0;
    bool useTls = true;  // the "Use SSL/TLS" setting

    bool operator==(const SmtpServer&) const = default;
};

struct SmtpLogin {
    std::string username;  // as stored: AUTH may need surrounding spaces
    std::string password;  // never logged or put into any message

    bool operator==(const SmtpLogin&) const = default;
};

// A validated message with where and as whom to send it.
struct Submission {
    SmtpServer server;
    std::optional<SmtpLogin> login;
    MailMessage message;
};

// Delivers composed messages. The notifier's only way to the network, so
// that tests can record messages instead of sending them.
//
// Thread safety: `deliver` may be called from any thread, also while other
// deliveries are under way; it returns at once and calls `done` exactly once
// later, on a thread of the sender's choosing (possibly before returning).
class MailSender {
public:
    using Completion = std::function<void(MailResult)>;

    virtual ~MailSender() = default;
    virtual void deliver(Submission submission, Completion done) = 0;
};

}  // namespace orvane::mail
