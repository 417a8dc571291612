#include "channel/ChannelServer.h"

#include "net/Outbox.h"
#include "net/UnixListener.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>


namespace orvane::channel {

using asio::local::stream_protocol;

namespace {

constexpr auto asTuple = asio::experimental::as_tuple(asio::use_awaitable);


}  // namespace

struct ChannelServer::Client {
    explicit Client(stream_protocol::socket s) : socket(std::move(s)) {}
    stream_protocol::socket socket;
    net::Outbox outbox{socket, maxUnsentBytes};
    ClientInfo info;
    FrameReader reader;
    bool greeted = false;
    // False once the client is to be closed (at once, or when what is
    // queued for it has gone).
    bool open = true;
};

std::expected<std::shared_ptr<ChannelServer>, std::error_code> ChannelServer::listen(
    asio::any_io_executor executor, const std::filesystem::path& path, unsigned mode, AccessCheck access,
    Receive receive, Gone gone, Log log)
{
    auto acceptor = net::listenUnix(executor, path, mode);
    if (!acceptor) {
        return std::unexpected(acceptor.error());
    }
    auto server = std::shared_ptr<ChannelServer>(new ChannelServer(
        std::move(*acceptor), path, std::move(access), std::move(receive), std::move(gone), std::move(log)));
    asio::co_spawn(executor, server->accept(), asio::detached);
    return server;
}

ChannelServer::ChannelServer(stream_protocol::acceptor acceptor, std::filesystem::path path, AccessCheck access,
                             Receive receive, Gone gone, Log log)
    : acceptor_(std::move(acceptor)),
      path_(std::move(path)),
      access_(std::move(access)),
      receive_(std::move(receive)),
      gone_(std::move(gone)),
      log_(std::move(log))
{
}

asio::awaitable<void> ChannelServer::accept()
{
    auto self = shared_from_this();
    while (acceptor_.is_open()) {
        auto [error, socket] = co_await acceptor_.async_accept(asTuple);
        if (error) {
            if (error == asio::error::operation_aborted || !acceptor_.is_open()) {
                co_return;
            }
            log_("control channel: accept failed (" + error.message() + ")");
            continue;
        }
        auto client = std::make_shared<Client>(std::move(socket));
        client->info.id = nextId_++;
        clients_.push_back(client);
        const auto peer = peerCredentialsOf(client->socket.native_handle());
        if (!peer) {
            drop(client, "a client without credentials is closed");
            continue;
        }
        client->info.peer = *peer;
        client->info.rights = access_(*peer);
        if (!client->info.rights.watch) {
            log_("control channel: uid " + std::to_string(peer->uid) + " refused");
            refuse(client, watchRefusedReason);
            continue;
        }
        asio::co_spawn(acceptor_.get_executor(), serve(client), asio::detached);
    }
}

asio::awaitable<void> ChannelServer::serve(std::shared_ptr<Client> client)
{
    auto self = shared_from_this();
    char buffer[8192];
    while (client->open) {
        auto [error, n] = co_await client->socket.async_read_some(asio::buffer(buffer), asTuple);
        if (error) {
            drop(client, error == asio::error::eof || error == asio::error::operation_aborted
                             ? ""
                             : "read failed (" + error.message() + ")");
            co_return;
        }
        client->reader.append({buffer, n});
        while (client->open) {
            auto message = client->reader.next();
            if (!message) {
                break;
            }
            if (!*message) {
                drop(client, "client " + std::to_string(client->info.id) + " closed: " +
                                 message->error().description());
                co_return;
            }
            take(client, **message);
        }
    }
}

void ChannelServer::take(const std::shared_ptr<Client>& client, const Message& message)
{
    if (!client->greeted) {
        if (auto hello = checkHello(message); !hello) {
            log_("control channel: client " + std::to_string(client->info.id) + " refused: " +
                 hello.error().description());
            refuse(client, otherVersionReason);
            return;
        }
        client->greeted = true;
        sendTo(client, encodeFrame(helloMessage(client->info.rights.change, historyPath_ ? historyPath_() : std::string())));
    }
    if (receive_) {
        receive_(client->info, message);
    }
}

void ChannelServer::refuse(const std::shared_ptr<Client>& client, std::string_view reason)
{
    sendTo(client, encodeFrame(refusalMessage(reason)));
    client->open = false;  // closed once the refusal has gone
    if (!client->outbox.writing()) {
        drop(client, "");
    }
}

void ChannelServer::send(uint64_t id, const Message& message)
{
    for (const auto& client : clients_) {
        if (client->info.id == id) {
            if (client->greeted && client->open) {
                sendTo(client, encodeFrame(message));
            }
            return;
        }
    }
}

void ChannelServer::broadcast(const Message& message)
{
    const std::string frame = encodeFrame(message);
    // Copied: sending may drop a client from the list.
    const auto clients = clients_;
    for (const auto& client : clients) {
        if (client->greeted && client->open) {
            sendTo(client, frame);
        }
    }
}

std::size_t ChannelServer::clientCount() const
{
    std::size_t n = 0;
    for (const auto& client : clients_) {
        n += client->greeted && client->open ? 1 : 0;
    }
    return n;
}

void ChannelServer::sendTo(const std::shared_ptr<Client>& client, const std::string& frame)
{
    if (!client->socket.is_open()) {
        return;
    }
    const bool queued = client->outbox.add(frame, [self = shared_from_this(), client](std::error_code error) {
        if (error) {
            self->drop(client, error == asio::error::operation_aborted || error == asio::error::broken_pipe
                                   ? ""
                                   : "write failed (" + error.message() + ")");
        } else if (!client->open) {
            self->drop(client, "");
        }
    });
    if (!queued) {
        drop(client, "client " + std::to_string(client->info.id) + " does not read; closed");
    }
}

void ChannelServer::drop(const std::shared_ptr<Client>& client, const std::string& why)
{
    if (!why.empty()) {
        log_("control channel: " + why);
    }
    const bool wasGreeted = client->greeted && client->socket.is_open();
    client->open = false;
    std::error_code ignored;
    client->socket.close(ignored);
    client->outbox.clear();
    clients_.remove(client);
    if (wasGreeted && gone_) {
        gone_(client->info);
    }
}

void ChannelServer::close()
{
    std::error_code ignored;
    acceptor_.close(ignored);
    const auto clients = clients_;
    for (const auto& client : clients) {
        drop(client, "");
    }
    std::filesystem::remove(path_, ignored);
}

}  // namespace orvane::channel
