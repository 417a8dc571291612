/*
 * Serves the control channel on a Unix socket. listen creates the acceptor and spawns accept; for
 * each connection, accept reads the peer's credentials, counts the client against the total and
 * per-user limits, asks access_ for its rights and spawns serve. serve reads frames under time
 * limits, and take checks that the first message is a hello, answers it with the service's own
 * hello, and passes every message, the hello included, to receive_. All sending goes through
 * sendTo into the client's Outbox, and every end of a client goes through drop, which closes the
 * socket, removes the client from clients_, releases its admission and calls gone_ for a greeted
 * client.
 */
#include "channel/ChannelServer.h"

#include "net/AsTuple.h"
#include "net/Outbox.h"
#include "net/UnixListener.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <tuple>
#include <variant>


namespace orvane::channel {

using asio::local::stream_protocol;

using net::asTuple;

// One connection's state, shared by its serve coroutine, clients_ and pending write callbacks; it
// lives as long as any of them holds it, even after drop has removed it from clients_.
struct ChannelServer::Client {
    explicit Client(stream_protocol::socket s) : socket(std::move(s)) {}
    stream_protocol::socket socket;
    // outbox is built on socket, so socket must stay declared before it to be constructed first.
    net::Outbox outbox{socket, maxUnsentBytes};
    ClientInfo info;
    FrameReader reader;
    bool greeted = false;
    // Counted in the limits (released when it is dropped).
    bool admitted = false;
    // False once the client is to be closed (at once, or when what is
    // queued for it has gone).
    bool open = true;
};

// The server is owned by a shared_ptr before accept is spawned, because accept and every later
// callback call shared_from_this.
std::expected<std::shared_ptr<ChannelServer>, std::error_code> ChannelServer::listen(
    asio::any_io_executor executor, const std::filesystem::path& path, unsigned mode, AccessCheck access,
    Receive receive, Gone gone, Log log, Limits limits)
{
    auto acceptor = net::listenUnix(executor, path, mode);
    if (!acceptor) {
        return std::unexpected(acceptor.error());
    }
    auto server = std::shared_ptr<ChannelServer>(new ChannelServer(std::move(*acceptor), path, std::move(access),
                                                                   std::move(receive), std::move(gone),
                                                                   std::move(log), limits));
    asio::co_spawn(executor, server->accept(), asio::detached);
    return server;
}

ChannelServer::ChannelServer(stream_protocol::acceptor acceptor, std::filesystem::path path, AccessCheck access,
                             Receive receive, Gone gone, Log log, Limits limits)
    : acceptor_(std::move(acceptor)),
      path_(std::move(path)),
      access_(std::move(access)),
      receive_(std::move(receive)),
      gone_(std::move(gone)),
      log_(std::move(log)),
      limits_(limits),
      admitted_(limits.clients, limits.clientsPerUser)
{
}

// Log lines caused by clients' behaviour go through refusals_; only a line that it returns is
// written.
void ChannelServer::logThrottled(const std::string& line)
{
    if (auto said = refusals_.pass(line, std::chrono::steady_clock::now())) {
        log_(*said);
    }
}

asio::awaitable<void> ChannelServer::accept()
{
    auto self = shared_from_this();
    const auto say = [this](const std::string& line) { log_("control channel: " + line); };
    // The loop ends when close() closes the acceptor, which aborts the pending accept.
    while (acceptor_.is_open()) {
        auto socket = co_await net::acceptPacing(acceptor_, say);
        if (!socket) {
            if (socket.error() == asio::error::operation_aborted || !acceptor_.is_open()) {
                co_return;
            }
            log_("control channel: accept failed (" + socket.error().message() + ")");
            continue;
        }
        // The client is listed before any check, so drop, which removes it from clients_, works
        // the same on every path below.
        auto client = std::make_shared<Client>(std::move(*socket));
        client->info.id = nextId_++;
        clients_.push_back(client);
        const auto peer = peerCredentialsOf(client->socket.native_handle());
        if (!peer) {
            drop(client, "a client without credentials is closed");
            continue;
        }
        client->info.peer = *peer;
        // A client over the limit is closed without a refusal message, and admitted stays false,
        // so drop does not release a slot that was never taken.
        if (!admitted_.admit(peer->uid)) {
            logThrottled("control channel: uid " + std::to_string(peer->uid) + " has too many connections; one closed");
            drop(client, "");
            continue;
        }
        client->admitted = true;
        // Rights are decided once per connection from the peer's credentials: without watch the
        // client is refused, and change is reported to it in the service's hello.
        client->info.rights = access_(*peer);
        if (!client->info.rights.watch) {
            logThrottled("control channel: uid " + std::to_string(peer->uid) + " refused");
            refuse(client, watchRefusedReason);
            continue;
        }
        // Until the hello, a frame may be only maxHelloBytes long, so a client that has not
        // greeted cannot make the server buffer a full-sized message.
        client->reader.setLimit(maxHelloBytes);
        asio::co_spawn(acceptor_.get_executor(), serve(client), asio::detached);
    }
}

// Reads until the client goes. Before the hello, and while a frame is
// unfinished, a read waits only until the client's time is up.
asio::awaitable<void> ChannelServer::serve(std::shared_ptr<Client> client)
{
    using namespace asio::experimental::awaitable_operators;
    using Clock = std::chrono::steady_clock;
    auto self = shared_from_this();
    char buffer[8192];
    asio::steady_timer timer(acceptor_.get_executor());
    const Clock::time_point connected = Clock::now();
    // Set when a partial frame begins and reset when no partial frame is buffered, so the deadline
    // runs from the start of the current frame, not from the last read.
    std::optional<Clock::time_point> frameBegun;
    while (client->open) {
        std::optional<Clock::time_point> deadline;
        // Before the hello, the whole connection gets helloWithin. After it, a read is timed only
        // while a frame is unfinished, so a greeted client that sends nothing is not closed here.
        if (!client->greeted) {
            deadline = connected + limits_.helloWithin;
        } else if (frameBegun) {
            deadline = *frameBegun + limits_.frameWithin;
        }
        std::error_code error;
        std::size_t n = 0;
        if (deadline) {
            timer.expires_at(*deadline);
            // The read and the timer race, and whichever finishes first cancels the other; index 1
            // means the timer won.
            auto outcome = co_await (client->socket.async_read_some(asio::buffer(buffer), asTuple) ||
                                     timer.async_wait(asTuple));
            if (outcome.index() == 1) {
                logThrottled("control channel: client " + std::to_string(client->info.id) +
                             (client->greeted ? " left a message unfinished" : " said no hello") + "; closed");
                drop(client, "");
                co_return;
            }
            std::tie(error, n) = std::get<0>(outcome);
        } else {
            std::tie(error, n) = co_await client->socket.async_read_some(asio::buffer(buffer), asTuple);
        }
        if (error) {
            // End of file, or a read aborted by drop or close, is a normal end and is not logged.
            drop(client, error == asio::error::eof || error == asio::error::operation_aborted
                             ? ""
                             : "read failed (" + error.message() + ")");
            co_return;
        }
        // Noted before appending, to tell whether a frame still unfinished afterwards is the same
        // one that was unfinished before.
        const bool wasMidFrame = client->reader.midFrame();
        bool completed = false;
        client->reader.append({buffer, n});
        // Stops taking messages once a refusal or a drop in take has closed the client.
        while (client->open) {
            auto message = client->reader.next();
            if (!message) {
                break;
            }
            if (!*message) {
                logThrottled("control channel: client " + std::to_string(client->info.id) +
                             " closed: " + message->error().description());
                drop(client, "");
                co_return;
            }
            completed = true;
            take(client, **message);
        }
        // Example: a read that completes one frame and starts another restarts the clock, while a
        // read that only adds to an unfinished frame keeps the old start, so trickling bytes does
        // not extend the deadline.
        if (!client->reader.midFrame()) {
            frameBegun.reset();
        } else if (!wasMidFrame || completed) {
            frameBegun = Clock::now();
        }
    }
}

void ChannelServer::take(const std::shared_ptr<Client>& client, const Message& message)
{
    if (!client->greeted) {
        // Any first message that is not a matching hello, including one of another kind, is
        // answered with the version refusal.
        if (auto hello = checkHello(message); !hello) {
            logThrottled("control channel: client " + std::to_string(client->info.id) + " refused: " +
                         hello.error().description());
            refuse(client, otherVersionReason);
            return;
        }
        client->greeted = true;
        // The limit rises from maxHelloBytes to the full message size only after a valid hello.
        client->reader.setLimit(maxMessageBytes);
        // Without historyPath_ the hello names no history. The service's hello is queued before
        // receive_ sees the client's.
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
    // With nothing pending the client is dropped now; otherwise the completion set up in sendTo
    // drops it, because open is false.
    if (!client->outbox.writing()) {
        drop(client, "");
    }
}

// Ids come from nextId_, which only increases, so a message for a client that has gone finds no
// match and is dropped silently, as is one for a client that has not greeted yet.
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

// Counts only greeted clients still open; clients being refused and those not yet greeted are left
// out.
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
    // The callback holds the server and the client until the write ends. An error drops the
    // client, with broken pipe and abort left unlogged; a successful write to a client marked
    // closed, as after refuse, finishes closing it.
    const bool queued = client->outbox.add(frame, [self = shared_from_this(), client](std::error_code error) {
        if (error) {
            self->drop(client, error == asio::error::operation_aborted || error == asio::error::broken_pipe
                                   ? ""
                                   : "write failed (" + error.message() + ")");
        } else if (!client->open) {
            self->drop(client, "");
        }
    });
    // When the Outbox does not take the frame, the client is closed rather than left falling
    // behind.
    if (!queued) {
        drop(client, "client " + std::to_string(client->info.id) + " does not read; closed");
    }
}

void ChannelServer::drop(const std::shared_ptr<Client>& client, const std::string& why)
{
    if (!why.empty()) {
        log_("control channel: " + why);
    }
    // drop may run more than once for a client, for example from serve and from a write callback.
    // greeted is read while the socket is still open, so gone_ fires only on the first call, and
    // admitted guards the release the same way.
    const bool wasGreeted = client->greeted && client->socket.is_open();
    client->open = false;
    std::error_code ignored;
    client->socket.close(ignored);
    client->outbox.clear();
    clients_.remove(client);
    if (client->admitted) {
        client->admitted = false;
        admitted_.release(client->info.peer.uid);
    }
    if (wasGreeted && gone_) {
        gone_(client->info);
    }
}

void ChannelServer::close()
{
    std::error_code ignored;
    acceptor_.close(ignored);
    // Each client is dropped from a copy of the list, because drop removes it from clients_; the
    // socket file is removed last, with any error ignored.
    const auto clients = clients_;
    for (const auto& client : clients) {
        drop(client, "");
    }
    std::filesystem::remove(path_, ignored);
}

}  // namespace orvane::channel
