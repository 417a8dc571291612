#pragma once

#include "mail/EmailNotifierError.h"

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

// What an SMTP server says, read out of its bytes as they arrive. Free of
// I/O: the client feeds it what the connection delivers.
namespace orvane::mail {

// One reply: its lines (as valid UTF-8) joined by "\n", and its code, the
// first three characters of its last line.
struct SmtpReply {
    std::string text;
    std::string code;
};

class SmtpReplyReader {
public:
    // A reply, or a line, larger than this is not SMTP: reading stops
    // instead of growing without bound.
    static constexpr size_t maxReplyBytes = 64 * 1024;

    void append(std::string_view bytes) { buffer_.append(bytes); }
    // The next whole reply; an error when the reply or an unfinished line
    // is too long; nothing while more bytes are needed. Lines end in CRLF;
    // a line shorter than four characters or with a space after its code
    // ends the reply.
    std::optional<std::expected<SmtpReply, EmailNotifierError>> next();
    // Forgets what was received (what came before a TLS handshake must not
    // be read as a reply after it).
    void clear();

private:
    std::string buffer_;  // bytes not yet taken as lines
    std::string text_;    // the lines of the reply being read
};

// What an EHLO reply offers, from the lines after the first: "250-STARTTLS",
// "250 AUTH PLAIN LOGIN" (or the older "AUTH=PLAIN LOGIN").
struct SmtpExtensions {
    bool startTls = false;
    bool authLogin = false;
    bool authPlain = false;
};
SmtpExtensions smtpExtensionsOf(const std::string& reply);

}  // namespace orvane::mail
