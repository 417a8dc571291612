#pragma once

#include "net/LineConnection.h"
#include "nut/NutClientError.h"
#include "nut/NutVariables.h"

#include <asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::nut {

// A UPS on a NUT server, as NUT's clients name it: "ups@host[:port]".
struct NutServerAddress {
    std::string ups;
    std::string host;
    uint16_t port = 3493;

    // None for text that does not name a UPS, a host and (optionally) a
    // port from 1 to 65535. An IPv6 host is written in brackets.
    static std::optional<NutServerAddress> parse(std::string_view text);
    std::string text() const;
    bool operator==(const NutServerAddress&) const = default;
};

template <class T = void>
using NutResult = std::expected<T, NutClientError>;

struct NutClientOptions {
    NutServerAddress server;
    // Empty: no login. With a login the client also tells upsd it depends on
    // the UPS (LOGIN), so a primary waits for this machine before cutting
    // the power; that needs "upsmon secondary" (or primary) in upsd.users.
    std::string user;
    std::string password;
    // Trust anchors for a server certificate after STARTTLS: the system
    // store when absent, else only the certificates in this PEM file.
    std::optional<std::filesystem::path> caFile;
    std::chrono::milliseconds timeout{5000};  // connect, each send and each wait for a reply
};

// One connection to upsd (NUT's network protocol, RFC 9271) for one UPS.
// STARTTLS is used whenever the server offers it, the certificate verified;
// a password goes unencrypted only to a server on this machine.
//
// Every call blocks its caller until the server answers or the time limit
// passes; one caller at a time. A failed `open`, and a failure of the
// connection itself (not an error the server answered), close it; `open`
// again to go on.
class NutClient {
public:
    explicit NutClient(NutClientOptions options);
    ~NutClient();
    NutClient(const NutClient&) = delete;
    NutClient& operator=(const NutClient&) = delete;

    // Connects, upgrades to TLS when offered, logs in when a user is given,
    // and checks that the UPS exists.
    NutResult<> open();
    bool isOpen() const { return line_ != nullptr; }
    bool isEncrypted() const;
    // LOGOUT when logged in, then closes. Safe in any state.
    void close();

    // Every variable of the UPS (LIST VAR).
    NutResult<Variables> variables();
    // The instant commands the server offers for the UPS (LIST CMD).
    NutResult<std::vector<std::string>> commands();
    // Runs an instant command (INSTCMD), with its value when given.
    NutResult<> instantCommand(std::string_view name, std::optional<std::string_view> value = std::nullopt);
    // How many clients are logged in to the UPS (GET NUMLOGINS).
    NutResult<int> numLogins();

    const NutClientOptions& options() const { return options_; }

private:
    template <class T>
    NutResult<T> run(asio::awaitable<NutResult<T>> operation);
    asio::awaitable<NutResult<>> openSteps(std::vector<std::string> login, std::string describe);
    asio::awaitable<NutResult<std::vector<std::string>>> exchange(std::string request);
    asio::awaitable<NutResult<std::vector<std::vector<std::string>>>> list(std::vector<std::string> what);
    NutClientError lineFailure(const net::LineIoFailure& failure, bool connecting) const;
    NutClientError serverFailure(const std::string& code) const;
    void drop();

    NutClientOptions options_;
    asio::io_context io_;
    std::shared_ptr<net::LineConnection> line_;
    bool loggedIn_ = false;
};

}  // namespace orvane::nut
