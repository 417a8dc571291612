#pragma once

#include "mail/EmailNotifierError.h"
#include "mail/MailMessage.h"
#include "mail/SmtpReply.h"

#include "net/LineConnection.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::mail {

// How the connection is protected.
enum class SmtpSecurity {
    implicitTls,        // TLS from the first byte, certificate verified
    startTlsRequired,   // plain greeting, then STARTTLS with the certificate
                        // verified; fail when it is not offered
    startTlsIfOffered,  // upgrade when the server offers STARTTLS, else stay
                        // plain; the certificate is not verified (as mail
                        // servers do among themselves: many carry a
                        // self-signed one)
};

// The "Use SSL/TLS" setting mapped onto a protection: submission servers on
// 587 and 25 speak STARTTLS, never TLS from the first byte.
SmtpSecurity securityFor(uint16_t port, bool useTls);

struct SmtpOptions {
    std::chrono::milliseconds connectTimeout{10'000};  // name lookup, TCP and TLS set-up
    std::chrono::milliseconds sendTimeout{15'000};     // each send
    std::chrono::milliseconds receiveTimeout{15'000};  // each wait for more bytes of a reply
    // The whole dialogue, from the name lookup to the message's acceptance:
    // a server that answers a byte at a time cannot hold a sender for long.
    std::chrono::milliseconds dialogueTimeout{120'000};
    // Trust anchors for the server certificate: the system trust store when
    // absent, else only the certificates in this PEM file.
    std::optional<std::filesystem::path> caFile;
    // Whether the password may go unencrypted to a server on this machine.
    bool allowPlainLoginToLoopback = true;
};

// One SMTP dialogue over one connection: connect, sayHello, authenticate
// (optional), sendMail, in this order, each at most once; any failure ends
// the dialogue. Never reused.
//
// Threads: every operation runs on the executor given to `create`, which
// must not run handlers concurrently (one-threaded io_context or a strand).
// The owner calls `close()` when done, on success and on failure alike.
class SmtpClient : public std::enable_shared_from_this<SmtpClient> {
public:
    static std::shared_ptr<SmtpClient> create(asio::any_io_executor executor, std::string host, uint16_t port,
                                              SmtpSecurity security, SmtpOptions options = {});
    SmtpClient(const SmtpClient&) = delete;
    SmtpClient& operator=(const SmtpClient&) = delete;
    ~SmtpClient();

    // Opens the connection (TLS handshake included for implicit TLS) and
    // reads the greeting without judging its code.
    asio::awaitable<MailResult> connect();
    // EHLO, then the STARTTLS upgrade that the protection asks for.
    asio::awaitable<MailResult> sayHello();
    // AUTH LOGIN, or AUTH PLAIN when the server offers PLAIN but not LOGIN.
    // Refused without encryption unless the peer is this machine.
    asio::awaitable<MailResult> authenticate(std::string username, std::string password);
    // MAIL FROM, RCPT TO for each recipient, DATA, the message, QUIT (whose
    // failure is ignored).
    asio::awaitable<MailResult> sendMail(MailMessage message);
    // Closes the connection and abandons any pending wait. Idempotent.
    void close();

    bool isEncrypted() const { return line_->isEncrypted(); }

    // The reply codes a step accepts: none given means any.
    struct Codes {
        std::string_view first = {};
        std::string_view second = {};
    };

private:
    SmtpClient(asio::any_io_executor executor, std::string host, uint16_t port, SmtpSecurity security,
               SmtpOptions options);

    using Reply = std::expected<std::string, EmailNotifierError>;

    EmailNotifierError failure(const net::LineIoFailure& failure) const;

    asio::awaitable<MailResult> handshake();
    // Records what an EHLO reply offers.
    void noteExtensions(const std::string& ehloReply);
    asio::awaitable<MailResult> sendRaw(std::string_view text);
    asio::awaitable<Reply> readResponse(Codes acceptedCodes);
    asio::awaitable<Reply> command(std::string_view text, Codes acceptedCodes);

    std::string host_;
    uint16_t port_;
    SmtpSecurity security_;
    SmtpOptions options_;

    // The last EHLO reply offered AUTH PLAIN but not LOGIN.
    bool plainLoginOnly_ = false;

    std::shared_ptr<net::LineConnection> line_;
    SmtpReplyReader reader_;  // received bytes not yet taken as replies
};

}  // namespace orvane::mail
