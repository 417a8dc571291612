/*
 * Exercises the local-socket channel: the frame codec (a 4-byte big-endian length, then a body
 * whose first byte selects the kind, as the hand-made frames below show), the hello check, the
 * access rules by user and group, and a live ChannelServer inside a ChannelRig with ChannelClient
 * and raw-socket peers. The rig's runUntil drives the io_context on the test thread, while raw
 * peers block on reads in threads of their own that are joined after the loop has run. The server
 * tests cover greeting, broadcast, refusal, closing bad, slow or idle clients alone, and per-user
 * connection limits.
 */
#include "channel/ChannelClient.h"
#include "channel/ChannelMessage.h"
#include "channel/ChannelServer.h"
#include "channel/PeerAccess.h"

#include "support/ChannelRig.h"

#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace orvane;
using namespace orvane::channel;
using namespace std::chrono_literals;

namespace {

// A fixed connected snapshot, built afresh on every call so the round-trip and broadcast tests can
// compare against an equal copy.
controller::MonitorSnapshot someSnapshot()
{
    controller::MonitorSnapshot s;
    s.sequence = 7;
    s.connectionState = protocol::UpsConnectionState::connected;
    s.connectionLabel = "USB HID (VID_0665&PID_5161)";
    s.status = protocol::UpsStatus::parse("(230.0 230.0 230.0 025 50.0 27.0 30.0 00001001").value();
    s.batteryPercent = 88.0;
    return s;
}

// Builds a message around a hand-made body, for kinds without a helper here and for deliberately
// wrong bodies such as a hello of another version.
Message withBody(Kind kind, nlohmann::json body)
{
    Message m{kind};
    m.body = std::move(body);
    return m;
}

// One message of every kind, as the two ends make them.
std::vector<Message> everyKind()
{
    // The bodies carry non-ASCII text, unsigned ids and a large integer time, so a round trip must
    // keep UTF-8 strings and large integers intact.
    return {
        helloMessage(),
        helloMessage(true),
        refusalMessage(otherVersionReason),
        snapshotMessage(someSnapshot()),
        withBody(Kind::notice, {{"what", "threshold"}, {"text", "負載過高"}}),
        withBody(Kind::event, {{"category", "電源"}, {"message", "市電中斷"}, {"time", 1765700000000}}),
        withBody(Kind::request, {{"id", 3u}, {"op", "updateSettings"}, {"settings", {{"LoadWarningPercent", 70}}}}),
        withBody(Kind::reply, {{"id", 3u}, {"ok", false}, {"reason", changeRefusedReason}}),
        withBody(Kind::shutdownWarning, {{"id", 1u},
                                         {"reason", "電池電量過低"},
                                         {"hibernate", false},
                                         {"graceSeconds", 30},
                                         {"deadline", 1765700030000}}),
        withBody(Kind::shutdownDecision, {{"id", 1u}, {"proceed", false}}),
        withBody(Kind::shutdownClosed, {{"id", 1u}, {"outcome", "cancelled"}}),
    };
}

std::string frameOf(std::string body)
{
    // Header bytes go highest first, e.g. a 5-byte body gets the header 00 00 00 05, followed by
    // the body unchanged.
    const auto n = static_cast<uint32_t>(body.size());
    std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                    static_cast<char>(n)};
    return out + body;
}

// What a reader makes of `bytes` fed in pieces of `piece` bytes: the
// messages, then "error" when it stopped on one.
std::vector<std::string> readAll(const std::string& bytes, size_t piece)
{
    FrameReader reader;
    std::vector<std::string> out;
    // Feeds the stream in slices so a frame can be split anywhere, even inside its length header;
    // next() yields nothing until a whole frame is buffered.
    for (size_t at = 0; at < bytes.size(); at += piece) {
        reader.append(std::string_view(bytes).substr(at, piece));
        while (auto m = reader.next()) {
            // An empty outer optional means more bytes are needed, an inner error means the stream
            // is bad; after an error the reader yields nothing more, so the loop stops.
            if (!*m) {
                out.push_back("error");
                return out;
            }
            out.push_back(encodeBody(**m));
        }
    }
    return out;
}

TEST(ChannelCodec, EveryKindRoundTripsThroughFramesCutAnywhere)
{
    std::string stream;
    std::vector<std::string> bodies;
    for (const Message& m : everyKind()) {
        auto back = decodeBody(encodeBody(m));
        ASSERT_TRUE(back.has_value()) << static_cast<int>(m.kind);
        EXPECT_EQ(*back, m);
        stream += encodeFrame(m);
        bodies.push_back(encodeBody(m));
    }
    // Slices of 1, 3 and 7 bytes cut headers and bodies at different offsets; the whole stream in
    // one append checks several frames in one buffer.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, stream.size()}) {
        EXPECT_EQ(readAll(stream, piece), bodies) << piece;
    }
}

TEST(ChannelCodec, RefusesWhatIsNotAMessage)
{
    const std::string snapshotBody = encodeBody(snapshotMessage(someSnapshot()));
    struct Case {
        const char* name;
        std::string bytes;  // a stream
        ChannelError::Type type;
    };
    // Each bad stream is a single frame. A header of all 0xff bytes is refused like any other
    // too-large length, and an empty body has no kind byte at all, so it counts as an unknown
    // kind.
    const std::vector<Case> cases = {
        {"longer than a message may be", frameOf(std::string(maxMessageBytes + 1, '\x04')),
         ChannelError::Type::oversized},
        {"a length that fits no message", std::string("\xff\xff\xff\xff", 4), ChannelError::Type::oversized},
        {"an empty frame", frameOf(""), ChannelError::Type::unknownKind},
        {"an unknown kind", frameOf("\x63{}"), ChannelError::Type::unknownKind},
        {"a truncated snapshot", frameOf(snapshotBody.substr(0, snapshotBody.size() - 3)),
         ChannelError::Type::badBody},
        {"a body that is not JSON", frameOf("\x04{\"what\":"), ChannelError::Type::badBody},
        {"a JSON array", frameOf("\x04[1,2]"), ChannelError::Type::badBody},
        {"a field missing", frameOf("\x09{\"id\":1}"), ChannelError::Type::badBody},
        {"a field of the wrong type", frameOf("\x09{\"id\":1,\"proceed\":\"yes\"}"), ChannelError::Type::badBody},
        {"a negative id", frameOf("\x09{\"id\":-1,\"proceed\":true}"), ChannelError::Type::badBody},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameReader reader;
        // The error is known as soon as the length is: an oversized body is
        // never waited for.
        reader.append(c.type == ChannelError::Type::oversized ? c.bytes.substr(0, 4) : c.bytes);
        // The outer optional must be present, meaning a verdict was reached, and must hold an
        // error rather than a message.
        auto m = reader.next();
        ASSERT_TRUE(m.has_value());
        ASSERT_FALSE(m->has_value());
        EXPECT_EQ(m->error().type, c.type);
        // Nothing is read after an error, even a good message.
        reader.append(encodeFrame(helloMessage()));
        EXPECT_FALSE(reader.next().has_value());
    }
    // A frame that has not all arrived is waited for, not refused.
    FrameReader reader;
    const std::string whole = encodeFrame(snapshotMessage(someSnapshot()));
    reader.append(whole.substr(0, whole.size() - 1));
    EXPECT_FALSE(reader.next().has_value());
    reader.append(whole.substr(whole.size() - 1));
    auto m = reader.next();
    ASSERT_TRUE(m && *m);
    EXPECT_EQ((*m)->snapshot, someSnapshot());
}

TEST(ChannelCodec, HelloOfThisVersionOnly)
{
    // The helper's own hello is the accepted baseline.
    EXPECT_TRUE(checkHello(helloMessage()).has_value());
    struct Case {
        const char* name;
        Message message;
        ChannelError::Type type;
    };
    // Only this protocol name with exactly protocolVersion passes: any other number, higher or
    // lower, is otherVersion, while another protocol name or another kind is notHello.
    const std::vector<Case> cases = {
        {"a later version", withBody(Kind::hello, {{"protocol", protocolName}, {"version", protocolVersion + 1}}),
         ChannelError::Type::otherVersion},
        {"an earlier version", withBody(Kind::hello, {{"protocol", protocolName}, {"version", 0}}),
         ChannelError::Type::otherVersion},
        {"another protocol", withBody(Kind::hello, {{"protocol", "nut"}, {"version", protocolVersion}}),
         ChannelError::Type::notHello},
        {"not a hello", withBody(Kind::shutdownDecision, {{"id", 1u}, {"proceed", true}}),
         ChannelError::Type::notHello},
    };
    for (const Case& c : cases) {
        auto checked = checkHello(c.message);
        ASSERT_FALSE(checked.has_value()) << c.name;
        EXPECT_EQ(checked.error().type, c.type) << c.name;
    }
}

TEST(PeerAccess, RightsByUserAndGroup)
{
    static constexpr uid_t service = 120;
    static constexpr gid_t watchers = 900;
    static constexpr gid_t admins = 27;
    // The system rule names the service user, the watching group and the admin group; its group
    // lookup adds supplementary groups, the watching group for uid 1001 and the admin group for
    // uid 1002.
    AccessRule system{service, false, watchers, admins, [](uid_t uid, gid_t primary) {
                          std::vector<gid_t> groups{primary};
                          if (uid == 1001) {
                              groups.push_back(watchers);
                          }
                          if (uid == 1002) {
                              groups.push_back(admins);
                          }
                          return groups;
                      }};
    // A rule for a service run as uid 1000 with neither group, reusing the same group lookup.
    AccessRule perUser{1000, true, std::nullopt, std::nullopt, system.groupsOf};
    struct Case {
        const char* name;
        const AccessRule& rule;
        PeerCredentials peer;
        Rights rights;
    };
    // Root gets every right at the system service but none at a per-user one; the watching group
    // counts whether it is supplementary or primary, and the admin group grants change as well.
    const std::vector<Case> cases = {
        {"root", system, {1, 0, 0}, {true, true}},
        {"the service's user", system, {1, service, 5}, {true, true}},
        {"a member of the watching group", system, {1, 1001, 1001}, {true, false}},
        {"the watching group as the primary group", system, {1, 1003, watchers}, {true, false}},
        {"a member of the admin group", system, {1, 1002, 1002}, {true, true}},
        {"anyone else", system, {1, 1004, 1004}, {false, false}},
        {"a per-user service's own user", perUser, {1, 1000, 1000}, {true, true}},
        {"root at a per-user service", perUser, {1, 0, 0}, {false, false}},
        {"another user at a per-user service", perUser, {1, 1001, 1001}, {false, false}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.rule.rightsOf(c.peer), c.rights) << c.name;
    }
}

using Rig = orvane::test::ChannelRig;

// What a client heard, in order: "connected:<mayChange>", each message's
// kind number, "disconnected:<reason>".
struct Heard {
    std::vector<std::string> log;
    std::vector<Message> messages;

    // The handlers run on rig.io, which runUntil drives on the test thread, so they can append to
    // the log without locking.
    ChannelClient::Handlers handlers()
    {
        return {[this](const Greeting& g) { log.push_back(std::string("connected:") + (g.mayChange ? "1" : "0")); },
                [this](const Message& m) {
                    log.push_back(std::to_string(static_cast<int>(m.kind)));
                    messages.push_back(m);
                },
                [this](const std::string& reason) { log.push_back("disconnected:" + reason); }};
    }
    bool has(const std::string& entry) const { return std::ranges::find(log, entry) != log.end(); }
};

// A client that speaks raw bytes, blocking, with a time limit on reads.
struct RawPeer {
    asio::io_context io;
    asio::local::stream_protocol::socket socket{io};

    // The five-second receive timeout bounds every blocking read, so a server that never closes
    // makes readToEnd return instead of hanging the test.
    explicit RawPeer(const std::filesystem::path& path)
    {
        socket.connect(asio::local::stream_protocol::endpoint(path.string()));
        timeval limit{5, 0};
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    void write(const std::string& bytes) { asio::write(socket, asio::buffer(bytes)); }
    // Everything until the server closes (or the limit passes).
    std::string readToEnd()
    {
        std::string out;
        char buffer[4096];
        while (true) {
            const ssize_t n = ::read(socket.native_handle(), buffer, sizeof buffer);
            // Zero means the server closed; a negative result is an error or the receive timeout.
            // Either way the bytes read so far are returned.
            if (n <= 0) {
                return out;
            }
            out.append(buffer, static_cast<size_t>(n));
        }
    }
};

TEST(ChannelServer, GreetsBroadcastsAndHearsItsClients)
{
    Rig rig;
    rig.listen();
    struct stat info{};
    ASSERT_EQ(::stat(rig.socket().c_str(), &info), 0);
    // The socket file must be readable and writable by its owner and group only.
    EXPECT_EQ(info.st_mode & 0777, 0660u);

    // Anyone may watch, but only a peer with this process's effective uid may change; this client
    // is that user, so it is greeted with mayChange set.
    rig.access = [](const PeerCredentials& peer) { return Rights{true, peer.uid == ::geteuid()}; };
    Heard heard;
    auto client = ChannelClient::create(rig.io.get_executor(), rig.socket(), heard.handlers(), 50ms);
    client->start();
    // Waits for both ends: the server has registered the client and the client has had its
    // greeting.
    ASSERT_TRUE(rig.runUntil([&] { return rig.server->clientCount() == 1 && !heard.log.empty(); }));
    EXPECT_EQ(heard.log.front(), "connected:1");

    rig.server->broadcast(snapshotMessage(someSnapshot()));
    client->send(withBody(Kind::shutdownDecision, {{"id", 4u}, {"proceed", false}}));
    // The server hears two messages from this client: its hello, passed to the rig first, then the
    // decision.
    ASSERT_TRUE(rig.runUntil([&] { return !heard.messages.empty() && rig.received.size() == 2; }));
    EXPECT_EQ(heard.messages.front().snapshot, someSnapshot());
    EXPECT_EQ(rig.received.front().second.kind, Kind::hello);
    const auto& [who, what] = rig.received.back();
    // The credentials come from the socket peer, which is this test process itself.
    EXPECT_EQ(who.peer.uid, ::geteuid());
    EXPECT_EQ(who.peer.pid, ::getpid());
    EXPECT_TRUE(who.rights.change);
    EXPECT_EQ(what.body["id"], 4u);

    // The service stops: the client hears it, and is back once it returns.
    rig.server->close();
    // When the server simply closes, the disconnect reason is empty.
    ASSERT_TRUE(rig.runUntil([&] { return heard.has("disconnected:"); }));
    EXPECT_EQ(rig.gone.size(), 1u);
    rig.listen();
    // The client reconnects by itself once the server listens again, so the log gains a second
    // connected:1.
    ASSERT_TRUE(rig.runUntil([&] { return std::ranges::count(heard.log, "connected:1") == 2; }));
    client->stop();
    rig.server->close();
    // Runs the loop briefly so the stop and close handlers finish before the rig is destroyed.
    rig.runUntil([] { return false; }, 20ms);
}

TEST(ChannelServer, RefusesWhoMayNotWatchAndOtherVersions)
{
    Rig rig;
    // With no rights the client is refused before any greeting, so its only log entry is the
    // disconnect carrying the refusal reason.
    rig.access = [](const PeerCredentials&) { return Rights{}; };
    rig.listen();
    Heard refused;
    auto client = ChannelClient::create(rig.io.get_executor(), rig.socket(), refused.handlers(), 1h);
    client->start();
    ASSERT_TRUE(rig.runUntil([&] { return !refused.log.empty(); }));
    EXPECT_EQ(refused.log, std::vector<std::string>{"disconnected:" + std::string(watchRefusedReason)});
    EXPECT_EQ(rig.server->clientCount(), 0u);
    client->stop();

    rig.access = [](const PeerCredentials&) { return Rights{true, true}; };
    Message later = helloMessage();
    later.body["version"] = protocolVersion + 1;
    std::string answer;
    {
        RawPeer peer(rig.socket());
        peer.write(encodeFrame(later));
        // The read blocks on its own thread while runUntil drives the server for 300 ms; the
        // server answers and closes, which ends the read.
        std::thread reader([&] { answer = peer.readToEnd(); });
        rig.runUntil([&] { return false; }, 300ms);
        reader.join();
    }
    FrameReader reader;
    reader.append(answer);
    auto m = reader.next();
    ASSERT_TRUE(m && *m);
    EXPECT_EQ((*m)->kind, Kind::refusal);
    EXPECT_EQ((*m)->body["reason"], otherVersionReason);
    EXPECT_FALSE(reader.next().has_value());  // and then closed
    EXPECT_TRUE(rig.received.empty());  // not even its hello
    rig.server->close();
}

TEST(ChannelServer, ABadOrSlowClientIsClosedAloneAndNeverStallsTheOthers)
{
    Rig rig;
    rig.listen();
    Heard good;
    auto client = ChannelClient::create(rig.io.get_executor(), rig.socket(), good.handlers(), 1h);
    client->start();
    ASSERT_TRUE(rig.runUntil([&] { return rig.server->clientCount() == 1; }));

    struct Case {
        const char* name;
        std::string bytes;
    };
    // Each stream is written in one go on a fresh connection; the good client stays connected
    // through all of them.
    const std::vector<Case> bad = {
        {"an oversized frame after its hello", encodeFrame(helloMessage()) + std::string("\x7f\xff\xff\xff", 4)},
        {"garbage for a hello", frameOf("\x01not json")},
        {"a malformed message after its hello", encodeFrame(helloMessage()) + frameOf("\x09{\"id\":\"x\"}")},
        {"no hello first", frameOf("\x09{\"id\":1,\"proceed\":true}")},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.name);
        RawPeer peer(rig.socket());
        peer.write(c.bytes);
        std::string rest;
        std::thread reader([&] { rest = peer.readToEnd(); });
        rig.runUntil([&] { return false; }, 200ms);
        reader.join();  // ends: the server closed it
        // At most its hello was heard.
        EXPECT_TRUE(std::ranges::all_of(rig.received, [](const auto& r) { return r.second.kind == Kind::hello; }));
        // After each bad peer is dropped, only the good client remains.
        EXPECT_EQ(rig.server->clientCount(), 1u);
    }

    // A client that greets and then never reads: its queue fills, it is
    // closed, and the good client gets every broadcast meanwhile.
    RawPeer slow(rig.socket());
    slow.write(encodeFrame(helloMessage()));
    ASSERT_TRUE(rig.runUntil([&] { return rig.server->clientCount() == 2; }));
    // Each broadcast is 256 KiB, so the unread socket and the server's queue for the slow peer
    // fill after a bounded number of sends.
    const Message big = withBody(Kind::notice, {{"what", "message"}, {"text", std::string(256 * 1024, 'x')}});
    int sent = 0;
    // Broadcasts until the slow peer is dropped, capped at 200 sends; after each send it waits up
    // to 2 s for the good client to catch up, so the good client is never held back by the slow
    // one.
    while (rig.server->clientCount() == 2 && sent < 200) {
        rig.server->broadcast(big);
        ++sent;
        rig.runUntil([&] { return good.messages.size() == static_cast<size_t>(sent); }, 2s);
    }
    EXPECT_EQ(rig.server->clientCount(), 1u);
    // The slow peer must have been closed before the cap was reached.
    EXPECT_LT(sent, 200);
    // Every broadcast sent, including those after the slow peer was dropped, reached the good
    // client.
    ASSERT_TRUE(rig.runUntil([&] { return good.messages.size() == static_cast<size_t>(sent); }));
    client->stop();
    rig.server->close();
    rig.runUntil([] { return false; }, 20ms);
}

// No local user can hold the service's descriptors or memory: past its
// share a user's connections are closed at once, a client that never
// greets or leaves a frame unfinished is closed when its time is up, and
// before its hello a client cannot make the service keep a large frame.
TEST(ChannelServer, NoClientCanHoldTheServer)
{
    Rig rig;
    // Small limits keep the test short: three connections per user, and 300 ms to greet or to
    // finish a frame.
    rig.limits.clientsPerUser = 3;
    rig.limits.helloWithin = 300ms;
    rig.limits.frameWithin = 300ms;
    rig.listen();
    const std::string hello = encodeFrame(helloMessage());

    // All three connections belong to this process's user, so together they use up that user's
    // share.
    std::vector<std::unique_ptr<RawPeer>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<RawPeer>(rig.socket()));
        held.back()->write(hello);
    }
    ASSERT_TRUE(rig.runUntil([&] { return rig.server->clientCount() == 3; }));

    // Whether the server closes `peer` within two seconds (the peer's own
    // read limit is five), and what it was sent before.
    const auto closedSoon = [&](RawPeer& peer, std::string* heard = nullptr) {
        // The reader thread sets ended while runUntil polls it here, hence the atomic; a read that
        // ends only by its own five-second timeout outlasts the 2 s wait, so closed is false then.
        std::atomic<bool> ended = false;
        std::string bytes;
        std::thread reader([&] {
            bytes = peer.readToEnd();
            ended = true;
        });
        const bool closed = rig.runUntil([&] { return ended.load(); }, 2s);
        reader.join();
        if (heard != nullptr) {
            *heard = bytes;
        }
        return closed;
    };

    {
        SCOPED_TRACE("a fourth connection of the same user");
        RawPeer extra(rig.socket());
        extra.write(hello);
        std::string heard;
        EXPECT_TRUE(closedSoon(extra, &heard));
        // The server closes an over-limit connection without sending anything, not even its own
        // hello.
        EXPECT_TRUE(heard.empty()) << "greeted";
        EXPECT_EQ(rig.server->clientCount(), 3u);
    }
    // Destroying a RawPeer closes its socket; the server notices and frees that place, so a new
    // connection from the same user is accepted.
    held.pop_back();  // a place is free again
    ASSERT_TRUE(rig.runUntil([&] { return rig.server->clientCount() == 2; }));
    held.push_back(std::make_unique<RawPeer>(rig.socket()));
    held.back()->write(hello);
    ASSERT_TRUE(rig.runUntil([&] { return rig.server->clientCount() == 3; }));
    held.clear();
    ASSERT_TRUE(rig.runUntil([&] { return rig.server->clientCount() == 0; }));

    struct Case {
        const char* name;
        std::string bytes;
    };
    // A header that promises more body than is written, sent after a hello so that only the
    // per-frame time limit can close it.
    const std::string unfinished = std::string("\0\0\x03\xe8", 4) + "\x04{\"what\":";
    // Silence and a partial hello are closed by the hello limit, a large frame before any hello is
    // refused at once, and the unfinished frame is closed by the frame limit.
    const std::vector<Case> cases = {
        {"a client that says nothing", ""},
        {"a hello left unfinished", hello.substr(0, hello.size() - 1)},
        {"a frame too long for a hello", std::string("\0\x01\x86\xa0", 4) + std::string(1000, 'x')},
        {"a message left unfinished after the hello", hello + unfinished},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawPeer peer(rig.socket());
        if (!c.bytes.empty()) {
            peer.write(c.bytes);
        }
        EXPECT_TRUE(closedSoon(peer));
        EXPECT_EQ(rig.server->clientCount(), 0u);
    }
    // A message that comes in pieces, each in time, is heard.
    RawPeer patient(rig.socket());
    patient.write(hello);
    const std::string notice = encodeFrame(withBody(Kind::request, {{"id", 1}, {"op", "readSchedules"}}));
    // Eight bytes at a time, with 20 ms of loop between pieces, each well inside the 300 ms frame
    // limit.
    for (std::size_t i = 0; i < notice.size(); i += 8) {
        patient.write(notice.substr(i, 8));
        rig.runUntil([] { return false; }, 20ms);
    }
    // The request reaches the rig once its last piece arrives.
    EXPECT_TRUE(rig.runUntil([&] {
        return std::ranges::any_of(rig.received, [](const auto& r) { return r.second.kind == Kind::request; });
    }));
    rig.server->close();
    rig.runUntil([] { return false; }, 20ms);
}

}  // namespace
