/*
 * Runs one SMTP dialogue by writing command lines through a LineConnection and parsing the replies
 * with an SmtpReplyReader. Every step goes through command, which sends with sendRaw and then
 * reads with readResponse, and every transport failure is turned into an EmailNotifierError by
 * failure. connect, sayHello, authenticate and sendMail share two pieces of state, so they must
 * run in that order. reader_ holds buffered reply bytes, and plainLoginOnly_ is set by sayHello
 * and read by authenticate. security_ decides whether TLS starts before the greeting or after
 * EHLO, and whether the certificate is verified.
 */
#include "mail/SmtpClient.h"


namespace orvane::mail {

namespace {

constexpr const char* kReplyTooLong = "伺服器回應過長";

// Command texts and accepted reply codes as named constants: g++ 12 cannot
// take string literals or braced lists as arguments inside coroutines.
constexpr std::string_view kEhlo = "EHLO localhost\r\n";
constexpr std::string_view kStartTls = "STARTTLS\r\n";
constexpr std::string_view kAuthLogin = "AUTH LOGIN\r\n";
const std::string kAuthPlain = "AUTH PLAIN ";
constexpr std::string_view kData = "DATA\r\n";
constexpr std::string_view kQuit = "QUIT\r\n";
const std::string kCrLf = "\r\n";
const std::string kMailFrom = "MAIL FROM:<";
const std::string kRcptTo = "RCPT TO:<";
const std::string kAddressEnd = ">\r\n";
// An empty first code makes readResponse accept any reply; connect uses it for the greeting.
constexpr SmtpClient::Codes kAnyCode{};
constexpr SmtpClient::Codes k220{"220"};
constexpr SmtpClient::Codes k235{"235"};
constexpr SmtpClient::Codes k250{"250"};
// RCPT TO also takes 251, the code a server gives when it forwards to a recipient that is not
// local.
constexpr SmtpClient::Codes k250or251{"250", "251"};
constexpr SmtpClient::Codes k334{"334"};
constexpr SmtpClient::Codes k354{"354"};

}  // namespace

// Examples: port 465 with useTls gives implicitTls, and port 587 or 25 with useTls gives
// startTlsRequired. Any port without useTls gives startTlsIfOffered, so the dialogue still
// upgrades when the server offers STARTTLS, but the certificate is not checked.
SmtpSecurity securityFor(uint16_t port, bool useTls)
{
    if (!useTls) {
        return SmtpSecurity::startTlsIfOffered;
    }
    return port == 587 || port == 25 ? SmtpSecurity::startTlsRequired : SmtpSecurity::implicitTls;
}

std::shared_ptr<SmtpClient> SmtpClient::create(asio::any_io_executor executor, std::string host, uint16_t port,
                                               SmtpSecurity security, SmtpOptions options)
{
    return std::shared_ptr<SmtpClient>(
        new SmtpClient(std::move(executor), std::move(host), port, security, std::move(options)));
}

// line_ reads options_ after it has been moved in, which works only because options_ is declared
// before line_. Capping lines at the reader's maximum reply size makes an oversized reply fail as
// lineTooLong.
SmtpClient::SmtpClient(asio::any_io_executor executor, std::string host, uint16_t port, SmtpSecurity security,
                       SmtpOptions options)
    : host_(std::move(host)),
      port_(port),
      security_(security),
      options_(std::move(options)),
      line_(net::LineConnection::create(std::move(executor), net::LineConnectionLimits{
                                                                 .connect = options_.connectTimeout,
                                                                 .send = options_.sendTimeout,
                                                                 .receive = options_.receiveTimeout,
                                                                 .whole = options_.dialogueTimeout,
                                                                 .maxLineBytes = SmtpReplyReader::maxReplyBytes,
                                                             }))
{
}

SmtpClient::~SmtpClient() { close(); }

void SmtpClient::close() { line_->close(); }

// Only the generic failed kind passes the connection's own text on; the other kinds get fixed
// texts.
EmailNotifierError SmtpClient::failure(const net::LineIoFailure& failure) const
{
    switch (failure.kind) {
    case net::LineIoFailure::Kind::timedOut: return EmailNotifierError::timedOut();
    case net::LineIoFailure::Kind::closedEarly: return EmailNotifierError::connectionFailed(kServerClosedEarly);
    case net::LineIoFailure::Kind::lineTooLong: return EmailNotifierError::connectionFailed(kReplyTooLong);
    case net::LineIoFailure::Kind::failed: break;
    }
    return EmailNotifierError::connectionFailed(failure.text);
}

asio::awaitable<MailResult> SmtpClient::connect()
{
    if (auto connected = co_await line_->connect(host_, port_); !connected) {
        co_return std::unexpected(failure(connected.error()));
    }
    // With implicit TLS the greeting itself arrives encrypted, so the handshake must come before
    // it is read.
    if (security_ == SmtpSecurity::implicitTls) {
        if (auto r = co_await handshake(); !r) {
            co_return r;
        }
    }
    auto greeting = co_await readResponse(kAnyCode);
    if (!greeting) {
        co_return std::unexpected(greeting.error());
    }
    co_return MailResult{};
}

// TLS over the connected socket; the certificate must name the host the
// user typed, unless the upgrade is one the user did not ask for.
asio::awaitable<MailResult> SmtpClient::handshake()
{
    const bool verify = security_ != SmtpSecurity::startTlsIfOffered;
    if (auto started = co_await line_->startTls(host_, options_.caFile, verify); !started) {
        co_return std::unexpected(failure(started.error()));
    }
    co_return MailResult{};
}

asio::awaitable<MailResult> SmtpClient::sayHello()
{
    // The first EHLO is always sent in the clear unless implicit TLS is in use.
    auto reply = co_await command(kEhlo, k250);
    if (!reply) {
        co_return std::unexpected(reply.error());
    }
    noteExtensions(*reply);
    if (security_ == SmtpSecurity::implicitTls) {
        co_return MailResult{};
    }
    // When STARTTLS is absent, startTlsRequired fails at this point, and startTlsIfOffered carries
    // on unencrypted.
    if (!smtpExtensionsOf(*reply).startTls) {
        if (security_ == SmtpSecurity::startTlsRequired) {
            co_return std::unexpected(EmailNotifierError::startTlsUnavailable());
        }
        co_return MailResult{};
    }
    if (auto go = co_await command(kStartTls, k220); !go) {
        co_return std::unexpected(go.error());
    }
    // Whatever arrived before the handshake was not protected by it and
    // must not be read as a reply after it.
    reader_.clear();
    // This upgrade verifies the certificate only under startTlsRequired (see handshake).
    if (auto r = co_await handshake(); !r) {
        co_return r;
    }
    auto again = co_await command(kEhlo, k250);
    if (!again) {
        co_return std::unexpected(again.error());
    }
    // What the server offered in the clear no longer counts.
    noteExtensions(*again);
    co_return MailResult{};
}

void SmtpClient::noteExtensions(const std::string& ehloReply)
{
    const SmtpExtensions offered = smtpExtensionsOf(ehloReply);
    // Examples: "AUTH PLAIN LOGIN" gives false, "AUTH PLAIN" gives true, and a reply with no AUTH
    // line gives false, so LOGIN is used.
    plainLoginOnly_ = offered.authPlain && !offered.authLogin;
}

asio::awaitable<MailResult> SmtpClient::authenticate(std::string username, std::string password)
{
    // This is checked before any credential byte is sent: a plain-text connection is allowed only
    // when the option permits it and the peer is loopback.
    if (!line_->isEncrypted() && !(options_.allowPlainLoginToLoopback && line_->peerIsLoopback())) {
        co_return std::unexpected(EmailNotifierError::insecureLoginRefused());
    }
    // LOGIN unless the server names its mechanisms and PLAIN is among them
    // while LOGIN is not.
    if (plainLoginOnly_) {
        // PLAIN sends an empty authorization identity, then NUL, username, NUL and password, all
        // in one base64 line. For user "a" and password "b", the bytes 00 61 00 62 become
        // "AGEAYg==".
        const std::string credentials = std::string(1, '\0') + username + std::string(1, '\0') + password;
        if (auto r = co_await command(kAuthPlain + base64Encode(credentials) + kCrLf, k235); !r) {
            co_return std::unexpected(r.error());
        }
        co_return MailResult{};
    }
    // LOGIN takes three round trips: two 334 prompts, then 235 after the password.
    if (auto r = co_await command(kAuthLogin, k334); !r) {
        co_return std::unexpected(r.error());
    }
    if (auto r = co_await command(base64Encode(username) + kCrLf, k334); !r) {
        co_return std::unexpected(r.error());
    }
    if (auto r = co_await command(base64Encode(password) + kCrLf, k235); !r) {
        co_return std::unexpected(r.error());
    }
    co_return MailResult{};
}

asio::awaitable<MailResult> SmtpClient::sendMail(MailMessage message)
{
    // Addresses go into command lines and headers verbatim.
    if (containsLineBreak(message.from)) {
        co_return std::unexpected(EmailNotifierError::invalidFromAddress(message.from));
    }
    for (const std::string& to : message.to) {
        if (containsLineBreak(to)) {
            co_return std::unexpected(EmailNotifierError::invalidToAddress(to));
        }
    }
    if (auto r = co_await command(kMailFrom + message.from + kAddressEnd, k250); !r) {
        co_return std::unexpected(r.error());
    }
    for (const std::string& to : message.to) {
        // Any refused recipient ends the dialogue before DATA, so the message reaches no one.
        if (auto r = co_await command(kRcptTo + to + kAddressEnd, k250or251); !r) {
            co_return std::unexpected(r.error());
        }
    }
    if (auto r = co_await command(kData, k354); !r) {
        co_return std::unexpected(r.error());
    }
    // The composed data already ends in "\r\n.\r\n", so it is sent as one command, and its 250
    // reply means the message was accepted.
    if (auto r = co_await command(composeMessageData(message, std::chrono::system_clock::now()), k250); !r) {
        co_return std::unexpected(r.error());
    }
    // The message is accepted; a failed goodbye changes nothing.
    co_await sendRaw(kQuit);
    co_return MailResult{};
}

asio::awaitable<SmtpClient::Reply> SmtpClient::command(std::string_view text,
                                                       Codes acceptedCodes)
{
    if (auto sent = co_await sendRaw(text); !sent) {
        co_return std::unexpected(sent.error());
    }
    co_return co_await readResponse(acceptedCodes);
}

asio::awaitable<MailResult> SmtpClient::sendRaw(std::string_view text)
{
    if (auto sent = co_await line_->send(std::string(text)); !sent) {
        co_return std::unexpected(failure(sent.error()));
    }
    co_return MailResult{};
}

asio::awaitable<SmtpClient::Reply> SmtpClient::readResponse(Codes acceptedCodes)
{
    while (true) {
        // next yields nothing until a whole reply is buffered, and it yields an error for a
        // malformed one. Bytes past a complete reply stay buffered for the next call.
        if (auto reply = reader_.next()) {
            if (!*reply) {
                co_return std::unexpected((*reply).error());
            }
            const auto& [text, code] = **reply;
            // A code matches when the list is empty, when it equals the first code, or when it
            // equals a non-empty second code.
            if (acceptedCodes.first.empty() || code == acceptedCodes.first
                || (!acceptedCodes.second.empty() && code == acceptedCodes.second)) {
                co_return text;
            }
            // A reply with any other code ends the step and carries the server's text.
            co_return std::unexpected(EmailNotifierError::smtpError(kUnexpectedReplyPrefix + text));
        }
        // Each wait is bounded by the receive timeout and by the limit on the whole dialogue set
        // in the constructor.
        auto bytes = co_await line_->readSome();
        if (!bytes) {
            co_return std::unexpected(failure(bytes.error()));
        }
        reader_.append(*bytes);
    }
}

}  // namespace orvane::mail
