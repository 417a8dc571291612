// The service's side of the control channel, with the real monitor on the
// simulated UPS, a real socket and the application's real client.
#include "service/ServiceChannel.h"

#include "channel/ChannelClient.h"
#include "machine/MachineSetup.h"
#include "machine/MonitorHost.h"
#include "store/AppSettings.h"
#include "support/TempDir.h"

#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace orvane;
using namespace std::chrono_literals;
using channel::Kind;
using channel::Message;

namespace {

// One client of the channel and everything it was sent.
struct Desktop {
    // Created by ChannelClient::create with three callbacks: greeting, each message, and close.
    std::shared_ptr<channel::ChannelClient> client;
    // Set by the greeting and cleared again by the close callback.
    bool connected = false;
    bool mayChange = false;
    std::string history;
    // Every message received, in arrival order. Pointers returned by find point into this vector
    // and are valid only until the next message is appended.
    std::vector<Message> messages;

    // The callbacks capture this, so the Desktop must stay where it is while its client runs. pump
    // drives them on the test's io_context.
    Desktop(asio::io_context& io, const std::filesystem::path& socket)
    {
        client = channel::ChannelClient::create(
            io.get_executor(), socket,
            {[this](const channel::Greeting& greeting) {
                 connected = true;
                 mayChange = greeting.mayChange;
                 history = greeting.history;
             },
             [this](const Message& m) { messages.push_back(m); }, [this](const std::string&) { connected = false; }},
            50ms);
        client->start();
    }
    // Stops the client before the members its callbacks write are destroyed.
    ~Desktop() { client->stop(); }

    void send(Kind kind, nlohmann::json body)
    {
        Message m(kind);
        m.body = std::move(body);
        client->send(m);
    }
    // Scans messages in arrival order and returns the first of this kind whose body passes match.
    // An empty match accepts any body, and no hit gives nullptr.
    const Message* find(Kind kind, const std::function<bool(const nlohmann::json&)>& match = {}) const
    {
        for (const Message& m : messages) {
            if (m.kind == kind && (!match || match(m.body))) {
                return &m;
            }
        }
        return nullptr;
    }
    // Replies are told apart by the request's "id". Ids belong to each client, so two clients may
    // both use 1.
    const Message* replyTo(uint64_t id) const
    {
        return find(Kind::reply, [id](const nlohmann::json& b) { return b["id"] == id; });
    }
};

// The service's monitor on the simulated UPS, its channel open with the
// rights `rightsOf` gives each client (by its process id there is only one
// user in a test: the second and later clients are told apart by order).
struct Service {
    // Declared first, so the folder exists before setup and host use its path and is removed only
    // after they are destroyed.
    orvane::test::TempDir dir;
    machine::MachineSetup setup = machine::demoSetup(dir.path());
    machine::MonitorHost host{setup, machine::makeDiscovery(setup, std::nullopt), dir.path(), nullptr};
    // Created, and later destroyed, on the host's context.
    std::unique_ptr<service::ServiceChannel> channel;
    // Rights are handed out by connection order. Once the list runs out, every further client gets
    // its last entry.
    std::vector<channel::Rights> rightsInOrder;
    std::size_t connections = 0;
    // Each proceed value the channel reports as decided, in order.
    std::vector<bool> decisions;

    std::filesystem::path socket() const { return dir.path() / "control.sock"; }

    // Opening and wiring the channel run on the host's context through runAndWait, on the same
    // context as the controller and clock.
    explicit Service(std::vector<channel::Rights> rights) : rightsInOrder(std::move(rights))
    {
        host.context().runAndWait([&] {
            auto opened = service::ServiceChannel::open(
                host.controller(), host.clock(), &host.notifier(), {socket(), 0600, std::nullopt},
                [this](const channel::PeerCredentials&) {
                    // With two entries, the first connection gets index 0, the second index 1, and
                    // a third min(2, 1) = 1.
                    return rightsInOrder[std::min(connections++, rightsInOrder.size() - 1)];
                });
            ASSERT_TRUE(opened.has_value());
            channel = std::move(*opened);
            channel->setDecided([this](bool proceed) { decisions.push_back(proceed); });
            auto* desk = channel.get();
            // Forwards every published snapshot to the channel, which is how the clients'
            // snapshots arrive.
            host.controller().setStatusUpdated([desk](const controller::MonitorSnapshot& s) { desk->snapshotPublished(s); });
        });
    }
    // The status callback is cleared before the channel is reset, so no snapshot reaches a channel
    // that is being destroyed.
    ~Service()
    {
        host.context().runAndWait([&] {
            host.controller().setStatusUpdated({});
            channel.reset();
        });
    }
    // Runs the job on the host's context and waits for it, so controller state and decisions are
    // only touched on that context.
    void on(const std::function<void()>& job) { host.context().runAndWait(job); }
};

// Drives the test's io_context in 10 ms slices until done() holds, or returns false once the limit
// passes. restart() is needed because run_for leaves the context stopped when it runs out of work,
// and a stopped context would not run again.
bool pump(asio::io_context& io, const std::function<bool()>& done, std::chrono::milliseconds limit = 10s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        io.run_for(10ms);
        io.restart();
    }
    return true;
}

// Reads a whole file into a string. A file that cannot be opened gives an empty string.
std::string fileText(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// With rights {{true, true}, {true, false}}, the first client may change settings and the second
// may only watch.
TEST(ServiceChannel, SnapshotsSettingsAndSchedulesThroughTheServiceAlone)
{
    Service service({{true, true}, {true, false}});
    asio::io_context io;
    Desktop admin(io, service.socket());
    ASSERT_TRUE(pump(io, [&] { return admin.connected; }));
    Desktop watcher(io, service.socket());
    ASSERT_TRUE(pump(io, [&] { return watcher.connected; }));
    EXPECT_TRUE(admin.mayChange);
    EXPECT_FALSE(watcher.mayChange);
    // Every client, watcher or not, is told where the history is.
    ASSERT_NE(service.host.controller().dataLogger(), nullptr);
    // The test requires the history path to be absolute. Each client is compared against this
    // path's text.
    const auto history = service.host.controller().dataLogger()->path();
    EXPECT_TRUE(history.is_absolute());
    EXPECT_EQ(watcher.history, history.string());
    EXPECT_EQ(admin.history, history.string());

    // The simulated UPS's polls reach both.
    ASSERT_TRUE(pump(io, [&] {
        return admin.find(Kind::snapshot, {}) != nullptr && watcher.find(Kind::snapshot, {}) != nullptr;
    }));

    // The current settings are copied on the host's context so the update changes only the load
    // warning and the password.
    store::AppSettings changed;
    service.on([&] { changed = service.host.controller().settings(); });
    changed.loadWarningPercent = 63;
    changed.smtpPassword = "s3cret";
    // The update is answered on the same connection as a reply carrying id 1.
    admin.send(Kind::request, {{"id", 1u}, {"op", "updateSettings"}, {"settings", changed.encode()}});
    ASSERT_TRUE(pump(io, [&] { return admin.replyTo(1) != nullptr; }));
    EXPECT_TRUE(admin.replyTo(1)->body["ok"].get<bool>());
    // Written by the service into its own file.
    EXPECT_NE(fileText(service.dir.path() / "settings.json").find("\"LoadWarningPercent\": 63"), std::string::npos)
        << fileText(service.dir.path() / "settings.json");

    // A user who may only watch reads, without the password, and changes
    // nothing.
    watcher.send(Kind::request, {{"id", 1u}, {"op", "readSettings"}});
    // The watcher tries to set 10 and must leave 63 in place.
    changed.loadWarningPercent = 10;
    watcher.send(Kind::request, {{"id", 2u}, {"op", "updateSettings"}, {"settings", changed.encode()}});
    watcher.send(Kind::request, {{"id", 3u}, {"op", "toggleBeeper"}});
    watcher.send(Kind::request, {{"id", 4u}, {"op", "updateSchedules"}, {"schedules", nlohmann::json::object()}});
    // The test relies on replies coming back in request order, so waiting for id 4 is taken to
    // cover ids 1 to 3.
    ASSERT_TRUE(pump(io, [&] { return watcher.replyTo(4) != nullptr; }));
    const nlohmann::json& read = watcher.replyTo(1)->body;
    EXPECT_EQ(read["settings"]["LoadWarningPercent"], 63);
    // The password reaches a watcher empty or not at all.
    EXPECT_EQ(read["settings"].value("SmtpPassword", ""), "");
    EXPECT_FALSE(read.contains("nutPassword"));
    // Each change the watcher asked for is refused with ok false and the channel's fixed reason.
    for (uint64_t id : {2u, 3u, 4u}) {
        EXPECT_FALSE(watcher.replyTo(id)->body["ok"].get<bool>()) << id;
        EXPECT_EQ(watcher.replyTo(id)->body["reason"], channel::changeRefusedReason) << id;
    }
    int64_t kept = 0;
    // The value is read on the host's context, after the refused update, to prove it was not
    // applied.
    service.on([&] { kept = service.host.controller().settings().loadWarningPercent; });
    EXPECT_EQ(kept, 63);

    // Schedules the same way, into the service's schedules file.
    store::ScheduleStore schedules;
    store::ScheduledPowerTask task;
    task.enabled = true;
    task.days = {store::DayOfWeek::monday, store::DayOfWeek::wednesday};
    schedules.tasks.push_back(task);
    // The admin's ids 2 and 3 are separate from the watcher's ids of the same numbers.
    admin.send(Kind::request, {{"id", 2u}, {"op", "updateSchedules"}, {"schedules", schedules.encode()}});
    admin.send(Kind::request, {{"id", 3u}, {"op", "readSchedules"}});
    ASSERT_TRUE(pump(io, [&] { return admin.replyTo(3) != nullptr; }));
    EXPECT_TRUE(admin.replyTo(2)->body["ok"].get<bool>());
    EXPECT_EQ(admin.replyTo(3)->body["schedules"]["Tasks"].size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(service.dir.path() / "schedules.json"));
}

TEST(ServiceChannel, TheFirstAllowedDecisionDecidesForEveryClient)
{
    // Rights by connection order: first and second may change settings, the third (watcher) may
    // not, and the late fourth client may.
    Service service({{true, true}, {true, true}, {true, false}, {true, true}});
    asio::io_context io;
    Desktop first(io, service.socket());
    ASSERT_TRUE(pump(io, [&] { return first.connected; }));
    Desktop second(io, service.socket());
    ASSERT_TRUE(pump(io, [&] { return second.connected; }));
    Desktop watcher(io, service.socket());
    ASSERT_TRUE(pump(io, [&] { return watcher.connected; }));

    std::vector<bool> carriedOut;
    controller::UpsPollController::ShutdownDecision decision;
    service.on([&] {
        // warn takes a reason, a hibernate flag (shown as "hibernate" in the warning body), the
        // grace in seconds and a callback. It returns the decision that must later be carried out.
        decision = service.channel->warn("電池電量過低", false, 30,
                                         [&](bool proceed) { carriedOut.push_back(proceed); });
    });
    auto warned = [](const Desktop& d) { return d.find(Kind::shutdownWarning) != nullptr; };
    ASSERT_TRUE(pump(io, [&] { return warned(first) && warned(second) && warned(watcher); }));
    const nlohmann::json warning = first.find(Kind::shutdownWarning)->body;
    EXPECT_EQ(warning["graceSeconds"], 30);
    EXPECT_EQ(warning["reason"], "電池電量過低");
    // Decisions name the warning by this id.
    const auto id = warning["id"].get<uint64_t>();

    // A client that comes in now is shown the open warning too.
    Desktop late(io, service.socket());
    // A client that connects while the warning is open receives the same body as the others.
    ASSERT_TRUE(pump(io, [&] { return warned(late); }));
    EXPECT_EQ(late.find(Kind::shutdownWarning)->body, warning);

    // The watcher may not decide; of the others, the first decides.
    watcher.send(Kind::shutdownDecision, {{"id", id}, {"proceed", true}});
    // A decision from a client without change rights is answered with a "refused" notice and is
    // never recorded.
    ASSERT_TRUE(pump(io, [&] { return watcher.find(Kind::notice) != nullptr; }));
    EXPECT_EQ(watcher.find(Kind::notice)->body["what"], "refused");
    first.send(Kind::shutdownDecision, {{"id", id}, {"proceed", false}});
    // The test waits until the first client's cancel is recorded before the second client decides.
    pump(io, [&] { bool d = false; service.on([&] { d = !service.decisions.empty(); }); return d; });
    second.send(Kind::shutdownDecision, {{"id", id}, {"proceed", true}});
    // The predicate is never true, so this only runs the context for 200 ms to give a wrong second
    // decision time to show up.
    pump(io, [] { return false; }, 200ms);
    service.on([&] { EXPECT_EQ(service.decisions, std::vector<bool>{false}); });

    // The decision carried out closes the warning for every client.
    service.on([&] { decision(false); });
    auto closed = [](const Desktop& d) { return d.find(Kind::shutdownClosed) != nullptr; };
    ASSERT_TRUE(pump(io, [&] { return closed(first) && closed(second) && closed(watcher) && closed(late); }));
    EXPECT_EQ(second.find(Kind::shutdownClosed)->body["outcome"], "cancelled");
    EXPECT_EQ(carriedOut, std::vector<bool>{false});
}

// The callback fails the test if it ever runs, because a withdrawn warning must decide nothing.
TEST(ServiceChannel, AWithdrawnWarningIsClosedForEveryClient)
{
    Service service({{true, true}});
    asio::io_context io;
    Desktop desktop(io, service.socket());
    ASSERT_TRUE(pump(io, [&] { return desktop.connected; }));
    service.on([&] { service.channel->warn("市電中斷", true, 60, [](bool) { ADD_FAILURE() << "decided"; }); });
    ASSERT_TRUE(pump(io, [&] { return desktop.find(Kind::shutdownWarning) != nullptr; }));
    EXPECT_TRUE(desktop.find(Kind::shutdownWarning)->body["hibernate"].get<bool>());
    service.on([&] { service.channel->withdrawn(); });
    ASSERT_TRUE(pump(io, [&] { return desktop.find(Kind::shutdownClosed) != nullptr; }));
    // Withdrawing the warning closes it with the outcome "withdrawn" and not "cancelled".
    EXPECT_EQ(desktop.find(Kind::shutdownClosed)->body["outcome"], "withdrawn");
}

}  // namespace

// The service reports its connection and message only when they change: a
// window that comes in after the UPS was found (the service starts at boot,
// the user logs in later) is told them on its hello.
TEST(ServiceChannel, ALateClientIsToldTheConnectionAndTheMessage)
{
    // A single entry, so every client here may only watch.
    Service service({{true, false}});
    service.on([&] {
        auto* desk = service.channel.get();
        service.host.controller().setConnectionStateChanged(
            [desk](protocol::UpsConnectionState state, const std::string& label) { desk->connectionChanged(state, label); });
        // The message is set before any client has connected.
        desk->messageChanged("排程自我測試已送出");
    });
    const auto connectedNotice = [](const nlohmann::json& b) {
        return b["what"] == "connection" && b["state"] == static_cast<int>(protocol::UpsConnectionState::connected);
    };
    asio::io_context io;
    {
        // The early client sees the connection reported and is then destroyed, so the late client
        // arrives after that report was sent.
        Desktop early(io, service.socket());
        ASSERT_TRUE(pump(io, [&] { return early.find(Kind::notice, connectedNotice) != nullptr; }));
    }
    Desktop late(io, service.socket());
    ASSERT_TRUE(pump(io, [&] { return late.find(Kind::snapshot) != nullptr; }));
    const Message* connection = late.find(Kind::notice, connectedNotice);
    ASSERT_NE(connection, nullptr) << "the connection was not told on hello";
    EXPECT_FALSE(connection->body["text"].get<std::string>().empty());
    const Message* message = late.find(Kind::notice, [](const nlohmann::json& b) { return b["what"] == "message"; });
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->body["text"], "排程自我測試已送出");
    // Told before the first snapshot, so the window never shows values
    // under a "connecting" line.
    EXPECT_LT(connection - late.messages.data(), late.find(Kind::snapshot) - late.messages.data());
    // The connection callback holds a raw pointer to the channel, so it is cleared before Service
    // destroys the channel.
    service.on([&] { service.host.controller().setConnectionStateChanged({}); });
}
