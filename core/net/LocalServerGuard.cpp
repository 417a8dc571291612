/*
 * Guards for a local Unix-socket server: the peer's kernel credentials, admission counts in all
 * and per uid, a rate-limited log line, and an accept loop that waits out a shortage of
 * descriptors or memory. The pieces share no state, and a connection admitted for a uid must be
 * released with that same uid.
 */
#include "net/LocalServerGuard.h"

#include "net/AsTuple.h"

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <cerrno>

#include <sys/socket.h>

namespace orvane::net {

std::optional<PeerCredentials> peerCredentialsOf(int fd)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials) {
        return std::nullopt;
    }
    return PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

bool ConnectionCount::admit(uid_t uid)
{
    // operator[] adds a zero entry for a new uid, which is erased again on refusal. Example: with
    // total 4 and perUser 2, a uid holding 2 is refused even while count_ is 2.
    std::size_t& mine = byUser_[uid];
    if (count_ >= total_ || mine >= perUser_) {
        if (mine == 0) {
            byUser_.erase(uid);
        }
        return false;
    }
    ++mine;
    ++count_;
    return true;
}

void ConnectionCount::release(uid_t uid)
{
    const auto found = byUser_.find(uid);
    if (found == byUser_.end()) {
        return;
    }
    --count_;
    if (--found->second == 0) {
        byUser_.erase(found);
    }
}

std::optional<std::string> ThrottledLine::pass(const std::string& line, std::chrono::steady_clock::time_point now)
{
    // With a 60 s interval, lines at 0, 10 and 20 s give the first and hold back two. A line at 70
    // s then comes out ending "(and 2 more like it before)".
    if (lastSaid_ && now - *lastSaid_ < interval_) {
        ++heldBack_;
        return std::nullopt;
    }
    lastSaid_ = now;
    std::string said = line;
    if (heldBack_ > 0) {
        said += " (and " + std::to_string(heldBack_) + " more like it before)";
        heldBack_ = 0;
    }
    return said;
}

namespace {

bool outOfResources(const std::error_code& error)
{
    // errno values are compared only for the system and generic categories.
    if (error.category() != asio::error::get_system_category() && error.category() != std::generic_category()) {
        return false;
    }
    const int code = error.value();
    return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM;
}

}  // namespace

asio::awaitable<std::expected<asio::local::stream_protocol::socket, std::error_code>> acceptPacing(
    asio::local::stream_protocol::acceptor& acceptor, const std::function<void(const std::string&)>& log,
    std::chrono::steady_clock::duration pause)
{
    bool paused = false;
    while (true) {
        auto [error, socket] = co_await acceptor.async_accept(asTuple);
        if (!error) {
            if (paused) {
                log("accepting connections again");
            }
            co_return std::move(socket);
        }
        // Once the acceptor is closed, every error ends the loop, so closing it stops the retries.
        if (!outOfResources(error) || !acceptor.is_open()) {
            co_return std::unexpected(error);
        }
        if (!paused) {
            log("cannot accept a connection (" + error.message() + "); trying again every " +
                std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(pause).count()) + " ms");
            paused = true;
        }
        asio::steady_timer timer(acceptor.get_executor(), pause);
        co_await timer.async_wait(asTuple);
    }
}

}  // namespace orvane::net
