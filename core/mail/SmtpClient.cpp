#include "mail/SmtpClient.h"

#include "net/TlsClient.h"
#include "protocol/Text.h"

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>
#include <cctype>
#include <sstream>

namespace orvane::mail {

namespace {

constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr size_t kChunkBytes = 8192;
// A reply larger than this is not an SMTP reply; stop reading instead of
// growing without bound.
constexpr size_t kMaxReplyBytes = 64 * 1024;

// The first `n` characters (Unicode scalars) of a valid UTF-8 text; `count`
// tells how many there were.
std::string_view leadingCharacters(std::string_view s, size_t n, size_t& count)
{
    const auto scalars = protocol::text::utf8Scalars(s);
    count = std::min(n, scalars.size());
    return s.substr(0, count == 0 ? 0 : scalars[count - 1].end);
}

// The extensions an EHLO reply offers, from the lines after the first:
// "250-STARTTLS", "250 AUTH PLAIN LOGIN" (or the older "AUTH=PLAIN LOGIN").
struct Extensions {
    bool startTls = false;
    bool authLogin = false;
    bool authPlain = false;
};

Extensions extensionsOf(const std::string& reply)
{
    Extensions offered;
    size_t start = reply.find('\n');
    while (start != std::string::npos) {
        const size_t end = reply.find('\n', start + 1);
        std::string line =
            reply.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
        start = end;
        if (line.size() < 5) {
            continue;
        }
        for (char& c : line) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        std::istringstream words(line.substr(4));
        std::string keyword;
        words >> keyword;
        if (keyword == "STARTTLS") {
            offered.startTls = true;
            continue;
        }
        std::string mechanism;
        if (keyword.starts_with("AUTH=")) {
            mechanism = keyword.substr(5);
        } else if (keyword != "AUTH") {
            continue;
        }
        do {
            offered.authLogin = offered.authLogin || mechanism == "LOGIN";
            offered.authPlain = offered.authPlain || mechanism == "PLAIN";
        } while (words >> mechanism);
    }
    return offered;
}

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
constexpr SmtpClient::Codes kAnyCode{};
constexpr SmtpClient::Codes k220{"220"};
constexpr SmtpClient::Codes k235{"235"};
constexpr SmtpClient::Codes k250{"250"};
constexpr SmtpClient::Codes k250or251{"250", "251"};
constexpr SmtpClient::Codes k334{"334"};
constexpr SmtpClient::Codes k354{"354"};

bool isServerClose(const std::error_code& ec)
{
    return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

}  // namespace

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

SmtpClient::SmtpClient(asio::any_io_executor executor, std::string host, uint16_t port, SmtpSecurity security,
                       SmtpOptions options)
    : host_(std::move(host)),
      port_(port),
      security_(security),
      options_(std::move(options)),
      resolver_(executor),
      socket_(executor),
      deadline_(executor)
{
    disarmDeadline();
}

SmtpClient::~SmtpClient() { close(); }

void SmtpClient::close()
{
    closed_ = true;
    deadline_.cancel();
    abortIo();
}

void SmtpClient::abortIo()
{
    resolver_.cancel();
    std::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

void SmtpClient::armDeadline(std::chrono::milliseconds limit)
{
    deadline_.expires_at(std::min(asio::steady_timer::clock_type::now() + limit, dialogueEnds_));
}

// Between waits only the dialogue's own deadline runs.
void SmtpClient::disarmDeadline() { deadline_.expires_at(dialogueEnds_); }

// Enforces the time limit of whatever wait is current: when the deadline
// passes, the connection is torn down so the pending operation completes
// with an error, which `ioFailure` then reports as a time-out. A name
// lookup cannot be interrupted and may still complete with success later,
// so every wait checks `timedOut_` besides its own error.
asio::awaitable<void> SmtpClient::watchDeadline(std::shared_ptr<SmtpClient> /*keepAlive*/)
{
    while (!closed_) {
        if (deadline_.expiry() <= asio::steady_timer::clock_type::now()) {
            timedOut_ = true;
            abortIo();
            co_return;
        }
        co_await deadline_.async_wait(kTuple);
    }
}

EmailNotifierError SmtpClient::ioFailure(const std::error_code& ec) const
{
    if (timedOut_) {
        return EmailNotifierError::timedOut();
    }
    if (isServerClose(ec)) {
        return EmailNotifierError::connectionFailed(kServerClosedEarly);
    }
    return EmailNotifierError::connectionFailed(ec.message());
}

asio::awaitable<MailResult> SmtpClient::connect()
{
    dialogueEnds_ = asio::steady_timer::clock_type::now() + options_.dialogueTimeout;
    asio::co_spawn(socket_.get_executor(), watchDeadline(shared_from_this()), asio::detached);
    armDeadline(options_.connectTimeout);
    auto [resolveError, endpoints] = co_await resolver_.async_resolve(host_, std::to_string(port_), kTuple);
    if (resolveError || timedOut_) {
        co_return std::unexpected(ioFailure(resolveError));
    }
    auto [connectError, endpoint] = co_await asio::async_connect(socket_, endpoints, kTuple);
    if (connectError || timedOut_) {
        co_return std::unexpected(ioFailure(connectError));
    }
    peerIsLoopback_ = endpoint.address().is_loopback();
    if (security_ == SmtpSecurity::implicitTls) {
        if (auto r = co_await handshake(); !r) {
            co_return r;
        }
    }
    disarmDeadline();
    auto greeting = co_await readResponse(kAnyCode);
    if (!greeting) {
        co_return std::unexpected(greeting.error());
    }
    co_return MailResult{};
}

// TLS over the connected socket, under the connect limit, which the caller
// has armed. The trust anchors are loaded only here, as reading the system
// store is the costly part of a connection.
asio::awaitable<MailResult> SmtpClient::handshake()
{
    // Only an upgrade the user did not ask for goes unverified.
    const bool verify = security_ != SmtpSecurity::startTlsIfOffered;
    auto context = net::makeClientTlsContext(options_.caFile, verify);
    if (!context) {
        co_return std::unexpected(EmailNotifierError::connectionFailed(context.error()));
    }
    tlsContext_.emplace(std::move(*context));
    tls_.emplace(socket_, *tlsContext_);
    // Verified, the certificate must name the host the user typed.
    SSL* ssl = tls_->native_handle();
    net::preparePeerName(ssl, host_, verify);
    auto [ec] = co_await tls_->async_handshake(asio::ssl::stream_base::client, kTuple);
    if (ec || timedOut_) {
        if (timedOut_) {
            co_return std::unexpected(EmailNotifierError::timedOut());
        }
        co_return std::unexpected(EmailNotifierError::connectionFailed(net::handshakeFailureText(ec, ssl)));
    }
    encrypted_ = true;
    co_return MailResult{};
}

asio::awaitable<MailResult> SmtpClient::sayHello()
{
    auto reply = co_await command(kEhlo, k250);
    if (!reply) {
        co_return std::unexpected(reply.error());
    }
    noteExtensions(*reply);
    if (security_ == SmtpSecurity::implicitTls) {
        co_return MailResult{};
    }
    if (!extensionsOf(*reply).startTls) {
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
    buffer_.clear();
    armDeadline(options_.connectTimeout);
    if (auto r = co_await handshake(); !r) {
        co_return r;
    }
    disarmDeadline();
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
    const Extensions offered = extensionsOf(ehloReply);
    plainLoginOnly_ = offered.authPlain && !offered.authLogin;
}

asio::awaitable<MailResult> SmtpClient::authenticate(std::string username, std::string password)
{
    if (!encrypted_ && !(options_.allowPlainLoginToLoopback && peerIsLoopback_)) {
        co_return std::unexpected(EmailNotifierError::insecureLoginRefused());
    }
    // LOGIN unless the server names its mechanisms and PLAIN is among them
    // while LOGIN is not.
    if (plainLoginOnly_) {
        const std::string credentials = std::string(1, '\0') + username + std::string(1, '\0') + password;
        if (auto r = co_await command(kAuthPlain + base64Encode(credentials) + kCrLf, k235); !r) {
            co_return std::unexpected(r.error());
        }
        co_return MailResult{};
    }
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
        if (auto r = co_await command(kRcptTo + to + kAddressEnd, k250or251); !r) {
            co_return std::unexpected(r.error());
        }
    }
    if (auto r = co_await command(kData, k354); !r) {
        co_return std::unexpected(r.error());
    }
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
    armDeadline(options_.sendTimeout);
    std::error_code ec;
    if (encrypted_) {
        std::tie(ec, std::ignore) = co_await asio::async_write(*tls_, asio::buffer(text), kTuple);
    } else {
        std::tie(ec, std::ignore) = co_await asio::async_write(socket_, asio::buffer(text), kTuple);
    }
    disarmDeadline();
    if (ec || timedOut_) {
        co_return std::unexpected(ioFailure(ec));
    }
    co_return MailResult{};
}

asio::awaitable<SmtpClient::Reply> SmtpClient::readLine()
{
    std::array<char, kChunkBytes> chunk;
    while (true) {
        size_t end = buffer_.find("\r\n");
        if (end != std::string::npos) {
            std::string line = protocol::text::sanitizedUtf8(std::string_view(buffer_).substr(0, end));
            buffer_.erase(0, end + 2);
            co_return line;
        }
        if (buffer_.size() > kMaxReplyBytes) {
            co_return std::unexpected(EmailNotifierError::connectionFailed("伺服器回應過長"));
        }
        armDeadline(options_.receiveTimeout);
        std::error_code ec;
        size_t n = 0;
        if (encrypted_) {
            std::tie(ec, n) = co_await tls_->async_read_some(asio::buffer(chunk), kTuple);
        } else {
            std::tie(ec, n) = co_await socket_.async_read_some(asio::buffer(chunk), kTuple);
        }
        disarmDeadline();
        if (ec || timedOut_) {
            co_return std::unexpected(ioFailure(ec));
        }
        buffer_.append(chunk.data(), n);
    }
}

asio::awaitable<SmtpClient::Reply> SmtpClient::readResponse(Codes acceptedCodes)
{
    std::string text;
    std::string_view code;
    while (true) {
        auto line = co_await readLine();
        if (!line) {
            co_return line;
        }
        if (!text.empty()) {
            text += '\n';
        }
        size_t lineStart = text.size();
        text += *line;
        if (text.size() > kMaxReplyBytes) {
            co_return std::unexpected(EmailNotifierError::connectionFailed("伺服器回應過長"));
        }
        size_t count = 0;
        std::string_view lineText = std::string_view(text).substr(lineStart);
        std::string_view firstFour = leadingCharacters(lineText, 4, count);
        // A line ends the reply when it is shorter than four characters or
        // has a space after the code; anything else continues it.
        if (count < 4 || firstFour.back() == ' ') {
            code = leadingCharacters(lineText, 3, count);
            break;
        }
    }
    if (acceptedCodes.first.empty() || code == acceptedCodes.first
        || (!acceptedCodes.second.empty() && code == acceptedCodes.second)) {
        co_return text;
    }
    co_return std::unexpected(EmailNotifierError::smtpError(kUnexpectedReplyPrefix + text));
}

}  // namespace orvane::mail
