/*
 * A blocking client for a NUT server that speaks the line protocol over a LineConnection on its
 * own io_context. Each public call wraps one coroutine in run, which steps the context until that
 * coroutine finishes and drops the connection after a transport failure. open connects, upgrades
 * to TLS when STARTTLS is accepted, logs in when a user is set, and checks the UPS name; the
 * queries after it need that open connection. ERR codes from the server become NutClientError
 * kinds, and close sends LOGOUT first when logged in.
 */
#include "nut/NutClient.h"

#include "nut/NutClientProtocol.h"
#include "nut/NutWords.h"
#include "protocol/Text.h"

#include <asio/co_spawn.hpp>

#include <charconv>

namespace orvane::nut {

namespace {

using Kind = NutClientError::Kind;

// A connection is held for as long as the UPS is watched; only its single
// steps are timed.
constexpr std::chrono::milliseconds kNoWholeLimit = std::chrono::hours(24 * 365);
// NUT's lines are short; a variable's value is at most a few hundred bytes.
constexpr size_t kMaxLineBytes = 16 * 1024;

// Request texts as named constants: g++ 12 cannot take string literals or
// braced lists inside coroutines.
const std::string kNewline = "\n";
// Fixed requests are written out whole; requests with a UPS name or user text are built by
// request().
const std::string kStartTls = "STARTTLS\n";
const std::string kLogout = "LOGOUT\n";
const std::string kListPrefix = "LIST ";
const std::string kUpsDescription = "UPSDESC";

// Only a whole decimal string is taken: "3493" gives 3493, while "", "34x", "0" and "70000" give
// none, because from_chars must consume every byte and zero is refused.
std::optional<uint16_t> portNumber(std::string_view text)
{
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

// These kinds mean the transport broke or the stream is out of step, and run drops the connection
// on them. Answers such as loginRefused or unknownUps leave it usable.
bool endsConnection(Kind kind)
{
    return kind == Kind::unreachable || kind == Kind::timedOut || kind == Kind::connectionLost
           || kind == Kind::tlsFailed || kind == Kind::protocol;
}

// Both codes mean the server knows the UPS but has no current data from its driver.
bool isStale(const std::string& code) { return code == "DATA-STALE" || code == "DRIVER-NOT-CONNECTED"; }

}  // namespace

std::optional<NutServerAddress> NutServerAddress::parse(std::string_view text)
{
    const size_t at = text.find('@');
    // An empty UPS name or a missing '@' is refused.
    if (at == std::string_view::npos || at == 0) {
        return std::nullopt;
    }
    NutServerAddress address;
    address.ups = std::string(text.substr(0, at));
    std::string_view rest = text.substr(at + 1);
    std::string_view host = rest;
    std::optional<std::string_view> port;
    // An IPv6 host must be bracketed: "myups@[::1]:3500" gives host "::1" and port 3500, while
    // without brackets the first colon starts the port.
    if (rest.starts_with('[')) {
        const size_t close = rest.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        host = rest.substr(1, close - 1);
        std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (!after.starts_with(':')) {
                return std::nullopt;
            }
            port = after.substr(1);
        }
    } else if (const size_t colon = rest.find(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    if (host.empty()) {
        return std::nullopt;
    }
    // Bytes at or below space, '@', '"' and '\\' are refused in both the UPS name and the host;
    // the UPS name is later placed into request lines.
    for (char c : address.ups + std::string(host)) {
        if (static_cast<unsigned char>(c) <= ' ' || c == '@' || c == '"' || c == '\\') {
            return std::nullopt;
        }
    }
    address.host = std::string(host);
    if (port) {
        const auto number = portNumber(*port);
        if (!number) {
            return std::nullopt;
        }
        address.port = *number;
    }
    return address;
}

std::string NutServerAddress::text() const
{
    // This is the inverse of parse: a host containing a colon is bracketed and port 3493 is left
    // out, so "ups@[::1]" and "ups@nas:3500" come back in a form parse accepts.
    const bool bracket = host.find(':') != std::string::npos;
    std::string shown = ups + "@" + (bracket ? "[" + host + "]" : host);
    return port == 3493 ? shown : shown + ":" + std::to_string(port);
}

// These are texts for the user; kinds that carry `detail` append it, and a value outside the
// switch falls back to the bare detail.
std::string NutClientError::description() const
{
    switch (kind) {
    case Kind::unreachable: return "無法連線到 NUT 伺服器: " + detail;
    case Kind::timedOut: return "NUT 伺服器沒有在時限內回應";
    case Kind::connectionLost: return "NUT 伺服器關閉了連線";
    case Kind::tlsFailed: return "無法與 NUT 伺服器建立加密連線: " + detail;
    case Kind::loginNeedsTls: return "NUT 伺服器沒有提供加密連線,為保護密碼已停止登入。";
    case Kind::loginRefused: return "NUT 伺服器拒絕登入,請確認使用者名稱、密碼,以及這位使用者在 upsd.users 中有 upsmon 權限。";
    case Kind::unknownUps: return "NUT 伺服器上沒有這個名稱的 UPS: " + detail;
    case Kind::dataStale: return "NUT 伺服器暫時沒有這台 UPS 的最新資料(驅動程式沒有回應)";
    case Kind::commandNotListed: return "NUT 伺服器沒有提供這個指令: " + detail;
    case Kind::commandRefused: return "NUT 伺服器拒絕執行指令: " + detail;
    case Kind::protocol: return "NUT 伺服器的回應無法辨識: " + detail;
    }
    return detail;
}

NutClient::NutClient(NutClientOptions options) : options_(std::move(options)) {}

// Closing may send LOGOUT, so destruction can run the context one more time.
NutClient::~NutClient() { close(); }

bool NutClient::isEncrypted() const { return line_ && line_->isEncrypted(); }

// Runs one operation of the connection on this client's own context until it
// ends. The connection's time-limit watch stays parked on the context
// between calls.
template <class T>
NutResult<T> NutClient::run(asio::awaitable<NutResult<T>> operation)
{
    std::optional<NutResult<T>> result;
    // An exception escaping the coroutine becomes a protocol error instead of leaving run.
    asio::co_spawn(io_, std::move(operation), [&result](std::exception_ptr error, NutResult<T> value) {
        if (error) {
            result = std::unexpected(NutClientError{Kind::protocol, "internal error"});
        } else {
            result = std::move(value);
        }
    });
    // A context that has run out of work is stopped, and run_one would then return at once;
    // restart clears that.
    io_.restart();
    // Handlers run one at a time and the loop stops as soon as the result is in, so the
    // connection's deadline watch stays parked on io_ between calls.
    while (!result && io_.run_one() > 0) {
    }
    // run_one returned 0 with no result: the context ran out of work before the operation
    // finished, and this is reported as a timeout.
    if (!result) {
        result = std::unexpected(NutClientError{Kind::timedOut, {}});
    }
    // After a failure of the connection itself nothing more can be read
    // from it; an answer the server gave leaves the dialogue usable.
    if (!*result && endsConnection(result->error().kind)) {
        drop();
    }
    return std::move(*result);
}

// Only the generic failed kind depends on `connecting`. For example, a refused TCP connect becomes
// unreachable with the system's text, while the same kind later becomes connectionLost.
NutClientError NutClient::lineFailure(const net::LineIoFailure& failure, bool connecting) const
{
    switch (failure.kind) {
    case net::LineIoFailure::Kind::timedOut: return {Kind::timedOut, {}};
    case net::LineIoFailure::Kind::closedEarly: return {Kind::connectionLost, {}};
    case net::LineIoFailure::Kind::lineTooLong: return {Kind::protocol, "line too long"};
    case net::LineIoFailure::Kind::failed: break;
    }
    return {connecting ? Kind::unreachable : Kind::connectionLost, failure.text};
}

// This maps the code of an ERR answer. Login codes keep the code as detail, and an unlisted code
// becomes a protocol error with "ERR " in front.
NutClientError NutClient::serverFailure(const std::string& code) const
{
    if (code == "UNKNOWN-UPS") {
        return {Kind::unknownUps, options_.server.ups};
    }
    if (isStale(code)) {
        return {Kind::dataStale, {}};
    }
    if (code == "ACCESS-DENIED" || code == "USERNAME-REQUIRED" || code == "PASSWORD-REQUIRED"
        || code == "INVALID-USERNAME" || code == "INVALID-PASSWORD") {
        return {Kind::loginRefused, code};
    }
    return {Kind::protocol, "ERR " + code};
}

// Sends one request and reads its one-line answer: the words after "OK",
// or for a GET the whole answer.
asio::awaitable<NutResult<std::vector<std::string>>> NutClient::exchange(std::string requestLine)
{
    if (auto sent = co_await line_->send(std::move(requestLine)); !sent) {
        co_return std::unexpected(lineFailure(sent.error(), false));
    }
    auto reply = co_await line_->readLine(kNewline);
    if (!reply) {
        co_return std::unexpected(lineFailure(reply.error(), false));
    }
    // The reply is made valid UTF-8 before parsing, so the returned words and any protocol detail
    // hold no broken sequences.
    const std::string line = protocol::text::sanitizedUtf8(*reply);
    auto ok = readOk(line);
    if (ok) {
        co_return *ok;
    }
    // An ERR answer comes back as commandRefused with its raw code; each caller decides its
    // meaning, often through serverFailure.
    if (const auto* server = std::get_if<ServerError>(&ok.error())) {
        co_return std::unexpected(NutClientError{Kind::commandRefused, server->code});
    }
    // Not "OK …": the caller reads the words itself (GET replies).
    auto words = splitWords(line);
    // A line that is neither OK nor ERR and that yields no words is a protocol error carrying the
    // whole line.
    if (!words || words->empty()) {
        co_return std::unexpected(NutClientError{Kind::protocol, line});
    }
    co_return *words;
}

asio::awaitable<NutResult<std::vector<std::vector<std::string>>>> NutClient::list(std::vector<std::string> what)
{
    std::string requestLine = kListPrefix + joinWords(what) + kNewline;
    if (auto sent = co_await line_->send(std::move(requestLine)); !sent) {
        co_return std::unexpected(lineFailure(sent.error(), false));
    }
    // ListReader checks each reply line in order until the list ends or fails.
    ListReader reader(std::move(what));
    while (true) {
        auto reply = co_await line_->readLine(kNewline);
        if (!reply) {
            co_return std::unexpected(lineFailure(reply.error(), false));
        }
        const std::string line = protocol::text::sanitizedUtf8(*reply);
        auto taken = reader.take(line);
        // No value from take means the line was accepted as part of the list and more lines are
        // needed.
        if (!taken) {
            continue;
        }
        if (*taken) {
            co_return std::move(**taken);
        }
        if (const auto* server = std::get_if<ServerError>(&taken->error())) {
            co_return std::unexpected(serverFailure(server->code));
        }
        co_return std::unexpected(NutClientError{Kind::protocol, line});
    }
}

asio::awaitable<NutResult<>> NutClient::openSteps(std::vector<std::string> login, std::string describe)
{
    const NutServerAddress& server = options_.server;
    if (auto connected = co_await line_->connect(server.host, server.port); !connected) {
        co_return std::unexpected(lineFailure(connected.error(), true));
    }
    // STARTTLS whenever the server offers it; a server built without TLS,
    // or not configured for it, answers with an error and stays plain.
    auto upgrade = co_await exchange(kStartTls);
    // A refused STARTTLS leaves the connection plain, while any other failure of that exchange
    // ends opening.
    if (upgrade) {
        if (auto started = co_await line_->startTls(server.host, options_.caFile, true); !started) {
            // Only a generic handshake failure is reported as tlsFailed; a timeout or a close
            // during the handshake keeps its own kind.
            if (started.error().kind == net::LineIoFailure::Kind::failed) {
                co_return std::unexpected(NutClientError{Kind::tlsFailed, started.error().text});
            }
            co_return std::unexpected(lineFailure(started.error(), false));
        }
    } else if (upgrade.error().kind != Kind::commandRefused) {
        co_return std::unexpected(upgrade.error());
    }
    if (!login.empty()) {
        // Credentials are sent without encryption only to a loopback peer; any other peer that
        // refused STARTTLS gets loginNeedsTls before any login line is sent.
        if (!line_->isEncrypted() && !line_->peerIsLoopback()) {
            co_return std::unexpected(NutClientError{Kind::loginNeedsTls, {}});
        }
        // USERNAME, PASSWORD and LOGIN go out in that order, and the first refusal stops the
        // sequence; for example, ERR ACCESS-DENIED becomes loginRefused.
        for (std::string& step : login) {
            auto answered = co_await exchange(std::move(step));
            if (!answered) {
                const NutClientError& error = answered.error();
                co_return std::unexpected(error.kind == Kind::commandRefused ? serverFailure(error.detail) : error);
            }
        }
        // This is set only after LOGIN succeeded, so close sends LOGOUT only after a complete
        // login.
        loggedIn_ = true;
    }
    // Names the UPS even when its driver is silent: a wrong name is told
    // apart from stale data.
    auto described = co_await exchange(std::move(describe));
    if (!described) {
        const NutClientError& error = described.error();
        co_return std::unexpected(error.kind == Kind::commandRefused ? serverFailure(error.detail) : error);
    }
    // The GET reply must begin with UPSDESC; the description itself is not used.
    if (described->empty() || (*described)[0] != kUpsDescription) {
        co_return std::unexpected(NutClientError{Kind::protocol, described->empty() ? std::string() : (*described)[0]});
    }
    co_return NutResult<>{};
}

NutResult<> NutClient::open()
{
    // Any earlier connection is closed first, with LOGOUT if it was logged in, so open can be
    // called again to reconnect.
    close();
    // Connect, send and receive all share options_.timeout, and the connection's deadline timer
    // runs on io_, which run steps.
    line_ = net::LineConnection::create(io_.get_executor(), net::LineConnectionLimits{
                                                                 .connect = options_.timeout,
                                                                 .send = options_.timeout,
                                                                 .receive = options_.timeout,
                                                                 .whole = kNoWholeLimit,
                                                                 .maxLineBytes = kMaxLineBytes,
                                                             });
    std::vector<std::string> login;
    // Without a user name no login is tried and loggedIn_ stays false, so close later sends no
    // LOGOUT.
    if (!options_.user.empty()) {
        login = {request({"USERNAME", options_.user}), request({"PASSWORD", options_.password}),
                 request({"LOGIN", options_.server.ups})};
    }
    auto opened = run(openSteps(std::move(login), request({"GET", "UPSDESC", options_.server.ups})));
    // A failed open leaves no connection behind, so later queries report connectionLost until open
    // succeeds.
    if (!opened) {
        close();
    }
    return opened;
}

void NutClient::close()
{
    if (!line_) {
        return;
    }
    if (loggedIn_) {
        // Tells upsd at once that this machine no longer depends on the UPS;
        // the answer does not matter.
        (void)run(exchange(kLogout));
    }
    // This runs even when LOGOUT failed, since run may already have dropped the connection.
    drop();
}

// Closes the connection without a word, and lets its abandoned waits end on
// this client's context.
void NutClient::drop()
{
    // line_->close abandons the pending waits, and poll runs their completions, including the
    // deadline watch that holds its own reference to the connection, so none linger on io_.
    loggedIn_ = false;
    if (line_) {
        line_->close();
        line_.reset();
        io_.restart();
        io_.poll();
    }
}

NutResult<Variables> NutClient::variables()
{
    // Every query needs the connection made by open; after a drop the caller must open again.
    if (!line_) {
        return std::unexpected(NutClientError{Kind::connectionLost, {}});
    }
    auto items = run(list({"VAR", options_.server.ups}));
    if (!items) {
        return std::unexpected(items.error());
    }
    Variables variables;
    for (const auto& item : *items) {
        // Only entries with exactly a name and a value are kept.
        if (item.size() == 2) {
            variables[item[0]] = item[1];
        }
    }
    return variables;
}

NutResult<std::vector<std::string>> NutClient::commands()
{
    if (!line_) {
        return std::unexpected(NutClientError{Kind::connectionLost, {}});
    }
    auto items = run(list({"CMD", options_.server.ups}));
    if (!items) {
        return std::unexpected(items.error());
    }
    std::vector<std::string> names;
    // The first word of each entry is the command name, and empty entries are skipped.
    for (const auto& item : *items) {
        if (!item.empty()) {
            names.push_back(item[0]);
        }
    }
    return names;
}

NutResult<> NutClient::instantCommand(std::string_view name, std::optional<std::string_view> value)
{
    if (!line_) {
        return std::unexpected(NutClientError{Kind::connectionLost, {}});
    }
    // A given value is sent as a fourth word after the command name.
    std::string requestLine = value ? request({"INSTCMD", options_.server.ups, name, *value})
                                    : request({"INSTCMD", options_.server.ups, name});
    auto answered = run(exchange(std::move(requestLine)));
    if (!answered) {
        NutClientError error = answered.error();
        // Only refusals are remapped: CMD-NOT-SUPPORTED names the command, stale and unknown-UPS
        // codes get their own kinds, and any other code stays commandRefused with its raw code.
        if (error.kind == Kind::commandRefused) {
            if (error.detail == "CMD-NOT-SUPPORTED") {
                error = {Kind::commandNotListed, std::string(name)};
            } else if (isStale(error.detail) || error.detail == "UNKNOWN-UPS") {
                error = serverFailure(error.detail);
            }
        }
        return std::unexpected(error);
    }
    return {};
}

NutResult<int> NutClient::numLogins()
{
    if (!line_) {
        return std::unexpected(NutClientError{Kind::connectionLost, {}});
    }
    auto answered = run(exchange(request({"GET", "NUMLOGINS", options_.server.ups})));
    if (!answered) {
        NutClientError error = answered.error();
        return std::unexpected(error.kind == Kind::commandRefused ? serverFailure(error.detail) : error);
    }
    const auto& words = *answered;
    // The reply is read together with the UPS name; a reply that cannot be read becomes a protocol
    // error with its first word as detail.
    const auto count = numLoginsFromWords(words, options_.server.ups);
    if (!count) {
        return std::unexpected(NutClientError{Kind::protocol, words.empty() ? "" : words[0]});
    }
    return *count;
}

}  // namespace orvane::nut
