#pragma once

#include "channel/ChannelMessage.h"
#include "channel/PeerAccess.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

#include "net/LocalServerGuard.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <system_error>

namespace orvane::channel {

// How much of the service one client may hold (see ChannelServer).
struct ChannelServerLimits {
    // Clients connected at once, in all and of one user; one more is
    // closed as soon as it is accepted.
    std::size_t clients = 64;
    std::size_t clientsPerUser = 8;
    // A client says hello within this time after connecting, and sends the
    // rest of a frame it began within this time.
    std::chrono::steady_clock::duration helloWithin = std::chrono::seconds(10);
    std::chrono::steady_clock::duration frameWithin = std::chrono::seconds(30);
};

// The service's end of the control channel: a Unix socket whose clients are
// let in by their kernel-given credentials, greeted, sent what is broadcast
// and heard. A client that sends what does not decode, a message too long
// or another version's hello is closed; the others go on being served.
// No client can hold the service's descriptors or memory: clients are
// limited in number (in all and per user), one that has not said hello
// within a while or leaves a frame unfinished is closed, and before its
// hello a client may send no more than a hello needs.
// Runs on one executor; call every member on it.
class ChannelServer : public std::enable_shared_from_this<ChannelServer> {
public:
    struct ClientInfo {
        uint64_t id = 0;
        PeerCredentials peer;
        Rights rights;
    };
    // A message of a greeted client, its hello first (once it has been
    // answered, so that what is sent in return follows the greeting).
    using Receive = std::function<void(const ClientInfo&, const Message&)>;
    // A greeted client has gone.
    using Gone = std::function<void(const ClientInfo&)>;
    using Log = std::function<void(const std::string&)>;

    // What a client has not read beyond this is not kept: the client is
    // closed and connects again when it is able to read. Room for two
    // messages of the largest size.
    static constexpr std::size_t maxUnsentBytes = 2 * (maxMessageBytes + 4);
    // The longest frame taken before the hello: a hello is far shorter.
    static constexpr std::size_t maxHelloBytes = 4096;

    using Limits = ChannelServerLimits;

    // Serves at `path` with the file mode `mode`. A socket file left by a
    // service that has gone is replaced; one a live service answers on is
    // not (address in use).
    static std::expected<std::shared_ptr<ChannelServer>, std::error_code> listen(
        asio::any_io_executor executor, const std::filesystem::path& path, unsigned mode, AccessCheck access,
        Receive receive, Gone gone, Log log, Limits limits = {});

    // The history path each hello from now on names (see Kind::hello);
    // asked at every greeting, so a history reopened elsewhere is named as
    // it is then. None names nothing.
    void setHistoryPath(std::function<std::string()> historyPath) { historyPath_ = std::move(historyPath); }

    // To one greeted client; nothing when it has gone.
    void send(uint64_t client, const Message& message);
    // To every greeted client.
    void broadcast(const Message& message);
    // Greeted clients.
    std::size_t clientCount() const;
    // Stops accepting, closes every client and removes the socket file.
    void close();

private:
    struct Client;
    std::function<std::string()> historyPath_;

    ChannelServer(asio::local::stream_protocol::acceptor acceptor, std::filesystem::path path, AccessCheck access,
                  Receive receive, Gone gone, Log log, Limits limits);
    asio::awaitable<void> accept();
    asio::awaitable<void> serve(std::shared_ptr<Client> client);
    void take(const std::shared_ptr<Client>& client, const Message& message);
    void sendTo(const std::shared_ptr<Client>& client, const std::string& frame);
    void refuse(const std::shared_ptr<Client>& client, std::string_view reason);
    void drop(const std::shared_ptr<Client>& client, const std::string& why);
    // A line a client can make repeat: said at most once a minute.
    void logThrottled(const std::string& line);

    asio::local::stream_protocol::acceptor acceptor_;
    std::filesystem::path path_;
    AccessCheck access_;
    Receive receive_;
    Gone gone_;
    Log log_;
    Limits limits_;
    net::ConnectionCount admitted_;
    net::ThrottledLine refusals_{std::chrono::minutes(1)};
    std::list<std::shared_ptr<Client>> clients_;
    uint64_t nextId_ = 1;
};

}  // namespace orvane::channel
