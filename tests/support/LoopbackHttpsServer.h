#pragma once

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/ssl.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::test {

// An HTTPS server on 127.0.0.1 for tests, on a thread of its own. Each
// connection gets one answer: the bytes `respond` returns for the request's
// target, sent whole, then the connection is closed. A silent server
// accepts connections and never says a word, not even the TLS handshake.
class LoopbackHttpsServer {
public:
    using Responder = std::function<std::string(const std::string& target)>;

    LoopbackHttpsServer(const std::filesystem::path& certificate, const std::filesystem::path& key, Responder respond)
        : tls_(asio::ssl::context::tls_server), respond_(std::move(respond))
    {
        tls_.use_certificate_chain_file(certificate.string());
        tls_.use_private_key_file(key.string(), asio::ssl::context::pem);
        start();
    }
    static std::unique_ptr<LoopbackHttpsServer> silent() { return std::unique_ptr<LoopbackHttpsServer>(new LoopbackHttpsServer()); }

    ~LoopbackHttpsServer()
    {
        io_.stop();
        thread_.join();
    }
    LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
    LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

    uint16_t port() const { return acceptor_.local_endpoint().port(); }

    // The request headers received so far, one text per connection.
    std::vector<std::string> requests() const
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // A whole HTTP/1.1 answer with a length.
    static std::string answer(const std::string& body, const std::string& status = "200 OK")
    {
        return "HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size())
               + "\r\nConnection: close\r\n\r\n" + body;
    }

private:
    LoopbackHttpsServer() : tls_(asio::ssl::context::tls_server) { start(); }

    void start()
    {
        acceptor_.open(asio::ip::tcp::v4());
        acceptor_.bind({asio::ip::address_v4::loopback(), 0});
        acceptor_.listen();
        asio::co_spawn(io_, accept(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }

    asio::awaitable<void> accept()
    {
        constexpr auto tuple = asio::experimental::as_tuple(asio::use_awaitable);
        while (true) {
            auto [ec, socket] = co_await acceptor_.async_accept(tuple);
            if (ec) {
                co_return;
            }
            if (!respond_) {
                held_.push_back(std::move(socket));
                continue;
            }
            asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
        }
    }

    asio::awaitable<void> serve(asio::ip::tcp::socket socket)
    {
        constexpr auto tuple = asio::experimental::as_tuple(asio::use_awaitable);
        asio::ssl::stream<asio::ip::tcp::socket> stream(std::move(socket), tls_);
        if (auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, tuple); ec) {
            co_return;
        }
        std::string request;
        auto [ec, n] = co_await asio::async_read_until(stream, asio::dynamic_buffer(request), kHeaderEnd, tuple);
        if (ec) {
            co_return;
        }
        request.resize(n);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        const size_t start = request.find(' ') + 1;
        const std::string target = request.substr(start, request.find(' ', start) - start);
        const std::string reply = respond_(target);
        co_await asio::async_write(stream, asio::buffer(reply), tuple);
        co_await stream.async_shutdown(tuple);
    }

    // A named constant: g++ 12 cannot take a string literal as an argument
    // inside a coroutine.
    static inline const std::string kHeaderEnd = "\r\n\r\n";

    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_{io_};
    asio::ssl::context tls_;
    Responder respond_;
    std::vector<asio::ip::tcp::socket> held_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace orvane::test
