/*
 * Carries a line-based conversation over TCP, optionally upgraded to TLS, under per-step and
 * whole-connection time limits. The expected order is connect, then optionally startTls, then
 * send, readLine and readSome; each wait arms the one deadline timer for its own limit, capped by
 * the whole-connection end, and disarms it afterwards. connect spawns watchDeadline with
 * shared_from_this, which keeps the object alive while the watcher runs. Received bytes gather in
 * buffer_, which readLine and readSome consume and startTls discards. close, also run by the
 * destructor, stops the watcher and tears the I/O down.
 */
#include "net/LineConnection.h"

#include "net/AsTuple.h"
#include "net/TlsClient.h"

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>
#include <utility>

namespace orvane::net {

namespace {

constexpr size_t kChunkBytes = 8192;

}  // namespace

std::shared_ptr<LineConnection> LineConnection::create(asio::any_io_executor executor, LineConnectionLimits limits)
{
    // Shared ownership is required: connect calls shared_from_this.
    return std::shared_ptr<LineConnection>(new LineConnection(std::move(executor), limits));
}

LineConnection::LineConnection(asio::any_io_executor executor, LineConnectionLimits limits)
    : limits_(limits), resolver_(executor), socket_(executor), deadline_(executor)
{
    disarmDeadline();
}

LineConnection::~LineConnection() { close(); }

void LineConnection::close()
{
    // closed_ is set before the cancel, so the woken watcher sees it and ends without marking a
    // time-out.
    closed_ = true;
    deadline_.cancel();
    abortIo();
}

void LineConnection::abortIo()
{
    resolver_.cancel();
    std::error_code ignored;
    // Errors are ignored, as the socket may already be closed or never opened.
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

void LineConnection::armDeadline(std::chrono::milliseconds limit)
{
    // With a 30-second receive limit and the whole connection ending in 5 seconds, the timer fires
    // in 5.
    deadline_.expires_at(std::min(asio::steady_timer::clock_type::now() + limit, wholeEnds_));
}

// Between waits only the whole connection's deadline runs.
void LineConnection::disarmDeadline() { deadline_.expires_at(wholeEnds_); }

// Enforces the time limit of whatever wait is current: when the deadline
// passes, the connection is torn down so the pending operation completes
// with an error, which `ioFailure` then reports as a time-out. A name
// lookup cannot be interrupted and may still complete with success later,
// so every wait checks `timedOut_` besides its own error.
asio::awaitable<void> LineConnection::watchDeadline(std::shared_ptr<LineConnection> /*keepAlive*/)
{
    // Re-arming the timer changes its expiry and cancels the pending wait, so the watcher wakes,
    // checks the new expiry and waits again.
    while (!closed_) {
        // The expiry is compared directly, since a cancelled wait and an expired one both wake the
        // watcher.
        if (deadline_.expiry() <= asio::steady_timer::clock_type::now()) {
            timedOut_ = true;
            abortIo();
            co_return;
        }
        co_await deadline_.async_wait(asTuple);
    }
}

LineIoFailure LineConnection::ioFailure(const std::error_code& ec) const
{
    // A time-out wins over the error the torn-down socket produced.
    if (timedOut_) {
        return {LineIoFailure::Kind::timedOut, {}};
    }
    if (isPeerClose(ec)) {
        return {LineIoFailure::Kind::closedEarly, {}};
    }
    return {LineIoFailure::Kind::failed, ec.message()};
}

asio::awaitable<LineResult<>> LineConnection::connect(std::string host, uint16_t port)
{
    // The whole-connection limit counts from connect.
    wholeEnds_ = asio::steady_timer::clock_type::now() + limits_.whole;
    asio::co_spawn(socket_.get_executor(), watchDeadline(shared_from_this()), asio::detached);
    armDeadline(limits_.connect);
    auto [resolveError, endpoints] = co_await resolver_.async_resolve(host, std::to_string(port), asTuple);
    if (resolveError || timedOut_) {
        co_return std::unexpected(ioFailure(resolveError));
    }
    auto [connectError, endpoint] = co_await asio::async_connect(socket_, endpoints, asTuple);
    if (connectError || timedOut_) {
        co_return std::unexpected(ioFailure(connectError));
    }
    // Whether the peer is a loopback address is recorded from the endpoint actually reached.
    peerIsLoopback_ = endpoint.address().is_loopback();
    disarmDeadline();
    co_return LineResult<>{};
}

// The trust anchors are loaded only here, as reading the system store is
// the costly part of a connection.
asio::awaitable<LineResult<>> LineConnection::startTls(std::string host, std::optional<std::filesystem::path> caFile,
                                                       bool verifyPeer)
{
    // Bytes received in plain text before the handshake must not be read as part of the encrypted
    // stream.
    buffer_.clear();
    auto context = makeClientTlsContext(caFile, verifyPeer);
    if (!context) {
        co_return std::unexpected(LineIoFailure{LineIoFailure::Kind::failed, context.error()});
    }
    // The context is kept as a member because the TLS stream uses it for as long as it exists.
    tlsContext_.emplace(std::move(*context));
    tls_.emplace(socket_, *tlsContext_);
    SSL* ssl = tls_->native_handle();
    preparePeerName(ssl, host, verifyPeer);
    armDeadline(limits_.connect);
    auto [ec] = co_await tls_->async_handshake(asio::ssl::stream_base::client, asTuple);
    disarmDeadline();
    // Checked before ec because a socket torn down by the watcher also shows up as a handshake
    // error.
    if (timedOut_) {
        co_return std::unexpected(LineIoFailure{LineIoFailure::Kind::timedOut, {}});
    }
    if (ec) {
        co_return std::unexpected(LineIoFailure{LineIoFailure::Kind::failed, handshakeFailureText(ec, ssl)});
    }
    // From here send and receive go through the TLS stream.
    encrypted_ = true;
    co_return LineResult<>{};
}

asio::awaitable<LineResult<>> LineConnection::send(std::string text)
{
    armDeadline(limits_.send);
    std::error_code ec;
    if (encrypted_) {
        std::tie(ec, std::ignore) = co_await asio::async_write(*tls_, asio::buffer(text), asTuple);
    } else {
        std::tie(ec, std::ignore) = co_await asio::async_write(socket_, asio::buffer(text), asTuple);
    }
    disarmDeadline();
    if (ec || timedOut_) {
        co_return std::unexpected(ioFailure(ec));
    }
    co_return LineResult<>{};
}

asio::awaitable<LineResult<std::string>> LineConnection::readLine(std::string terminator)
{
    while (true) {
        const size_t end = buffer_.find(terminator);
        // With maxLineBytes 1000, a terminator found at 1500 is not taken; the buffer over 1000
        // then gives lineTooLong.
        if (end != std::string::npos && end <= limits_.maxLineBytes) {
            std::string line = buffer_.substr(0, end);
            // The terminator is removed and not returned.
            buffer_.erase(0, end + terminator.size());
            co_return line;
        }
        if (buffer_.size() > limits_.maxLineBytes) {
            co_return std::unexpected(LineIoFailure{LineIoFailure::Kind::lineTooLong, {}});
        }
        if (auto received = co_await receive(); !received) {
            co_return std::unexpected(received.error());
        }
    }
}

asio::awaitable<LineResult<std::string>> LineConnection::readSome()
{
    // Returns whatever is buffered, waiting for the peer only when nothing is.
    if (buffer_.empty()) {
        if (auto received = co_await receive(); !received) {
            co_return std::unexpected(received.error());
        }
    }
    // exchange hands over the buffer and leaves it empty.
    co_return std::exchange(buffer_, std::string());
}

asio::awaitable<LineResult<>> LineConnection::receive()
{
    std::array<char, kChunkBytes> chunk;
    // Each call performs one read of at most kChunkBytes.
    armDeadline(limits_.receive);
    std::error_code ec;
    size_t n = 0;
    if (encrypted_) {
        std::tie(ec, n) = co_await tls_->async_read_some(asio::buffer(chunk), asTuple);
    } else {
        std::tie(ec, n) = co_await socket_.async_read_some(asio::buffer(chunk), asTuple);
    }
    disarmDeadline();
    if (ec || timedOut_) {
        co_return std::unexpected(ioFailure(ec));
    }
    buffer_.append(chunk.data(), n);
    co_return LineResult<>{};
}

}  // namespace orvane::net
