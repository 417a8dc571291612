#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::net {

// Why a connection's step failed, in the terms its protocol reports.
struct LineIoFailure {
    enum class Kind {
        timedOut,      // a limit passed (the step's own or the whole dialogue's)
        closedEarly,   // the peer closed the connection
        lineTooLong,   // more bytes than a line may hold arrived without its end
        failed,        // anything else; `text` is the system's or TLS's text
    };
    Kind kind = Kind::failed;
    std::string text;
};

template <class T = void>
using LineResult = std::expected<T, LineIoFailure>;

struct LineConnectionLimits {
    std::chrono::milliseconds connect{10'000};  // name lookup, TCP and each TLS handshake
    std::chrono::milliseconds send{15'000};     // each send
    std::chrono::milliseconds receive{15'000};  // each wait for more bytes
    // From `connect` to the end: a peer that answers a byte at a time
    // cannot hold the connection for long.
    std::chrono::milliseconds whole{120'000};
    size_t maxLineBytes = 64 * 1024;
};

// A TCP connection that speaks in lines, plain or upgraded to TLS, with a
// time limit on every wait: what the mail client and the NUT client share.
// The protocol on top decides what a line means and when to upgrade.
//
// Steps run one at a time, in order: connect, then any number of sends,
// line reads and at most one TLS start; any failure ends the connection.
// Every step runs on the executor given to `create`, which must not run
// handlers concurrently. The owner calls `close()` when done.
class LineConnection : public std::enable_shared_from_this<LineConnection> {
public:
    static std::shared_ptr<LineConnection> create(asio::any_io_executor executor, LineConnectionLimits limits = {});
    LineConnection(const LineConnection&) = delete;
    LineConnection& operator=(const LineConnection&) = delete;
    ~LineConnection();

    asio::awaitable<LineResult<>> connect(std::string host, uint16_t port);
    // The TLS handshake over the connected socket, under the connect limit.
    // With `verifyPeer` the certificate must chain to the trust anchors (the
    // system store, or only `caFile`) and name `host`. Bytes received before
    // the upgrade are dropped: they were not protected by it.
    asio::awaitable<LineResult<>> startTls(std::string host, std::optional<std::filesystem::path> caFile,
                                           bool verifyPeer);
    asio::awaitable<LineResult<>> send(std::string text);
    // The next line without its terminator ("\r\n" or "\n").
    asio::awaitable<LineResult<std::string>> readLine(std::string terminator);
    // The bytes that come next, as they arrive (those already received
    // first), for a protocol that finds its own lines.
    asio::awaitable<LineResult<std::string>> readSome();
    // Closes the socket and abandons any pending wait. Idempotent.
    void close();

    bool isEncrypted() const { return encrypted_; }
    // The peer is this machine (known once connected).
    bool peerIsLoopback() const { return peerIsLoopback_; }

private:
    LineConnection(asio::any_io_executor executor, LineConnectionLimits limits);

    asio::awaitable<void> watchDeadline(std::shared_ptr<LineConnection> keepAlive);
    void armDeadline(std::chrono::milliseconds limit);
    void disarmDeadline();
    void abortIo();
    LineIoFailure ioFailure(const std::error_code& ec) const;
    // Appends what arrives next to buffer_.
    asio::awaitable<LineResult<>> receive();

    LineConnectionLimits limits_;
    asio::ip::tcp::resolver resolver_;
    asio::ip::tcp::socket socket_;
    std::optional<asio::ssl::context> tlsContext_;
    std::optional<asio::ssl::stream<asio::ip::tcp::socket&>> tls_;  // over socket_, once TLS starts
    asio::steady_timer deadline_;  // of the current wait, never past wholeEnds_
    asio::steady_timer::time_point wholeEnds_ = asio::steady_timer::time_point::max();
    std::string buffer_;  // received bytes not yet consumed as lines
    bool encrypted_ = false;
    bool peerIsLoopback_ = false;
    bool timedOut_ = false;
    bool closed_ = false;
};

}  // namespace orvane::net
