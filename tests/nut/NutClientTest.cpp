// The NUT client against Debian's real upsd on loopback: a UPS served by
// NUT's dummy-ups driver walking through an outage, and one served by this
// program's own driver socket, whose commands the test sees arrive.
#include "nut/NutClient.h"

#include "nut/ContextThread.h"
#include "nut/NutClientProtocol.h"
#include "nut/NutDriverServer.h"
#include "nut/PrivateNut.h"
#include "l10n/ShownText.h"

#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/read_until.hpp>
#include <asio/ssl.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <gtest/gtest.h>

#include <thread>

using namespace orvane;
using namespace orvane::nut;
using orvane::test::PrivateNut;
using Kind = NutClientError::Kind;

namespace {

TEST(NutServerAddress, ReadsWhatNutClientsAccept)
{
    struct Case {
        const char* text;
        std::optional<NutServerAddress> expected;
    };
    const Case cases[] = {
        {"ups@nas", NutServerAddress{"ups", "nas", 3493}},
        {"ups@192.168.1.5:3500", NutServerAddress{"ups", "192.168.1.5", 3500}},
        {"back-room@[fd00::2]:3493", NutServerAddress{"back-room", "fd00::2", 3493}},
        {"ups@[fd00::2]", NutServerAddress{"ups", "fd00::2", 3493}},
        {"nas", std::nullopt},
        {"@nas", std::nullopt},
        {"ups@", std::nullopt},
        {"ups@nas:0", std::nullopt},
        {"ups@nas:65536", std::nullopt},
        {"ups@nas:34x", std::nullopt},
        {"ups@[fd00::2", std::nullopt},
        {"my ups@nas", std::nullopt},
        {"ups@nas\nLOGOUT", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(NutServerAddress::parse(c.text), c.expected);
        if (c.expected) {
            EXPECT_EQ(NutServerAddress::parse(c.expected->text()), c.expected);
        }
    }
}

class NutClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!PrivateNut::installed()) {
            GTEST_SKIP() << "NUT's upsd is not installed (Debian package nut-server)";
        }
        // dummy-ups plays its file in a loop, each TIMER a pause in seconds.
        nut.write("outage.seq", "ups.mfr: ACME\nups.model: Line 1500\nbattery.voltage: 27.2\n"
                                "ups.status: OL\ninput.voltage: 229.0\nbattery.charge: 100\nTIMER 1\n"
                                "ups.status: OB\ninput.voltage: 0.0\nTIMER 1\n"
                                "ups.status: OB LB\nbattery.charge: 12\nTIMER 1\n"
                                "ups.status: OL\ninput.voltage: 229.0\nbattery.charge: 40\nTIMER 2\n");
        nut.write("ups.conf", "[dummy]\n  driver = dummy-ups\n  port = outage.seq\n  pollinterval = 1\n"
                              "[ours]\n  driver = orvane-upsd\n  port = auto\n");
        nut.write("upsd.users", "[admin]\n  password = s3cret\n  instcmds = ALL\n  upsmon secondary\n"
                                "[viewer]\n  password = look\n  upsmon secondary\n");
        loop.run([&] {
            auto runner = [this](InstantCommandRequest request) -> asio::awaitable<CommandResult> {
                commandsRun.push_back(request.name);
                co_return CommandResult::handled;
            };
            auto listening = NutDriverServer::listen(loop.context.get_executor(), nut.state / "orvane-upsd-ours",
                                                     runner, [](const std::string&) {});
            ASSERT_TRUE(listening.has_value()) << listening.error().message();
            driver = *listening;
            publish(true);
        });
        nut.startDriver("dummy-ups", "dummy");
        nut.startUpsd();
    }
    void TearDown() override
    {
        nut.upsd.reset();
        if (driver) {
            loop.run([&] { driver->close(); });
        }
        loop.stop();
    }

    void publish(bool fresh)
    {
        DriverState state;
        state.variables = {{"ups.status", "OL"}, {"input.voltage", "230.0"}, {"ups.mfr", "ACME"}};
        state.commands = {"test.battery.start.quick", "beeper.toggle"};
        state.dataFresh = fresh;
        driver->publish(state);
    }

    static NutClientOptions optionsFor(const std::string& target, const std::string& user = {},
                                       const std::string& password = {})
    {
        NutClientOptions options;
        options.server = *NutServerAddress::parse(target);
        options.user = user;
        options.password = password;
        options.timeout = std::chrono::seconds(5);
        return options;
    }

    // A client of `ups` once upsd answers for it with fresh data (upsd
    // needs a moment to start and reach its drivers).
    std::unique_ptr<NutClient> openedWhenReady(const std::string& ups, const std::string& user = {},
                                               const std::string& password = {})
    {
        auto client = std::make_unique<NutClient>(optionsFor(nut.target(ups), user, password));
        for (int i = 0; i < 100; ++i) {
            if (client->open() && client->variables()) {
                return client;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "upsd never served " << ups;
        return client;
    }

    PrivateNut nut;
    orvane::test::ContextThread loop;
    std::shared_ptr<NutDriverServer> driver;
    std::vector<std::string> commandsRun;
};

TEST_F(NutClientTest, FollowsAnOutageAsTheServerReportsIt)
{
    auto client = openedWhenReady("dummy");
    // The states in the order they were first seen after each change;
    // wherever the loop was when the client came in, a whole outage follows.
    const std::vector<std::string> outage{"OL", "OB", "OB LB", "OL"};
    std::vector<std::string> seen;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until
           && std::search(seen.begin(), seen.end(), outage.begin(), outage.end()) == seen.end()) {
        auto variables = client->variables();
        ASSERT_TRUE(variables.has_value()) << variables.error().description();
        const UpsReading reading = readUps(*variables);
        ASSERT_TRUE(reading.status.has_value());
        const std::string state = std::string(reading.status->utilityFailImmediate ? "OB" : "OL") +
                                  (reading.status->batteryLow ? " LB" : "");
        if (seen.empty() || seen.back() != state) {
            seen.push_back(state);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const auto found = std::search(seen.begin(), seen.end(), outage.begin(), outage.end());
    EXPECT_NE(found, seen.end()) << ::testing::PrintToString(seen);
    auto variables = client->variables();
    ASSERT_TRUE(variables.has_value());
    EXPECT_EQ(readUps(*variables).identity->model, "Line 1500");
}

TEST_F(NutClientTest, InstantCommandsRunOnlyForAGrantedUser)
{
    auto admin = openedWhenReady("ours", "admin", "s3cret");
    auto listed = admin->commands();
    ASSERT_TRUE(listed.has_value()) << listed.error().description();
    EXPECT_EQ(*listed, (std::vector<std::string>{"beeper.toggle", "test.battery.start.quick"}));

    EXPECT_TRUE(admin->instantCommand("test.battery.start.quick").has_value());
    const auto notListed = admin->instantCommand("load.off");
    EXPECT_EQ(notListed.error(), (NutClientError{Kind::commandNotListed, "load.off"}));
    // A refused command leaves the connection usable.
    EXPECT_TRUE(admin->variables().has_value());

    auto viewer = openedWhenReady("ours", "viewer", "look");
    const auto refused = viewer->instantCommand("beeper.toggle");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, Kind::commandRefused);
    EXPECT_EQ(refused.error().detail, "ACCESS-DENIED");

    loop.run([&] { EXPECT_EQ(commandsRun, (std::vector<std::string>{"test.battery.start.quick"})); });
}

TEST_F(NutClientTest, ALoggedInClientCountsUntilItLeaves)
{
    auto watcher = openedWhenReady("ours");
    EXPECT_EQ(watcher->numLogins(), 0);
    {
        auto secondary = openedWhenReady("ours", "viewer", "look");
        EXPECT_EQ(watcher->numLogins(), 1);
    }
    EXPECT_EQ(watcher->numLogins(), 0);
}

TEST_F(NutClientTest, EachFailureHasItsOwnKind)
{
    openedWhenReady("ours");  // upsd is up
    const unsigned short closedPort = PrivateNut::freeLoopbackPort();
    struct Case {
        const char* name;
        NutClientOptions options;
        Kind expected;
    };
    const Case cases[] = {
        {"no server", optionsFor("ours@127.0.0.1:" + std::to_string(closedPort)), Kind::unreachable},
        {"unknown UPS", optionsFor(nut.target("upstairs")), Kind::unknownUps},
        {"wrong password", optionsFor(nut.target("ours"), "admin", "guess"), Kind::loginRefused},
        {"unknown user", optionsFor(nut.target("ours"), "nobody", "s3cret"), Kind::loginRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NutClient client(c.options);
        const auto opened = client.open();
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error().kind, c.expected) << opened.error().description();
        EXPECT_FALSE(client.isOpen());
        // Stored in Chinese, shown in the user's language.
        const std::string text = opened.error().description();
        EXPECT_NE(l10n::shownText(text, l10n::AppLanguage::en), text);
    }

    // Stale data: the UPS is known but its driver has nothing fresh.
    NutClient client(optionsFor(nut.target("ours")));
    ASSERT_TRUE(client.open().has_value());
    loop.run([&] { publish(false); });
    NutResult<Variables> variables;
    for (int i = 0; i < 50; ++i) {
        variables = client.variables();
        if (!variables) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(variables.has_value());
    EXPECT_EQ(variables.error().kind, Kind::dataStale);
    // The UPS is still there: the same connection reads it again once the
    // driver has fresh data.
    loop.run([&] { publish(true); });
    for (int i = 0; i < 50 && !variables; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        variables = client.variables();
    }
    EXPECT_TRUE(variables.has_value());
}

}  // namespace

namespace {

// A NUT server on loopback that offers STARTTLS with the given certificate
// and then answers what a client without a login asks for one UPS. Lines
// it receives are kept in order.
class StartTlsServer {
public:
    StartTlsServer(const std::filesystem::path& certificate, const std::filesystem::path& key)
        : tls_(asio::ssl::context::tls_server)
    {
        tls_.use_certificate_chain_file(certificate.string());
        tls_.use_private_key_file(key.string(), asio::ssl::context::pem);
        acceptor_.open(asio::ip::tcp::v4());
        acceptor_.bind({asio::ip::address_v4::loopback(), 0});
        acceptor_.listen();
        asio::co_spawn(loop_.context, serve(), asio::detached);
    }
    ~StartTlsServer()
    {
        loop_.run([this] {
            std::error_code ignored;
            acceptor_.close(ignored);
            if (stream_) {
                stream_->lowest_layer().close(ignored);
            }
        });
        loop_.stop();
    }
    uint16_t port() const { return acceptor_.local_endpoint().port(); }
    std::vector<std::string> received()
    {
        std::vector<std::string> lines;
        loop_.run([&] { lines = received_; });
        return lines;
    }

private:
    asio::awaitable<void> serve()
    {
        constexpr auto tuple = asio::experimental::as_tuple(asio::use_awaitable);
        auto [ec, socket] = co_await acceptor_.async_accept(tuple);
        if (ec) {
            co_return;
        }
        stream_.emplace(std::move(socket), tls_);
        std::string buffer;
        auto readLine = [&](auto& from) -> asio::awaitable<std::optional<std::string>> {
            auto [error, n] = co_await asio::async_read_until(from, asio::dynamic_buffer(buffer), kNewline, tuple);
            if (error) {
                co_return std::nullopt;
            }
            std::string line = buffer.substr(0, n - 1);
            buffer.erase(0, n);
            received_.push_back(line);
            co_return line;
        };
        auto first = co_await readLine(stream_->next_layer());
        if (!first) {
            co_return;
        }
        co_await asio::async_write(stream_->next_layer(), asio::buffer(kStartTlsOk), tuple);
        if (auto [error] = co_await stream_->async_handshake(asio::ssl::stream_base::server, tuple); error) {
            co_return;
        }
        while (auto line = co_await readLine(*stream_)) {
            const std::string& reply = line->starts_with("GET UPSDESC") ? kDescription : kVariables;
            co_await asio::async_write(*stream_, asio::buffer(reply), tuple);
        }
    }

    static inline const std::string kNewline = "\n";
    static inline const std::string kStartTlsOk = "OK STARTTLS\n";
    static inline const std::string kDescription = "UPSDESC ups \"Back room\"\n";
    static inline const std::string kVariables =
        "BEGIN LIST VAR ups\nVAR ups ups.status \"OB LB\"\nEND LIST VAR ups\n";

    orvane::test::ContextThread loop_;
    asio::ssl::context tls_;
    asio::ip::tcp::acceptor acceptor_{loop_.context};
    std::optional<asio::ssl::stream<asio::ip::tcp::socket>> stream_;
    std::vector<std::string> received_;
};

TEST(NutClientOverTls, UpgradesWhenOfferedAndTrustsOnlyAVerifiedServer)
{
    orvane::test::TempDir certificates;
    ASSERT_EQ(orvane::testing::runShell("sh " ORVANE_TEST_SUPPORT_DIR "/make_test_certificates.sh "
                                        + certificates.path().string()),
              0);
    struct Case {
        const char* certificate;
        bool opens;
    };
    for (const Case& c : {Case{"server", true}, Case{"wronghost", false}, Case{"untrusted", false}}) {
        SCOPED_TRACE(c.certificate);
        StartTlsServer server(certificates / (std::string(c.certificate) + ".pem"),
                              certificates / (std::string(c.certificate) + ".key"));
        NutClientOptions options;
        options.server = NutServerAddress{"ups", "127.0.0.1", server.port()};
        options.caFile = certificates / "ca.pem";
        NutClient client(options);
        const auto opened = client.open();
        if (!c.opens) {
            ASSERT_FALSE(opened.has_value());
            EXPECT_EQ(opened.error().kind, Kind::tlsFailed) << opened.error().description();
            continue;
        }
        ASSERT_TRUE(opened.has_value()) << opened.error().description();
        EXPECT_TRUE(client.isEncrypted());
        const auto variables = client.variables();
        ASSERT_TRUE(variables.has_value()) << variables.error().description();
        EXPECT_EQ(variables->at("ups.status"), "OB LB");
        EXPECT_EQ(server.received(), (std::vector<std::string>{"STARTTLS", "GET UPSDESC ups", "LIST VAR ups"}));
    }
}

}  // namespace
