/*
 * Tests NutDriverServer over a real Unix-domain socket in a temporary directory. ServerTest starts
 * the server on a ContextThread's io_context and publishes a known state. Blocking Client objects
 * act as upsd from the test thread. Anything that touches the server, or the commandsRun and
 * logged fields its callbacks write, goes through onServer, which runs the job on the server's
 * thread, so test and server never touch them at once. The tests cover dumps and broadcasts,
 * tracked instant commands, dropping clients that misbehave, and how listen treats a live socket
 * compared with a left-over socket file.
 */
#include "nut/NutDriverServer.h"

#include "nut/ContextThread.h"
#include "support/TempDir.h"


#include <gtest/gtest.h>

#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace orvane::nut;

namespace {

// A plain blocking client, as upsd is one.
class Client {
public:
    // Connects at once. A failed connect is kept in connected_ rather than thrown, so tests check
    // connected() before using the client.
    explicit Client(const std::filesystem::path& path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copying at most sizeof - 1 bytes leaves the zero-initialised last byte as the
        // terminator, so a long path is cut short rather than written past sun_path.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { ::close(fd_); }
    bool connected() const { return connected_; }
    // ASSERT_EQ in a void member fails the test on a short write, but it returns only from say,
    // not from the calling test.
    void say(const std::string& text) { ASSERT_EQ(::write(fd_, text.data(), text.size()), ssize_t(text.size())); }

    // Everything received until `ending` has come, or what came before the
    // server went quiet for two seconds (a test failure, not a hang).
    std::string readUntil(const std::string& ending)
    {
        // Bytes that arrive after the ending stay in received_ for the next call, so one read that
        // carries two replies is still split correctly.
        while (received_.find(ending) == std::string::npos) {
            pollfd p{fd_, POLLIN, 0};
            // A timeout or a poll error ends the wait. The partial text is returned, and the
            // test's comparison then fails.
            if (::poll(&p, 1, 2000) <= 0) {
                break;
            }
            char buffer[4096];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            // A read of 0 means the server closed the connection, and an error is treated the same
            // way. Both end the wait and set closed_.
            if (n <= 0) {
                closed_ = true;
                break;
            }
            received_.append(buffer, size_t(n));
        }
        const auto at = received_.find(ending);
        // Example: with received_ "PONG\nX" and ending "PONG\n", at is 0 and end is 5. The call
        // returns "PONG\n" and keeps "X". If the ending never came, everything received so far is
        // returned.
        const size_t end = at == std::string::npos ? received_.size() : at + ending.size();
        std::string got = received_.substr(0, end);
        received_.erase(0, end);
        return got;
    }
    bool closedByPeer()
    {
        // The server's line protocol never sends this ending, so the call reads until the peer
        // closes or goes quiet for two seconds. closed_ tells the two apart.
        readUntil("\x01never");
        return closed_;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    std::string received_;
};

// Two variables and one offered command. Only ups.status varies, so a change between two such
// states is a single SETINFO line.
DriverState knownState(const std::string& status)
{
    DriverState s;
    s.variables = {{"ups.status", status}, {"ups.load", "25"}};
    s.commands = {"test.battery.start.quick"};
    s.dataFresh = true;
    return s;
}

// The server on its own thread, as the service runs it.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override { start(); }
    void TearDown() override { stop(); }

    void start()
    {
        // Runs on the server's thread. It records every request and reports failed only for the
        // parameter "fail", so a test can get both result codes.
        auto runner = [this](InstantCommandRequest request) -> asio::awaitable<CommandResult> {
            commandsRun.push_back(request);
            co_return request.parameter == "fail" ? CommandResult::failed : CommandResult::handled;
        };
        auto log = [this](const std::string& line) { logged += line + "\n"; };
        // listen and the first publish run on the server's thread. If ASSERT_TRUE fails, it leaves
        // only the lambda, so server stays null and stop skips close.
        onServer([&] {
            auto listening = NutDriverServer::listen(context.get_executor(), path, runner, log);
            ASSERT_TRUE(listening.has_value()) << listening.error().message();
            server = *listening;
            // Published before any client connects, so the first DUMPALL already has this state to
            // send.
            server->publish(knownState("OL"));
        });
    }
    void stop()
    {
        // stop may run twice, once from a test and again from TearDown. Resetting server makes the
        // second call skip close, but the loop is still stopped.
        if (server) {
            onServer([&] { server->close(); });
            server.reset();
        }
        // The loop is stopped only after close has run on it.
        loop.stop();
    }
    // Tests read values set inside the job right after this call, so loop.run is relied on to
    // finish the job before it returns.
    void onServer(const std::function<void()>& job) { loop.run(job); }

    orvane::test::TempDir dir;
    // The same <driver>-<ups> socket name that NutPeersTest hands to the real upsd.
    std::filesystem::path path = dir / "orvane-upsd-ups";
    orvane::test::ContextThread loop;
    // Declared after loop, so it binds to the loop's context only once the loop has been
    // constructed.
    asio::io_context& context = loop.context;
    std::shared_ptr<NutDriverServer> server;
    // Both only touched on the server's thread.
    std::vector<InstantCommandRequest> commandsRun;
    std::string logged;
};

TEST_F(ServerTest, UpsdGetsEverythingThenWhatChanges)
{
    Client upsd(path);
    ASSERT_TRUE(upsd.connected());
    upsd.say("DUMPALL\n");
    // dumpLines from the session code gives the exact bytes expected, so the server must forward
    // the dump without changing it.
    EXPECT_EQ(upsd.readUntil("DUMPDONE\n"), dumpLines(knownState("OL")));

    Client quiet(path);
    // The PONG proves the server handled NOBROADCAST before the publish that follows.
    quiet.say("NOBROADCAST\nPING\n");
    EXPECT_EQ(quiet.readUntil("PONG\n"), "PONG\n");

    onServer([&] { server->publish(knownState("OB LB")); });
    // Only ups.status changed, from OL to "OB LB", so exactly one SETINFO line is expected.
    EXPECT_EQ(upsd.readUntil("\n"), "SETINFO ups.status \"OB LB\"\n");
    quiet.say("PING\n");
    EXPECT_EQ(quiet.readUntil("PONG\n"), "PONG\n");  // and nothing before it

    // A reconnecting upsd starts over with a whole dump.
    Client again(path);
    again.say("DUMPALL\n");
    // The new connection's dump reflects the last published state, not the state at startup.
    EXPECT_EQ(again.readUntil("DUMPDONE\n"), dumpLines(knownState("OB LB")));
}

TEST_F(ServerTest, InstantCommandsRunAndTrackedOnesAreAnswered)
{
    Client upsd(path);
    // Three commands in one write: an offered one, the same command with the parameter "fail", and
    // load.off, which knownState does not offer.
    upsd.say("INSTCMD test.battery.start.quick TRACKING a1\n"
             "INSTCMD test.battery.start.quick fail TRACKING b2\n"
             "INSTCMD load.off TRACKING c3\n");
    // readUntil returns everything received before each ending, so the three answers are found in
    // any arrival order. The expected codes are 0 for handled, 3 for failed and 2 for a command
    // not offered.
    std::string answers = upsd.readUntil("TRACKING c3 2\n");
    answers += upsd.readUntil("TRACKING a1 0\n");
    answers += upsd.readUntil("TRACKING b2 3\n");
    EXPECT_NE(answers.find("TRACKING a1 0\n"), std::string::npos) << answers;
    EXPECT_NE(answers.find("TRACKING b2 3\n"), std::string::npos) << answers;
    EXPECT_NE(answers.find("TRACKING c3 2\n"), std::string::npos) << answers;
    onServer([&] {
        // load.off never reaches the runner, so only two requests are recorded, and it shows up in
        // the log instead.
        ASSERT_EQ(commandsRun.size(), 2u);
        EXPECT_EQ(commandsRun[0].name, "test.battery.start.quick");
        EXPECT_EQ(commandsRun[1].parameter, "fail");
        EXPECT_NE(logged.find("load.off"), std::string::npos) << logged;
    });
}

TEST_F(ServerTest, ClientsThatMisbehaveAreDroppedAndOthersCarryOn)
{
    Client logout(path);
    // The server answers LOGOUT and then closes the connection itself.
    logout.say("LOGOUT\n");
    EXPECT_EQ(logout.readUntil("\n"), "OK Goodbye\n");
    EXPECT_TRUE(logout.closedByPeer());

    Client endless(path);
    // One byte more than maxLineBytes with no newline is enough for the server to drop the client.
    endless.say(std::string(DriverConnection::maxLineBytes + 1, 'x'));
    EXPECT_TRUE(endless.closedByPeer());

    // Never reads: its unsent output grows until it is dropped.
    Client deaf(path);
    // deaf connected first and never reads, so only its unsent output grows, while upsd keeps its
    // own queue empty.
    Client upsd(path);
    // The round trip makes sure upsd's connection has been accepted before the loop counts
    // clients.
    upsd.say("PING\n");
    upsd.readUntil("PONG\n");
    size_t published = 0;
    bool deafDropped = false;
    // Each round changes ups.model to 400 characters, alternating 'a' and 'b' so that every
    // publish is a real change. The 4000 rounds only bound the loop if the drop never comes.
    for (int i = 0; i < 4000 && !deafDropped; ++i) {
        DriverState s = knownState("OL");
        s.variables["ups.model"] = std::string(400, char('a' + i % 2));
        onServer([&] {
            server->publish(s);
            // deafDropped is set once clientCount falls to 1, taken as only upsd remaining. It is
            // written on the server's thread and read after run returns.
            deafDropped = server->clientCount() == 1;
        });
        // 420 is roughly one SETINFO ups.model line: 400 characters plus "SETINFO ups.model
        // \"\"\n", which is 21 bytes.
        published += 420;
        // upsd reads each update as it comes, so it is never the one dropped.
        upsd.readUntil("\n");
    }
    EXPECT_TRUE(deafDropped);
    // At least maxUnsentBytes went out before the drop, so the limit was reached, not a smaller
    // count.
    EXPECT_GT(published, NutDriverServer::maxUnsentBytes);
    // The log is written on the server's thread; read it there.
    onServer([&] { EXPECT_NE(logged.find("does not read"), std::string::npos) << logged; });
    // After the drop, upsd is still served.
    upsd.say("PING\n");
    EXPECT_EQ(upsd.readUntil("PONG\n"), "PONG\n");
}

TEST_F(ServerTest, ALiveSocketIsNotTakenOverButALeftOverFileIs)
{
    onServer([&] {
        // The callbacks are null because this listen is expected to fail before using them. The
        // failure must leave the first server's socket alone.
        auto second = NutDriverServer::listen(context.get_executor(), path, nullptr, nullptr);
        ASSERT_FALSE(second.has_value());
        EXPECT_EQ(second.error(), std::make_error_code(std::errc::address_in_use));
    });
    // stop closes the server and stops the loop. The test then checks that the socket file was
    // removed.
    stop();
    EXPECT_FALSE(std::filesystem::exists(path));  // a clean stop removes it

    // A file left by a driver that died is replaced.
    {
        // Binding creates the socket file, and closing without listening leaves the file behind
        // with nothing accepting on it, as a driver that died would.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    ASSERT_TRUE(std::filesystem::exists(path));
    // stop() stopped the loop, and start() needs it running to call listen on its thread.
    loop.start();
    // listen must replace the stale file. The PING below proves it is listening again.
    start();
    Client upsd(path);
    upsd.say("PING\n");
    EXPECT_EQ(upsd.readUntil("PONG\n"), "PONG\n");
}

}  // namespace
