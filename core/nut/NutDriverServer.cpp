/*
 * Serves NUT's driver socket over a Unix socket. listen binds it and starts an accept loop, each
 * admitted client gets its own read loop, and publish pushes changes to clients that asked for
 * updates. A client's bytes go to its DriverConnection, whose output carries reply text, log
 * notes, instant commands to run and whether to close. Replies leave through a per-client Outbox
 * capped at maxUnsentBytes. drop closes a listed client, empties its outbox, removes it from
 * clients_ and releases its per-user slot. Each coroutine holds shared_from_this, so the server
 * outlives it.
 */
#include "nut/NutDriverServer.h"

#include "net/AsTuple.h"
#include "net/Outbox.h"
#include "net/UnixListener.h"
#include "platform/Log.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>

#include <unistd.h>

#include <optional>
#include <utility>

namespace orvane::nut {

using asio::local::stream_protocol;
using net::asTuple;

struct NutDriverServer::Client {
    explicit Client(stream_protocol::socket s) : socket(std::move(s)) {}
    stream_protocol::socket socket;
    // Declared after socket because members are initialized in declaration order, and the outbox
    // is built on the socket.
    net::Outbox outbox{socket, maxUnsentBytes};
    DriverConnection conversation;
    // Counted in the limits as this user's (released when dropped).
    std::optional<uid_t> admitted;
    // Turns false once the client is closing. After that, serve stops reading, and a finished
    // write drops the client.
    bool open = true;
};

std::expected<std::shared_ptr<NutDriverServer>, std::error_code> NutDriverServer::listen(
    asio::any_io_executor executor, const std::filesystem::path& path, CommandRunner runCommand, Log log)
{
    // Mode 0660 gives read and write to the owner and the group only.
    auto acceptor = net::listenUnix(executor, path, 0660);
    if (!acceptor) {
        return std::unexpected(acceptor.error());
    }
    // Created with new because the constructor is private, which make_shared cannot reach.
    auto server = std::shared_ptr<NutDriverServer>(
        new NutDriverServer(std::move(*acceptor), path, std::move(runCommand), std::move(log)));
    // The accept loop starts at once and runs detached on the executor. It ends when the acceptor
    // is closed.
    asio::co_spawn(executor, server->accept(), asio::detached);
    return server;
}

NutDriverServer::NutDriverServer(stream_protocol::acceptor acceptor, std::filesystem::path path,
                                 CommandRunner runCommand, Log log)
    : acceptor_(std::move(acceptor)),
      path_(std::move(path)),
      runCommand_(std::move(runCommand)),
      log_(std::move(log)),
      processId_(std::to_string(::getpid()))
{
}

asio::awaitable<void> NutDriverServer::accept()
{
    // Keeps the server alive while the loop waits, even after every other owner has let go.
    auto self = shared_from_this();
    const auto say = [this](const std::string& line) { log_("NUT driver socket: " + line); };
    while (acceptor_.is_open()) {
        auto socket = co_await net::acceptPacing(acceptor_, say);
        if (!socket) {
            // A closed acceptor ends the loop instead of retrying; other accept errors are logged
            // and the loop goes on.
            if (socket.error() == asio::error::operation_aborted || !acceptor_.is_open()) {
                co_return;
            }
            log_("NUT driver socket: accept failed (" + socket.error().message() + ")");
            continue;
        }
        auto client = std::make_shared<Client>(std::move(*socket));
        const auto peer = net::peerCredentialsOf(client->socket.native_handle());
        // A client is closed when its peer credentials cannot be read or when admitted_ refuses
        // its uid under maxClients and maxClientsPerUser. The message is throttled because a
        // client can trigger it over and over.
        if (!peer || !admitted_.admit(peer->uid)) {
            logThrottled("NUT driver socket: " +
                         (peer ? "uid " + std::to_string(peer->uid) + " has too many connections; one closed"
                               : std::string("a client without credentials is closed")));
            std::error_code ignored;
            client->socket.close(ignored);
            continue;
        }
        // Recorded so that drop releases this uid's slot.
        client->admitted = peer->uid;
        clients_.push_back(client);
        asio::co_spawn(acceptor_.get_executor(), serve(client), asio::detached);
    }
}

void NutDriverServer::logThrottled(const std::string& line)
{
    // repeated_ hands back the line only when it may be said now, so a client cannot flood the
    // log.
    if (auto said = repeated_.pass(line, std::chrono::steady_clock::now())) {
        log_(*said);
    }
}

asio::awaitable<void> NutDriverServer::serve(std::shared_ptr<Client> client)
{
    auto self = shared_from_this();
    // Each chunk goes to the conversation as it arrives, whether it holds part of a line or
    // several lines.
    char buffer[4096];
    while (client->open) {
        auto [error, n] = co_await client->socket.async_read_some(asio::buffer(buffer), asTuple);
        if (error) {
            // A closed socket (the service stopping) is no failure.
            drop(client, error == asio::error::eof || error == asio::error::operation_aborted
                             ? ""
                             : "read failed (" + error.message() + ")");
            co_return;
        }
        // The current state_ and processId_ go with every chunk, so answers reflect what was last
        // published.
        DriverConnection::Output out = client->conversation.receive({buffer, n}, state_, processId_);
        for (const std::string& note : out.notes) {
            logThrottled("NUT driver socket: " + note);
        }
        send(client, out.reply);
        // Each command runs in its own coroutine, so a slow command does not hold up reading this
        // client.
        for (InstantCommandRequest& request : out.commands) {
            asio::co_spawn(acceptor_.get_executor(), runCommand(client, std::move(request)), asio::detached);
        }
        // When the conversation ends, the client is dropped at once if nothing is being written.
        // Otherwise the write handler set in send drops it after the reply has gone.
        if (out.close) {
            client->open = false;  // dropped once the reply has gone
            if (!client->outbox.writing()) {
                drop(client, "");
            }
        }
    }
}

asio::awaitable<void> NutDriverServer::runCommand(std::shared_ptr<Client> client, InstantCommandRequest request)
{
    auto self = shared_from_this();
    log_("NUT driver socket: instant command " + request.name +
         (request.parameter ? " " + platform::log::quoted(*request.parameter) : std::string()));
    // The result is sent only for a tracked request and only while the client is still open, since
    // the command may finish after the client has gone.
    const CommandResult result = co_await runCommand_(request);
    if (request.trackingId && client->open) {
        send(client, trackingLine(*request.trackingId, result));
    }
}

void NutDriverServer::publish(DriverState next)
{
    // The change lines are computed against the old state before it is replaced.
    const std::string changes = changeLines(state_, next);
    state_ = std::move(next);
    if (changes.empty()) {
        return;
    }
    // Copied: sending may drop a client from the list.
    const auto clients = clients_;
    for (const auto& client : clients) {
        // Only open clients that asked for updates get the change lines.
        if (client->open && client->conversation.wantsUpdates()) {
            send(client, changes);
        }
    }
}

void NutDriverServer::send(const std::shared_ptr<Client>& client, const std::string& text)
{
    // Nothing is queued for empty text or a closed socket, which is the case after drop.
    if (text.empty() || !client->socket.is_open()) {
        return;
    }
    // The handler drops the client on a write error, silently when the write was aborted. On
    // success it drops a client that serve marked closed.
    const bool queued = client->outbox.add(text, [self = shared_from_this(), client](std::error_code error) {
        if (error) {
            self->drop(client, error == asio::error::operation_aborted ? "" : "write failed (" + error.message() + ")");
        } else if (!client->open) {
            self->drop(client, "");
        }
    });
    // A refused add is taken to mean the client is not reading its output, and the client is
    // dropped.
    if (!queued) {
        drop(client, "a client that does not read is dropped");
    }
}

void NutDriverServer::drop(const std::shared_ptr<Client>& client, const std::string& why)
{
    if (!why.empty()) {
        log_("NUT driver socket: " + why);
    }
    // open is cleared first, so serve's loop and any pending handlers stop treating the client as
    // live.
    client->open = false;
    std::error_code ignored;
    client->socket.close(ignored);
    client->outbox.clear();
    clients_.remove(client);
    // std::exchange clears admitted before the release, so a second drop of the same client, say
    // after a failed write and then a failed read, releases nothing.
    if (client->admitted) {
        admitted_.release(*std::exchange(client->admitted, std::nullopt));
    }
}

void NutDriverServer::close()
{
    std::error_code ignored;
    acceptor_.close(ignored);
    // Copied because drop removes each client from clients_ while the loop runs.
    const auto clients = clients_;
    for (const auto& client : clients) {
        drop(client, "");
    }
    // An error removing the socket file is ignored.
    std::filesystem::remove(path_, ignored);
}

}  // namespace orvane::nut
