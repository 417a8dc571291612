#pragma once

#include "nut/NutDriverSession.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

#include "net/LocalServerGuard.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <system_error>

namespace orvane::nut {

// The driver's end of NUT's driver socket: a Unix socket that NUT's upsd
// (or `upsdrvctl`, or a person with socat) connects to. Every connected
// client gets the answers to its requests; clients that want updates get
// every change `publish` makes. Runs on one executor; call every member on
// it.
class NutDriverServer : public std::enable_shared_from_this<NutDriverServer> {
public:
    // Carries out one instant command; its result answers a tracked request.
    using CommandRunner = std::function<asio::awaitable<CommandResult>(InstantCommandRequest)>;
    using Log = std::function<void(const std::string&)>;

    // Output a client has not read beyond this is not worth keeping: the
    // client is dropped (upsd reconnects and asks for everything again).
    static constexpr std::size_t maxUnsentBytes = 256 * 1024;
    // Clients at once, in all and of one user (upsd needs one; a person
    // with socat or upsdrvctl another); one more is closed when accepted.
    static constexpr std::size_t maxClients = 16;
    static constexpr std::size_t maxClientsPerUser = 8;

    // Serves at `path`, readable and writable by the owner and the group.
    // A socket file left by a driver that has gone is replaced; one that a
    // live driver answers on is not (address in use).
    static std::expected<std::shared_ptr<NutDriverServer>, std::error_code> listen(asio::any_io_executor executor,
                                                                                  const std::filesystem::path& path,
                                                                                  CommandRunner runCommand, Log log);

    // What the driver knows now; clients are sent what changed.
    void publish(DriverState next);
    const DriverState& state() const { return state_; }
    std::size_t clientCount() const { return clients_.size(); }

    // Stops accepting, drops every client and removes the socket file.
    void close();

private:
    struct Client;

    NutDriverServer(asio::local::stream_protocol::acceptor acceptor, std::filesystem::path path,
                    CommandRunner runCommand, Log log);
    asio::awaitable<void> accept();
    asio::awaitable<void> serve(std::shared_ptr<Client> client);
    asio::awaitable<void> runCommand(std::shared_ptr<Client> client, InstantCommandRequest request);
    void send(const std::shared_ptr<Client>& client, const std::string& text);
    void drop(const std::shared_ptr<Client>& client, const std::string& why);
    // A line a client can make repeat: said at most once a minute.
    void logThrottled(const std::string& line);

    asio::local::stream_protocol::acceptor acceptor_;
    std::filesystem::path path_;
    CommandRunner runCommand_;
    Log log_;
    DriverState state_;
    std::list<std::shared_ptr<Client>> clients_;
    net::ConnectionCount admitted_{maxClients, maxClientsPerUser};
    net::ThrottledLine repeated_{std::chrono::minutes(1)};
    std::string processId_;
};

}  // namespace orvane::nut
