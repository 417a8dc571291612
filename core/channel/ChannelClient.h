#pragma once

#include "channel/ChannelMessage.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include <string>

namespace orvane::channel {

// The application's end of the control channel: connects to the service's
// socket, greets it, hands on what it sends and, when the connection ends
// or cannot be made, tries again every `retryInterval` until stopped.
//
// Threads: the handlers run on the executor given to `create`; `send` and
// `stop` may be called from any thread.
class ChannelClient : public std::enable_shared_from_this<ChannelClient> {
public:
    struct Handlers {
        // The service greeted this client: whether it takes changes from
        // this user, and where its history is.
        std::function<void(const Greeting&)> connected;
        // Every message after the greeting.
        std::function<void(const Message&)> received;
        // A connection that was greeted has ended, or the service refused
        // this client: `refusal` is its reason (a translation key), empty
        // when the connection just ended.
        std::function<void(const std::string& refusal)> disconnected;
    };

    static std::shared_ptr<ChannelClient> create(asio::any_io_executor executor, std::filesystem::path path,
                                                 Handlers handlers,
                                                 std::chrono::milliseconds retryInterval = std::chrono::seconds(3));
    ChannelClient(const ChannelClient&) = delete;
    ChannelClient& operator=(const ChannelClient&) = delete;

    void start();
    // Sent when greeted; dropped otherwise (the caller hears of the lost
    // connection through `disconnected`).
    void send(const Message& message);
    // Closes the connection and stops trying; no handler runs after the
    // executor has run the stop.
    void stop();

private:
    ChannelClient(asio::any_io_executor executor, std::filesystem::path path, Handlers handlers,
                  std::chrono::milliseconds retryInterval);
    asio::awaitable<void> run();
    // One connection, from connecting to its end.
    asio::awaitable<void> talk();
    void write(std::string frame);
    void writeNext();

    asio::any_io_executor executor_;
    std::filesystem::path path_;
    Handlers handlers_;
    std::chrono::milliseconds retryInterval_;
    asio::local::stream_protocol::socket socket_;
    asio::steady_timer retry_;
    std::string unsent_;
    std::string sending_;
    bool greeted_ = false;
    // Of the connection in `socket_`: a late write completion of an earlier
    // one must not touch it.
    uint64_t generation_ = 0;
    bool stopped_ = false;
};

// The first of `places` where a service answers a hello within `limit`
// (with its greeting or a refusal); none when no service runs. Blocking.
std::optional<std::filesystem::path> findService(const std::vector<std::filesystem::path>& places,
                                                 std::chrono::milliseconds limit = std::chrono::seconds(2));

}  // namespace orvane::channel
