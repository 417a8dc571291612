/*
 * Asks upsd over TCP how many clients are logged in to one UPS, racing the whole exchange against
 * a timer. `ask` resolves, connects, writes one request, reads one reply line, parses it and sends
 * LOGOUT; any failing step gives none. `upsdLoginCount` owns the socket and timer in its own
 * frame, so both outlive both racing branches.
 */
#include "service/UpsdLogins.h"

#include "nut/NutClientProtocol.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/connect.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/streambuf.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace orvane::service {

namespace {

asio::awaitable<std::optional<int>> ask(asio::ip::tcp::socket& socket, std::string host, int port,
                                        std::string upsName)
{
    auto tuple = asio::experimental::as_tuple(asio::use_awaitable);
    asio::ip::tcp::resolver resolver(socket.get_executor());
    auto [resolveError, endpoints] = co_await resolver.async_resolve(host, std::to_string(port), tuple);
    if (resolveError) {
        co_return std::nullopt;
    }
    auto [connectError, endpoint] = co_await asio::async_connect(socket, endpoints, tuple);
    if (connectError) {
        co_return std::nullopt;
    }
    const std::string line = nut::request({"GET", "NUMLOGINS", upsName});
    auto [writeError, written] = co_await asio::async_write(socket, asio::buffer(line), tuple);
    if (writeError) {
        co_return std::nullopt;
    }
    // The buffer is capped at 4096 bytes: a reply line longer than that makes the read fail, which
    // gives none.
    asio::streambuf reply(4096);
    auto [readError, read] = co_await asio::async_read_until(socket, reply, '\n', tuple);
    if (readError) {
        co_return std::nullopt;
    }
    // `read` counts the '\n' delimiter, so the copy stops just before it; a trailing '\r' is
    // dropped next, so "...\r\n" and "...\n" parse alike.
    std::string text(asio::buffers_begin(reply.data()), asio::buffers_begin(reply.data()) + std::ptrdiff_t(read) - 1);
    if (!text.empty() && text.back() == '\r') {
        text.pop_back();
    }
    const auto count = nut::readNumLogins(text, upsName);
    const std::string logout = nut::request({"LOGOUT"});
    // LOGOUT is sent even when the reply did not parse, and its write error is ignored because the
    // answer is already settled.
    co_await asio::async_write(socket, asio::buffer(logout), tuple);
    if (!count) {
        co_return std::nullopt;
    }
    co_return *count;
}

asio::awaitable<std::optional<int>> timeout(asio::steady_timer& timer)
{
    co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    co_return std::nullopt;
}

}  // namespace

asio::awaitable<std::optional<int>> upsdLoginCount(asio::any_io_executor executor, std::string host, int port,
                                                   std::string upsName, std::chrono::milliseconds limit)
{
    using namespace asio::experimental::awaitable_operators;
    asio::ip::tcp::socket socket(executor);
    asio::steady_timer timer(executor, limit);
    // With the awaitable `||` operator the first branch to finish wins and the other is cancelled;
    // because `timeout` always yields none, running out of `limit` gives none.
    auto outcome = co_await (ask(socket, std::move(host), port, std::move(upsName)) || timeout(timer));
    // Both alternatives of the variant hold std::optional<int>, so visiting returns whichever
    // branch finished.
    co_return std::visit([](const std::optional<int>& value) { return value; }, outcome);
}

}  // namespace orvane::service
