// The application's port on the monitoring service, against a real channel
// server on a Unix socket: what the service's greeting and messages become
// for the window, and the service's history read beside it.
#include "shell/RemoteMonitorPort.h"

#include "support/ChannelRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

using namespace orvane;
using namespace std::chrono_literals;
using app::MonitorPort;
using app::RemoteMonitorPort;
using channel::Kind;
using channel::Message;
using protocol::UpsConnectionState;

namespace {

constexpr std::string_view unreadableHistory = "無法讀取監控服務的歷史紀錄: ";

// What the port told the callbacks set through this, on the port's thread.
class Told {
public:
    struct Warning {
        std::string reason;
        bool hibernate = false;
        int graceSeconds = 0;
        MonitorPort::Decision decision;
    };

    void hearConnection(RemoteMonitorPort& port)
    {
        port.setConnectionStateChanged([this](UpsConnectionState state, std::string label) {
            std::lock_guard lock(mutex_);
            connections_.emplace_back(state, std::move(label));
        });
    }
    void hearMessages(RemoteMonitorPort& port)
    {
        port.setMessageChanged([this](std::string text) {
            std::lock_guard lock(mutex_);
            messages_.push_back(std::move(text));
        });
    }
    void hearStatus(RemoteMonitorPort& port)
    {
        port.setStatusUpdated([this](controller::MonitorSnapshot snapshot) {
            std::lock_guard lock(mutex_);
            snapshots_.push_back(std::move(snapshot));
        });
    }
    void hearWarnings(RemoteMonitorPort& port)
    {
        port.setAutoShutdownTriggered(
            [this](std::string reason, bool hibernate, int graceSeconds, MonitorPort::Decision decision) {
                std::lock_guard lock(mutex_);
                warnings_.push_back({std::move(reason), hibernate, graceSeconds, std::move(decision)});
            });
    }

    void hearIdentity(RemoteMonitorPort& port)
    {
        port.setUpsInfoUpdated([this] {
            std::lock_guard lock(mutex_);
            ++identityNews_;
        });
    }

    std::vector<std::pair<UpsConnectionState, std::string>> connections() const { return copy(connections_); }
    int identityNews() const { return copy(identityNews_); }
    std::vector<std::string> messages() const { return copy(messages_); }
    std::vector<controller::MonitorSnapshot> snapshots() const { return copy(snapshots_); }
    std::vector<Warning> warnings() const { return copy(warnings_); }
    // Reports of a live connection (anything but the service gone).
    std::size_t connectedCount() const
    {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::ranges::count_if(
            connections_, [](const auto& c) { return c.first != UpsConnectionState::disconnected; }));
    }

private:
    template <typename T>
    T copy(const T& what) const
    {
        std::lock_guard lock(mutex_);
        return what;
    }

    mutable std::mutex mutex_;
    std::vector<std::pair<UpsConnectionState, std::string>> connections_;
    std::vector<std::string> messages_;
    std::vector<controller::MonitorSnapshot> snapshots_;
    std::vector<Warning> warnings_;
    int identityNews_ = 0;
};

Message withBody(Kind kind, nlohmann::json body)
{
    Message m(kind);
    m.body = std::move(body);
    return m;
}

controller::MonitorSnapshot connectedSnapshot(uint64_t sequence)
{
    controller::MonitorSnapshot s;
    s.sequence = sequence;
    s.connectionState = UpsConnectionState::connected;
    s.connectionLabel = "USB HID (VID_0665&PID_5161)";
    s.identity.upsModel = "LI-1500";
    return s;
}

// The service's side: a server naming `history` in each hello.
void serve(test::ChannelRig& rig, const std::filesystem::path& history)
{
    rig.access = [](const channel::PeerCredentials&) { return channel::Rights{true, true}; };
    rig.listen();
    ASSERT_NE(rig.server, nullptr);
    rig.server->setHistoryPath([history] { return history.string(); });
}

// The service stops and comes back: the port notices the end and greets
// the new server, whose hellos name `history`.
void restart(test::ChannelRig& rig, const Told& told, const std::filesystem::path& history)
{
    const std::size_t before = told.connectedCount();
    rig.server->close();
    ASSERT_TRUE(rig.runUntil([&] {
        const auto c = told.connections();
        return !c.empty() && c.back().first == UpsConnectionState::disconnected;
    }));
    serve(rig, history);
    ASSERT_TRUE(rig.runUntil([&] { return told.connectedCount() == before + 1; }));
}

// A history as the service writes it, with one event.
std::unique_ptr<store::DataLogger> historyWithEvent(const std::filesystem::path& path, const std::string& event)
{
    auto writer = store::DataLogger::open(path);
    EXPECT_TRUE(writer.has_value()) << writer.error().description();
    if (!writer) {
        return nullptr;
    }
    EXPECT_TRUE((*writer)->logEvent("電源", event, std::chrono::system_clock::now()).has_value());
    return std::move(*writer);
}

std::vector<std::string> eventsIn(const store::DataLogger& history)
{
    const auto now = std::chrono::system_clock::now();
    auto events = history.queryEvents(now - 1h, now + 1h, 10);
    EXPECT_TRUE(events.has_value());
    std::vector<std::string> out;
    for (const auto& e : events.value_or(std::vector<store::EventRecord>{})) {
        out.push_back(e.message);
    }
    return out;
}

TEST(RemoteMonitorPort, StateThatCameBeforeItsCallbackIsToldWhenTheCallbackIsSet)
{
    test::ChannelRig rig;
    const auto history = historyWithEvent(rig.dir / "history.sqlite", "市電中斷");
    ASSERT_NE(history, nullptr);
    serve(rig, history->path());
    Told told;
    Told later;
    RemoteMonitorPort port(rig.socket(), 50ms);
    // The greeting has been handled once the history it names is open.
    ASSERT_TRUE(rig.runUntil([&] { return port.dataLogger() != nullptr && rig.server->clientCount() == 1; }));

    rig.server->broadcast(channel::snapshotMessage(connectedSnapshot(5)));
    const int64_t deadline = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 (std::chrono::system_clock::now() + 30s).time_since_epoch())
                                 .count();
    rig.server->broadcast(withBody(Kind::shutdownWarning, {{"id", 4u},
                                                           {"reason", "電池電量過低"},
                                                           {"hibernate", true},
                                                           {"graceSeconds", 30},
                                                           {"deadline", deadline}}));
    // Messages arrive in order: once this one is heard, the snapshot and
    // the warning before it have come, with no callback set for them.
    rig.server->broadcast(withBody(Kind::notice, {{"what", "message"}, {"text", "自我測試完成"}}));
    told.hearMessages(port);
    ASSERT_TRUE(rig.runUntil([&] { return !told.messages().empty(); }));
    EXPECT_EQ(told.messages(), std::vector<std::string>{"自我測試完成"});

    told.hearConnection(port);
    told.hearStatus(port);
    told.hearWarnings(port);
    told.hearIdentity(port);
    ASSERT_TRUE(rig.runUntil([&] {
        return !told.connections().empty() && !told.snapshots().empty() && !told.warnings().empty() &&
               told.identityNews() == 1;
    }));
    // The identity the service read before this window came is there to read.
    std::promise<app::IdentityValues> identity;
    port.readIdentity([&](app::IdentityValues values) { identity.set_value(std::move(values)); });
    EXPECT_EQ(identity.get_future().get().upsModel, "LI-1500");
    // Snapshots with the same identity are no news; another identity is.
    rig.server->broadcast(channel::snapshotMessage(connectedSnapshot(6)));
    controller::MonitorSnapshot replaced = connectedSnapshot(7);
    replaced.identity.upsModel = "LI-2000";
    rig.server->broadcast(channel::snapshotMessage(replaced));
    ASSERT_TRUE(rig.runUntil([&] { return told.snapshots().size() == 3; }));
    EXPECT_EQ(told.identityNews(), 2);
    // The connection the snapshot carries, not "connecting": no notice of
    // it came, the service had found the UPS before this window came.
    EXPECT_EQ(told.connections().front(),
              std::make_pair(UpsConnectionState::connected, std::string("監控服務: USB HID (VID_0665&PID_5161)")));
    EXPECT_EQ(told.snapshots().front().sequence, 5u);
    EXPECT_EQ(told.snapshots().front().connectionLabel, "監控服務: USB HID (VID_0665&PID_5161)");
    const Told::Warning warning = told.warnings().front();
    EXPECT_EQ(warning.reason, "電池電量過低");
    EXPECT_TRUE(warning.hibernate);
    EXPECT_GT(warning.graceSeconds, 0);
    EXPECT_LE(warning.graceSeconds, 30);
    // The decision of the warning told late still reaches the service.
    warning.decision(false);
    const auto decision = [&]() -> const Message* {
        for (const auto& [who, m] : rig.received) {
            if (m.kind == Kind::shutdownDecision) {
                return &m;
            }
        }
        return nullptr;
    };
    ASSERT_TRUE(rig.runUntil([&] { return decision() != nullptr; }));
    EXPECT_EQ(decision()->body["id"], 4u);
    EXPECT_EQ(decision()->body["proceed"], false);

    // A closed warning is not told to a callback set after it closed.
    rig.server->broadcast(withBody(Kind::shutdownClosed, {{"id", 4u}, {"outcome", "cancelled"}}));
    rig.server->broadcast(withBody(Kind::notice, {{"what", "message"}, {"text", "已取消"}}));
    ASSERT_TRUE(rig.runUntil([&] { return told.messages().size() == 2; }));
    later.hearWarnings(port);
    later.hearMessages(port);
    ASSERT_TRUE(rig.runUntil([&] { return !later.messages().empty(); }));
    EXPECT_EQ(later.messages(), std::vector<std::string>{"已取消"});
    EXPECT_TRUE(later.warnings().empty());
}

TEST(RemoteMonitorPort, AnUnreadableHistoryIsToldOnceAndLeavesNoLogger)
{
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
    };
    const std::vector<Case> cases = {
        {"missing", [](const std::filesystem::path&) {}},
        {"not a database", [](const std::filesystem::path& p) { test::writeText(p, "not a history\n"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ChannelRig rig;
        const auto path = rig.dir / "history.sqlite";
        c.make(path);
        auto expected = store::DataLogger::openReadOnly(path);
        ASSERT_FALSE(expected.has_value());
        const std::string text = std::string(unreadableHistory) + expected.error().description();

        serve(rig, path);
        Told told;
        RemoteMonitorPort port(rig.socket(), 50ms);
        told.hearMessages(port);
        told.hearConnection(port);
        ASSERT_TRUE(rig.runUntil([&] { return told.connectedCount() == 1; }));
        EXPECT_EQ(told.messages(), std::vector<std::string>{text});
        EXPECT_EQ(port.dataLogger(), nullptr);

        // The service comes back naming the same history: nothing new to say.
        restart(rig, told, path);
        EXPECT_EQ(told.messages(), std::vector<std::string>{text});
        EXPECT_EQ(port.dataLogger(), nullptr);
    }
}

TEST(RemoteMonitorPort, AHistoryNamedAfterARestartIsReadAndTheEarlierOneStaysUsable)
{
    test::ChannelRig rig;
    const auto first = historyWithEvent(rig.dir / "first.sqlite", "市電中斷");
    ASSERT_NE(first, nullptr);
    serve(rig, first->path());
    Told told;
    RemoteMonitorPort port(rig.socket(), 50ms);
    told.hearConnection(port);
    told.hearStatus(port);
    ASSERT_TRUE(rig.runUntil([&] { return port.dataLogger() != nullptr && told.connectedCount() == 1; }));
    store::DataLogger* const before = port.dataLogger();
    EXPECT_TRUE(before->readOnly());
    EXPECT_EQ(eventsIn(*before), std::vector<std::string>{"市電中斷"});
    rig.server->broadcast(channel::snapshotMessage(connectedSnapshot(1)));
    ASSERT_TRUE(rig.runUntil([&] { return !told.snapshots().empty(); }));

    // The service comes back with its history somewhere else.
    std::filesystem::create_directories(rig.dir / "moved");
    const auto second = historyWithEvent(rig.dir / "moved" / "second.sqlite", "市電恢復");
    ASSERT_NE(second, nullptr);
    restart(rig, told, second->path());
    store::DataLogger* const after = port.dataLogger();
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after, before);
    EXPECT_EQ(after->path(), second->path());
    EXPECT_EQ(eventsIn(*after), std::vector<std::string>{"市電恢復"});
    // A page's read may still hold the earlier one: it is still open.
    EXPECT_EQ(eventsIn(*before), std::vector<std::string>{"市電中斷"});
    // Until the service's next report the line says what the last snapshot
    // said, named once as the service's.
    EXPECT_EQ(told.connections().back(),
              std::make_pair(UpsConnectionState::connected, std::string("監控服務: USB HID (VID_0665&PID_5161)")));
}

}  // namespace
