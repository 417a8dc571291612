/*
 * Performs one HTTPS GET as a coroutine under a single time limit. httpsGet checks the address,
 * creates a shared Exchange holding resolver, socket and timer, spawns watchDeadline beside it and
 * awaits exchange, which resolves, connects, performs the TLS handshake, sends the request and
 * reads until parseHttpResponse decides. When the timer fires first, the watcher closes the socket
 * so the pending step fails, and httpsGet reports that failure as timedOut. The shared_ptr keeps
 * the Exchange alive for the watcher, whose cancelled wait may complete after httpsGet has
 * returned.
 */
#include "net/HttpsGet.h"

#include "net/AsTuple.h"
#include "net/Http.h"
#include "net/TlsClient.h"

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>
#include <memory>

namespace orvane::net {

std::string HttpsGetError::description() const
{
    // Kinds that carry a detail append it to the user text; the final return covers a value
    // outside the enumerators.
    switch (kind) {
    case Kind::invalidAddress: return "網址無效: " + detail;
    case Kind::timedOut: return "伺服器沒有在時限內回應";
    case Kind::connectionFailed: return "無法連線到伺服器: " + detail;
    case Kind::certificateRejected: return "伺服器的憑證不被信任: " + detail;
    case Kind::httpStatus: return "伺服器回應 HTTP " + detail;
    case Kind::malformedResponse: return "伺服器的回應無法辨識";
    case Kind::responseTooLarge: return "伺服器的回應過長";
    }
    return detail;
}

namespace {

using Result = std::expected<std::string, HttpsGetError>;

// The sockets of one read, shared by the read and the watch over its time
// limit; both run on the same executor.
struct Exchange {
    explicit Exchange(const asio::any_io_executor& executor) : resolver(executor), socket(executor), deadline(executor) {}

    asio::ip::tcp::resolver resolver;
    asio::ip::tcp::socket socket;
    asio::steady_timer deadline;
    // Set once exchange has returned, so a timer that expired just then tears nothing down.
    bool finished = false;
    bool timedOut = false;
};

// When the time limit passes first, tears the connection down so that the
// pending wait ends with an error.
asio::awaitable<void> watchDeadline(std::shared_ptr<Exchange> exchange)
{
    // After httpsGet cancels the timer the wait ends with operation_aborted and nothing is torn
    // down.
    auto [ec] = co_await exchange->deadline.async_wait(asTuple);
    if (!ec && !exchange->finished) {
        exchange->timedOut = true;
        exchange->resolver.cancel();
        std::error_code ignored;
        exchange->socket.close(ignored);
    }
}

HttpsGetError failure(HttpsGetError::Kind kind, std::string detail = {}) { return {kind, std::move(detail)}; }

asio::awaitable<Result> exchange(Exchange& x, const HttpsAddress& address, const HttpsGetOptions& options)
{
    using Kind = HttpsGetError::Kind;
    auto [resolveError, endpoints] = co_await x.resolver.async_resolve(address.host, std::to_string(address.port), asTuple);
    // A lookup may still finish with success after the watcher gave up; timedOut keeps such a
    // result from being used.
    if (resolveError || x.timedOut) {
        co_return std::unexpected(failure(Kind::connectionFailed, resolveError.message()));
    }
    // A socket the watcher has closed makes this connect fail, which httpsGet then reports as a
    // time-out.
    auto [connectError, endpoint] = co_await asio::async_connect(x.socket, endpoints, asTuple);
    if (connectError) {
        co_return std::unexpected(failure(Kind::connectionFailed, connectError.message()));
    }
    auto context = makeClientTlsContext(options.caFile);
    if (!context) {
        co_return std::unexpected(failure(Kind::connectionFailed, context.error()));
    }
    // The TLS stream wraps a reference to x.socket, so the watcher's close also ends a pending
    // handshake or read.
    asio::ssl::stream<asio::ip::tcp::socket&> tls(x.socket, *context);
    preparePeerName(tls.native_handle(), address.host);
    auto [handshakeError] = co_await tls.async_handshake(asio::ssl::stream_base::client, asTuple);
    if (handshakeError) {
        // A rejected certificate gets its own kind; any other handshake failure is a connection
        // failure.
        co_return std::unexpected(failure(
            certificateRejected(tls.native_handle()) ? Kind::certificateRejected : Kind::connectionFailed,
            handshakeFailureText(handshakeError, tls.native_handle())));
    }
    const std::string request = httpGetRequest(address, options.userAgent);
    auto [writeError, written] = co_await asio::async_write(tls, asio::buffer(request), asTuple);
    if (writeError) {
        co_return std::unexpected(failure(Kind::connectionFailed, writeError.message()));
    }

    std::string received;
    std::array<char, 8192> chunk;
    while (true) {
        auto [readError, n] = co_await tls.async_read_some(asio::buffer(chunk), asTuple);
        // The peer closing is not an error here: it tells the parser no more bytes will come,
        // ending a body without a length.
        const bool closed = isPeerClose(readError);
        if (readError && !closed) {
            co_return std::unexpected(failure(Kind::connectionFailed, readError.message()));
        }
        received.append(chunk.data(), n);
        // The limit counts the header too, and is checked before parsing.
        if (received.size() > options.maxResponseBytes) {
            co_return std::unexpected(failure(Kind::responseTooLarge));
        }
        // Each pass parses all received bytes again from the start.
        HttpParse parse = parseHttpResponse(received, closed);
        if (parse.outcome == HttpParse::Outcome::malformed) {
            co_return std::unexpected(failure(Kind::malformedResponse));
        }
        if (parse.outcome == HttpParse::Outcome::complete) {
            if (parse.response.status != 200) {
                std::string status = std::to_string(parse.response.status);
                if (!parse.response.reason.empty()) {
                    status += " " + parse.response.reason;
                }
                co_return std::unexpected(failure(Kind::httpStatus, status));
            }
            co_return std::move(parse.response.body);
        }
    }
}

}  // namespace

asio::awaitable<Result> httpsGet(std::string url, HttpsGetOptions options)
{
    const auto address = parseHttpsAddress(url);
    if (!address) {
        co_return std::unexpected(failure(HttpsGetError::Kind::invalidAddress, url));
    }
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    auto x = std::make_shared<Exchange>(executor);
    x->deadline.expires_after(options.timeLimit);
    asio::co_spawn(executor, watchDeadline(x), asio::detached);
    Result result = co_await exchange(*x, *address, options);
    // finished is set before the cancel, so a watcher already woken by expiry leaves the socket
    // alone.
    x->finished = true;
    x->deadline.cancel();
    // An answer that arrived in full counts even when the limit passed
    // while it was being handed over.
    if (!result && x->timedOut) {
        co_return std::unexpected(failure(HttpsGetError::Kind::timedOut));
    }
    co_return result;
}

}  // namespace orvane::net
