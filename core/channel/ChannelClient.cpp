/*
 * Runs the application's side of the control channel as one coroutine per client. `run` loops over
 * connection attempts. `talk` connects, sends a hello and feeds the bytes it reads through a
 * FrameReader until the connection ends, then `run` waits retryInterval before trying again.
 * Outgoing frames collect in unsent_ and go out one batch at a time through writeNext, and
 * generation_ ties each write completion to the socket it was started on. `send` and `stop` post
 * their work to the executor, so greeted_, stopped_, the buffers and the socket change only there;
 * findService drives a throwaway client on its own io_context to probe each path in turn.
 */
#include "channel/ChannelClient.h"

#include "net/AsTuple.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace orvane::channel {

using asio::local::stream_protocol;

using net::asTuple;

// The constructor is private and run, send, write and stop rely on shared_from_this, so a client
// must be owned by a shared_ptr; create is the way to make one.
std::shared_ptr<ChannelClient> ChannelClient::create(asio::any_io_executor executor, std::filesystem::path path,
                                                     Handlers handlers, std::chrono::milliseconds retryInterval)
{
    return std::shared_ptr<ChannelClient>(
        new ChannelClient(std::move(executor), std::move(path), std::move(handlers), retryInterval));
}

ChannelClient::ChannelClient(asio::any_io_executor executor, std::filesystem::path path, Handlers handlers,
                             std::chrono::milliseconds retryInterval)
    : executor_(executor),
      path_(std::move(path)),
      handlers_(std::move(handlers)),
      retryInterval_(retryInterval),
      socket_(executor),
      retry_(executor)
{
}

void ChannelClient::start()
{
    asio::co_spawn(executor_, run(), asio::detached);
}

asio::awaitable<void> ChannelClient::run()
{
    // Keeps the client alive while the coroutine is suspended, even after every caller has dropped
    // its pointer.
    auto self = shared_from_this();
    while (!stopped_) {
        co_await talk();
        // A stop during a connection skips the retry wait. A stop during the wait cancels retry_,
        // whose error asTuple returns as a value instead of throwing, and the loop condition then
        // ends the coroutine.
        if (stopped_) {
            co_return;
        }
        retry_.expires_after(retryInterval_);
        (void)co_await retry_.async_wait(asTuple);
    }
}

asio::awaitable<void> ChannelClient::talk()
{
    // Each attempt gets a fresh socket and a new generation, so a write completion still pending
    // from the old socket finds a mismatched generation and does nothing. Bytes queued for the old
    // connection are discarded, not sent on the new one.
    socket_ = stream_protocol::socket(executor_);
    ++generation_;
    unsent_.clear();
    sending_.clear();
    greeted_ = false;
    // A failed connect, such as when no service listens, returns without calling any handler, and
    // run retries after the interval.
    auto [connectError] = co_await socket_.async_connect(stream_protocol::endpoint(path_.string()), asTuple);
    if (connectError || stopped_) {
        co_return;
    }
    write(encodeFrame(helloMessage()));
    FrameReader reader;
    std::string refusal;
    char buffer[8192];
    bool going = true;
    while (going && !stopped_) {
        auto [error, n] = co_await socket_.async_read_some(asio::buffer(buffer), asTuple);
        if (error) {
            break;
        }
        reader.append({buffer, n});
        while (auto message = reader.next()) {
            // An oversized frame or an undecodable body ends this connection; the reader takes
            // nothing more after an error.
            if (!*message) {
                going = false;
                break;
            }
            const Message& m = **message;
            // A refusal is checked before the greeting, since the service sends one instead of its
            // hello; its reason is kept for disconnected.
            if (m.kind == Kind::refusal) {
                refusal = m.body.value("reason", std::string());
                going = false;
                break;
            }
            if (!greeted_) {
                // The first other message must be a hello of this protocol and version, or the
                // connection ends without connected being called.
                if (!checkHello(m)) {
                    going = false;
                    break;
                }
                greeted_ = true;
                if (handlers_.connected) {
                    handlers_.connected(greetingOf(m));
                }
            } else if (handlers_.received) {
                handlers_.received(m);
            }
            // Once stopped_ is set, messages still buffered are not handed on, keeping the promise
            // that no handler runs after the stop.
            if (stopped_) {
                going = false;
                break;
            }
        }
    }
    std::error_code ignored;
    socket_.close(ignored);
    // disconnected runs only after a greeting or a refusal, never after stop. Example: a refusal
    // before any greeting gives wasGreeted false but a non-empty refusal, so disconnected(refusal)
    // runs; a connection that just broke before greeting ends silently.
    const bool wasGreeted = greeted_;
    greeted_ = false;
    if (!stopped_ && (wasGreeted || !refusal.empty()) && handlers_.disconnected) {
        handlers_.disconnected(refusal);
    }
}

void ChannelClient::send(const Message& message)
{
    // The frame is encoded on the caller's thread, but greeted_ and stopped_ are read on the
    // executor, so a message sent before the greeting or after a stop is dropped there.
    asio::post(executor_, [self = shared_from_this(), frame = encodeFrame(message)]() mutable {
        if (self->greeted_ && !self->stopped_) {
            self->write(std::move(frame));
        }
    });
}

void ChannelClient::write(std::string frame)
{
    // Frames queued while a write is in flight accumulate in unsent_ and leave together as one
    // batch when that write completes.
    unsent_ += frame;
    if (sending_.empty()) {
        writeNext();
    }
}

void ChannelClient::writeNext()
{
    // sending_ holds the bytes async_write is sending and must stay untouched until the completion
    // runs.
    sending_ = std::move(unsent_);
    unsent_.clear();
    if (sending_.empty()) {
        return;
    }
    asio::async_write(socket_, asio::buffer(sending_), [self = shared_from_this(), generation = generation_](
                                                          std::error_code error, std::size_t) {
        // The completion of a write on an earlier connection's socket; socket_ and the buffers now
        // belong to a newer connection.
        if (generation != self->generation_) {
            return;
        }
        if (error) {
            // The read ends too and reports the end.
            std::error_code ignored;
            self->socket_.close(ignored);
            return;
        }
        self->sending_.clear();
        self->writeNext();
    });
}

std::optional<std::filesystem::path> findService(const std::vector<std::filesystem::path>& places,
                                                 std::chrono::milliseconds limit)
{
    for (const auto& place : places) {
        if (place.empty()) {
            continue;
        }
        // A separate io_context per place lets this function run the probe synchronously on the
        // calling thread.
        asio::io_context io;
        // Nothing listens there: no need to wait for a hello.
        {
            stream_protocol::socket knock(io);
            std::error_code error;
            knock.connect(stream_protocol::endpoint(place.string()), error);
            if (error) {
                continue;
            }
        }
        bool answered = false;
        // answered becomes true on a greeting or a non-empty refusal; a plain disconnect leaves it
        // false. Using limit as the retry interval keeps a second attempt from starting inside the
        // waiting window.
        auto probe = ChannelClient::create(
            io.get_executor(), place,
            {[&](const Greeting&) { answered = true; }, {}, [&](const std::string& refusal) { answered = !refusal.empty(); }},
            limit);
        probe->start();
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!answered && std::chrono::steady_clock::now() < end && !io.stopped()) {
            io.run_for(std::chrono::milliseconds(10));
        }
        // stop is only posted, so the context is restarted, since it may have run out of work, and
        // run briefly so the stop executes and closes the socket before io and the probe go out of
        // scope.
        probe->stop();
        io.restart();
        io.run_for(std::chrono::milliseconds(10));
        if (answered) {
            return place;
        }
    }
    return std::nullopt;
}

void ChannelClient::stop()
{
    // Posted so that stopped_ and the socket change on the executor. Closing the socket aborts a
    // pending connect or read, and cancelling retry_ wakes a waiting run, so the coroutine ends
    // promptly.
    asio::post(executor_, [self = shared_from_this()] {
        self->stopped_ = true;
        std::error_code ignored;
        self->socket_.close(ignored);
        self->retry_.cancel();
    });
}

}  // namespace orvane::channel
