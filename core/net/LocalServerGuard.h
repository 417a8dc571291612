#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <system_error>

namespace orvane::net {

// Who is at the other end of a Unix socket, as the kernel says
// (SO_PEERCRED): the user and group of the process that connected.
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The credentials of the peer of the connected Unix socket `fd`.
std::optional<PeerCredentials> peerCredentialsOf(int fd);

// How many clients a local server holds at once, in all and per user, so
// that one local user cannot take every file descriptor of the service:
// the descriptors the shutdown needs (the pipe to systemctl) and the other
// users' clients stay available.
//
// A plain value; on the server's executor only.
class ConnectionCount {
public:
    ConnectionCount(std::size_t total, std::size_t perUser) : total_(total), perUser_(perUser) {}

    // Counts a connection of `uid` in when there is room for it.
    bool admit(uid_t uid);
    // A connection `admit` let in has ended.
    void release(uid_t uid);
    std::size_t count() const { return count_; }

private:
    std::size_t total_;
    std::size_t perUser_;
    std::size_t count_ = 0;
    std::map<uid_t, std::size_t> byUser_;
};

// A line that a peer can make repeat (a refused client, a failing accept):
// said at most once per `interval`, the next one telling how many were held
// back meanwhile.
//
// A plain value; one thread at a time.
class ThrottledLine {
public:
    explicit ThrottledLine(std::chrono::steady_clock::duration interval) : interval_(interval) {}

    // The line to write now, or none while it is held back.
    std::optional<std::string> pass(const std::string& line, std::chrono::steady_clock::time_point now);

private:
    std::chrono::steady_clock::duration interval_;
    std::optional<std::chrono::steady_clock::time_point> lastSaid_;
    std::size_t heldBack_ = 0;
};

// Accepts the next connection on `acceptor`. When the process or the system
// is out of file descriptors or memory the kernel keeps the connection
// waiting and every attempt fails at once: instead of spinning, accepting
// pauses for `pause` and tries again, saying so once per episode through
// `log` (and once more when it recovers). Another error is returned.
asio::awaitable<std::expected<asio::local::stream_protocol::socket, std::error_code>> acceptPacing(
    asio::local::stream_protocol::acceptor& acceptor, const std::function<void(const std::string&)>& log,
    std::chrono::steady_clock::duration pause = std::chrono::seconds(1));

}  // namespace orvane::net
