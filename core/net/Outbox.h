#pragma once

#include <asio/local/stream_protocol.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace orvane::net {

// What a server has yet to write to one client of a Unix stream socket: one
// write in flight and the bytes queued behind it, at most `limit` in all,
// so that a client that stops reading holds no more of the server's memory.
// On the socket's executor only.
class Outbox {
public:
    // Told when everything queued has been written (no error), or when a
    // write failed (nothing more is written). What it captures must keep
    // the socket and the outbox alive until then.
    using Finished = std::function<void(std::error_code)>;

    Outbox(asio::local::stream_protocol::socket& socket, std::size_t limit) : socket_(socket), limit_(limit) {}

    // Queues `bytes` and starts writing unless a write is in flight (then
    // `finished` is told at its end); false, with nothing queued, when the
    // limit would be passed.
    bool add(std::string_view bytes, Finished finished);
    bool writing() const { return !sending_.empty(); }
    // Forgets what is queued behind the write in flight.
    void clear() { unsent_.clear(); }

private:
    void writeNext(Finished finished);

    asio::local::stream_protocol::socket& socket_;
    std::size_t limit_;
    std::string unsent_;   // queued behind the write in flight
    std::string sending_;  // the write in flight
};

}  // namespace orvane::net
