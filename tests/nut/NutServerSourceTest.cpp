// A UPS on a NUT server as the controller's UPS source: the MegaTec layer it
// answers with, and the controller on virtual time following a real upsd
// whose driver is this program's driver socket.
#include "nut/NutServerSource.h"

#include "controller/ControllerRig.h"
#include "nut/ContextThread.h"
#include "nut/NutDriverServer.h"
#include "nut/PrivateNut.h"
#include "nut/UpsSource.h"
#include "support/FakeSecretStore.h"

#include <gtest/gtest.h>

#include <thread>

using namespace orvane;
using namespace orvane::nut;
using namespace orvane::controller::testing;
using orvane::test::PrivateNut;

namespace {

// statusReply renders a UpsStatus as the MegaTec status text the controller parses, and parsing it
// must give back the same status.
TEST(NutServerTransport, TheStatusReplyReadsBackAsTheSameStatus)
{
    protocol::UpsStatus full;
    full.inputVoltage = 229.8;
    full.inputFaultVoltage = 140;
    full.outputVoltage = 230.125;
    full.outputCurrentPercent = 7;
    full.inputFrequency = 49.96;
    full.batteryVoltage = 27.4;
    full.temperature = 31.5;
    full.utilityFailImmediate = true;
    full.beeperOn = true;
    protocol::UpsStatus bare;  // a server that reports nothing but ups.status
    bare.batteryLow = true;
    bare.shutdownActive = true;
    protocol::UpsStatus flags;
    flags.bypassActive = flags.upsFailed = flags.upsTypeStandby = flags.testInProgress = true;
    // The three statuses cover fractional numbers, a status with only flags from ups.status and no
    // numbers, and the remaining flags.
    for (const protocol::UpsStatus& status : {full, bare, flags}) {
        const std::string reply = NutServerTransport::statusReply(status);
        SCOPED_TRACE(reply);
        auto parsed = protocol::UpsStatus::parse(reply);
        ASSERT_TRUE(parsed.has_value());
        // The parsed status keeps the text it came from in rawResponse, so that field is cleared
        // and only the fields are compared.
        parsed->rawResponse.clear();
        EXPECT_EQ(*parsed, status);
    }
}

// Each MegaTec command string maps to a NUT instant command with no parameter, or to nothing when
// NUT has no equivalent.
TEST(NutServerTransport, DeviceCommandsBecomeInstantCommands)
{
    namespace Megatec = protocol::MegatecCommands;
    using Instant = NutServerTransport::InstantCommand;
    struct Case {
        std::string megatec;
        std::optional<std::string> instant;
    };
    const Case cases[] = {
        {Megatec::test10Seconds(), "test.battery.start.quick"},
        {Megatec::testUntilBatteryLow(), "test.battery.start.deep"},
        {Megatec::cancelTest(), "test.battery.stop"},
        {Megatec::toggleBeeper(), "beeper.toggle"},
        {Megatec::cancelShutdown(), "shutdown.stop"},
        {*Megatec::shutdownAndRestore(0.5, 3), "shutdown.return"},
        {*Megatec::shutdown(2), "shutdown.stayoff"},
        {*Megatec::testForMinutes(5), std::nullopt},  // NUT has no timed test
        {Megatec::statusInquiry(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.megatec);
        const auto instant = NutServerTransport::instantCommandFor(c.megatec);
        // A case with no instant name expects nullopt. Otherwise it expects that name with an
        // empty parameter.
        EXPECT_EQ(instant, c.instant ? std::optional<Instant>(Instant{*c.instant, std::nullopt}) : std::nullopt);
    }
}

// Runs a private upsd whose driver is a NutDriverServer on its own thread, and a controller Rig
// whose discovery reaches that upsd through NutServerDiscovery.
class NutSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!PrivateNut::installed()) {
            GTEST_SKIP() << "NUT's upsd is not installed (Debian package nut-server)";
        }
        nut.write("ups.conf", "[ups]\n  driver = orvane-upsd\n  port = auto\n");
        // The controller logs in as this user.
        nut.write("upsd.users", "[monitor]\n  password = s3cret\n  instcmds = ALL\n  upsmon secondary\n");
        loop.run([&] {
            auto runner = [this](InstantCommandRequest request) -> asio::awaitable<CommandResult> {
                commandsRun.push_back(request.name);
                // Every command is handled, and its name is recorded on the loop's thread.
                co_return CommandResult::handled;
            };
            auto listening = NutDriverServer::listen(loop.context.get_executor(), nut.state / "orvane-upsd-ups",
                                                     runner, [](const std::string&) {});
            ASSERT_TRUE(listening.has_value()) << listening.error().message();
            driver = *listening;
        });
        // upsd has not started yet, so publish returns right after publishing, without waiting for
        // upsd.
        publish("OL", "229.8");
        nut.startUpsd();
        // The server address, including upsd's port, is taken from the target. Later tests reuse
        // options.server.port.
        options.server = *NutServerAddress::parse(nut.target("ups"));
        options.user = "monitor";
        options.password = "s3cret";
        NutServerDiscovery discovery(options);
        // The discovery object is copied into the lambda. mutable lets the lambda call
        // connectToKnownDevice on its own copy.
        rig.discovery.search = [discovery]() mutable { return discovery.connectToKnownDevice({}, {}, {}); };
    }
    void TearDown() override
    {
        // The order is controller, then upsd, then the driver socket on its thread, then the loop.
        rig.controller.reset();
        nut.upsd.reset();
        if (driver) {
            loop.run([&] { driver->close(); });
        }
        loop.stop();
    }

    // What the driver reports, once upsd passes it on.
    void publish(const std::string& status, const std::string& inputVoltage, bool fresh = true)
    {
        loop.run([&] {
            DriverState state;
            state.variables = {{"ups.status", status},
                               {"input.voltage", inputVoltage},
                               {"output.voltage", "230.0"},
                               {"ups.load", "25"},
                               {"battery.voltage", "26.8"},
                               {"ups.mfr", "ACME"},
                               {"ups.model", "Line 1500 Pro Tower"},
                               {"ups.firmware", "V2.10"},
                               {"input.voltage.nominal", "230"},
                               {"battery.voltage.nominal", "24"},
                               {"battery.charge", "87"},
                               {"battery.runtime", "1260"}};
            // insert does not overwrite keys that already exist, so extraVariables can only add
            // variables, not replace the fixed ones.
            state.variables.insert(extraVariables.begin(), extraVariables.end());
            state.commands = offeredCommands;
            state.dataFresh = fresh;
            driver->publish(state);
        });
        // Before upsd runs, or for stale data, there is nothing to wait for, so publish returns at
        // once.
        if (!nut.upsd || !fresh) {
            return;
        }
        NutClient watcher(options);
        // Up to 100 tries 50 ms apart, about five seconds, until upsd reports the new status.
        for (int i = 0; i < 100; ++i) {
            // The watcher opens only when it is not already open, so a failed open is retried on
            // the next round.
            if (watcher.isOpen() || watcher.open()) {
                if (auto v = watcher.variables(); v && v->at("ups.status") == status) {
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "upsd never showed " << status;
    }

    PrivateNut nut;
    orvane::test::ContextThread loop;
    std::shared_ptr<NutDriverServer> driver;
    std::vector<std::string> commandsRun;
    NutClientOptions options;
    Rig rig{false};
    // What the driver reports besides the fixed variables above.
    Variables extraVariables;
    // Only these two commands are offered by default. The deep test and shutdown.return are left
    // out.
    std::vector<std::string> offeredCommands{"test.battery.start.quick", "beeper.toggle"};
};

TEST_F(NutSourceTest, TheControllerFollowsTheServerAsItFollowsAUsbUps)
{
    rig.start();
    rig.toggle(true);
    ASSERT_TRUE(rig.runUntilState(protocol::UpsConnectionState::connected, 30));
    rig.runFor(2);
    const controller::MonitorSnapshot online = rig.controller->snapshot();
    // The label is "NUT " followed by the target that upsd serves.
    EXPECT_EQ(online.connectionLabel, "NUT " + nut.target("ups"));
    // Whole, not cut to the MegaTec reply's ten columns.
    EXPECT_EQ(online.identity.upsModel, "Line 1500 Pro Tower");
    EXPECT_EQ(online.identity.upsCompany, "ACME");
    EXPECT_TRUE(online.identity.reportedByServer);
    EXPECT_EQ(online.identity.upsVersionText, "V2.10");
    EXPECT_EQ(online.identity.ratedBatteryVoltage, 24.0);
    EXPECT_FALSE(online.identity.ratedCurrent.has_value());  // no input.current.nominal: absent, not zero
    ASSERT_TRUE(online.status.has_value());
    EXPECT_EQ(online.status->inputVoltage, 229.8);
    EXPECT_FALSE(online.status->inputFrequency.has_value());  // not reported: absent, not zero
    // The server's own charge and runtime, beside the estimates.
    EXPECT_EQ(online.reportedBatteryPercent, 87.0);
    EXPECT_EQ(online.reportedRuntimeSeconds, 1260.0);
    // The charge shown, warned of and published is the server's, not an
    // estimate from its battery voltage.
    EXPECT_EQ(online.batteryPercent, 87.0);
    // The history keeps it beside the voltage, for the charge line.
    const auto rows = rig.controller->dataLogger()->queryMetrics(store::TimePoint{}, store::TimePoint::max());
    ASSERT_TRUE(rows.has_value());
    ASSERT_FALSE(rows->empty());
    for (const auto& row : *rows) {
        EXPECT_EQ(row.batteryCharge, 87.0);
        EXPECT_EQ(row.batteryVoltage, 26.8);
    }
    // Only what the server lists; never a timed test.
    using Op = protocol::DeviceOperation;
    // The operations are exactly the offered commands that map to one: the quick test and the
    // beeper toggle.
    EXPECT_EQ(online.operations, protocol::DeviceOperations::of({Op::quickTest, Op::toggleBeeper}));
    // Encoding and then decoding the snapshot must give back an equal snapshot.
    const controller::MonitorSnapshot decoded =
        *controller::SnapshotEncoding::decode(controller::SnapshotEncoding::encode(online));
    EXPECT_EQ(decoded, online);

    // Each publish waits until upsd shows the status, and then six virtual seconds let the
    // controller poll it.
    publish("OB", "0.0");
    rig.runFor(6);
    publish("OB LB", "0.0");
    rig.runFor(6);
    publish("OL", "229.8");
    rig.runFor(6);
    // Each change recorded once, in order; on battery and low, the policy
    // shuts down (no interface listens here, so at once).
    std::vector<std::string> changes;
    // Only events with the status-change prefix are kept, to check that each change is recorded
    // once and in order.
    for (const std::string& event : rig.events()) {
        if (event.starts_with("狀態變化|")) {
            changes.push_back(event);
        }
    }
    EXPECT_EQ(changes, (std::vector<std::string>{"狀態變化|市電中斷", "狀態變化|電池低電量", "狀態變化|市電恢復",
                                                 "狀態變化|電池電量恢復正常"}));
    // Exactly one shutdown request is made over the whole sequence.
    EXPECT_EQ(rig.systemPower.requests.size(), 1u);
    // After power returns, the controller is still connected.
    EXPECT_EQ(rig.controller->snapshot().connectionState, protocol::UpsConnectionState::connected);
}

TEST_F(NutSourceTest, TheServersForcedShutdownShutsThisComputerDown)
{
    rig.start();
    rig.toggle(true);
    ASSERT_TRUE(rig.runUntilState(protocol::UpsConnectionState::connected, 30));
    rig.runFor(4);
    // While the UPS is online, no shutdown is requested.
    EXPECT_TRUE(rig.systemPower.requests.empty());
    // The primary raises FSD with utility power still present.
    publish("OL FSD", "229.8");
    // Four virtual seconds are enough for the FSD flag to lead to exactly one shutdown request.
    rig.runFor(4);
    EXPECT_EQ(rig.systemPower.requests.size(), 1u);
    const std::vector<std::string> events = rig.events();
    EXPECT_NE(std::find(events.begin(), events.end(),
                        "自動關機|觸發關機警告: UPS 的 NUT 主機即將切斷所有電腦的電源(FSD),即將自動關機以保護資料"),
              events.end())
        << ::testing::PrintToString(events);
}

// The server's driver turns the output off on its own delays: the log
// quotes them, or promises no number when the server reports none.
struct OutputOffCase {
    const char* name;
    Variables delays;
    const char* expected;
};

// Adds shutdown.return to the offered commands and the case's delay variables before the base
// SetUp runs, since that SetUp publishes the first state with them.
class NutOutputOffTest : public NutSourceTest, public ::testing::WithParamInterface<OutputOffCase> {
protected:
    void SetUp() override
    {
        offeredCommands.push_back("shutdown.return");
        extraVariables = GetParam().delays;
        NutSourceTest::SetUp();
    }
};

TEST_P(NutOutputOffTest, TheEventQuotesTheServersDelaysOrNoNumber)
{
    rig.start();
    // The output-off step is switched on before connecting, so it is part of the shutdown that
    // follows.
    rig.controller->updateSettings([](store::AppSettings& s) { s.turnOffUpsOutputOnShutdown = true; });
    rig.toggle(true);
    ASSERT_TRUE(rig.runUntilState(protocol::UpsConnectionState::connected, 30));
    rig.runFor(2);
    publish("OB LB", "0.0");
    // Waits up to 30 seconds for the low-battery state to lead to a shutdown request.
    ASSERT_TRUE(rig.harness.runUntil([&] { return !rig.systemPower.requests.empty(); }, std::chrono::seconds(30)));
    // shutdown.return is the only command that reached the driver.
    loop.run([&] { EXPECT_EQ(commandsRun, (std::vector<std::string>{"shutdown.return"})); });
    std::vector<std::string> shutdown;
    for (const std::string& event : rig.events()) {
        if (event.starts_with("自動關機|")) {
            shutdown.push_back(event);
        }
    }
    // The warning, the output-off step, the computer's shutdown.
    ASSERT_EQ(shutdown.size(), 3u) << ::testing::PrintToString(shutdown);
    // The second shutdown event is the output-off step. The expected text depends on whether
    // ups.delay.shutdown and ups.delay.start were reported.
    EXPECT_EQ(shutdown[1], std::string("自動關機|") + GetParam().expected);
}

// Each case's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(
    Delays, NutOutputOffTest,
    ::testing::Values(
        OutputOffCase{"Reported", {{"ups.delay.shutdown", "20"}, {"ups.delay.start", "180"}},
                      "已通知 UPS 在 20 秒後關閉輸出(NUT 伺服器的設定),市電恢復後約 180 秒自動恢復供電"},
        OutputOffCase{"NotReported", {}, "已通知 UPS 關閉輸出,何時關閉由 NUT 伺服器決定;市電恢復後自動恢復供電"}),
    [](const ::testing::TestParamInfo<OutputOffCase>& param) { return std::string(param.param.name); });

TEST_F(NutSourceTest, DeviceCommandsGoThroughTheServerOrFailWithoutBeingSent)
{
    rig.start();
    rig.toggle(true);
    ASSERT_TRUE(rig.runUntilState(protocol::UpsConnectionState::connected, 30));
    rig.runFor(2);
    // All three calls complete. Only the quick test maps to an offered command: a timed test has
    // no NUT command, and the deep test is not in offeredCommands.
    ASSERT_TRUE(rig.await(rig.controller->triggerSelfTest10SecondsAsync()));
    ASSERT_TRUE(rig.await(rig.controller->triggerSelfTestMinutesAsync(5)));
    ASSERT_TRUE(rig.await(rig.controller->triggerSelfTestUntilBatteryLowAsync()));
    // Only the quick test reached the driver.
    loop.run([&] { EXPECT_EQ(commandsRun, (std::vector<std::string>{"test.battery.start.quick"})); });
    const std::vector<std::string> shown = rig.shownMessages();
    // The two commands that were not sent each show the same message once.
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(),
                            [](const std::string& m) { return m.find("NUT 伺服器沒有提供這個指令") != std::string::npos; }),
              2)
        << ::testing::PrintToString(shown);
}

// The settings' choice of source, as the settings page applies it: the
// controller leaves the USB bus for the server and back without a restart,
// the password goes to the secret store, never to the file, and every way
// the server can turn the monitor away shows its own message.
class NutSourceSettingTest : public NutSourceTest {
protected:
    void SetUp() override
    {
        NutSourceTest::SetUp();
        // GTEST_SKIP in the base SetUp returns only from that function, so this check keeps a
        // skipped test from setting up the source.
        if (IsSkipped()) {
            return;
        }
        // The USB bus finds nothing.
        source = std::make_unique<UpsSourceDiscovery>(
            std::make_unique<controller::testing::ScriptedDiscovery>(rig.harness));
        // The rig keeps raw pointers to source and secrets, so both must outlive the controller.
        rig.sourceDiscovery = source.get();
        rig.nutSecrets = &secrets;
    }
    void TearDown() override
    {
        // The base TearDown resets the controller before source is destroyed, so the rig's raw
        // pointer is never used after the source is gone.
        NutSourceTest::TearDown();
        source.reset();
    }
    // Sets the fields the way the settings page applies them. Changing upsSource is what makes the
    // controller switch source without a restart.
    void chooseServer(const std::string& ups, uint16_t port, const std::string& user, const std::string& password)
    {
        rig.controller->updateSettings([&](store::AppSettings& s) {
            s.upsSource = "nut";
            s.nutHost = "127.0.0.1";
            s.nutPort = port;
            s.nutUpsName = ups;
            s.nutUser = user;
            s.nutPassword = password;
        });
    }

    orvane::test::FakeSecretStore secrets;
    std::unique_ptr<UpsSourceDiscovery> source;
};

TEST_F(NutSourceSettingTest, ChoosingTheServerReconnectsAtOnceAndKeepsThePasswordOutOfTheFile)
{
    rig.start();
    // Eight seconds on the empty USB bus must not connect.
    rig.runFor(8);
    EXPECT_NE(rig.controller->snapshot().connectionState, protocol::UpsConnectionState::connected);
    EXPECT_TRUE(rig.shownMessages().empty());  // the empty USB bus stays quiet

    // options.server.port is the port of the real upsd started in SetUp.
    chooseServer("ups", options.server.port, "monitor", "s3cret");
    ASSERT_TRUE(rig.runUntilState(protocol::UpsConnectionState::connected, 30));
    EXPECT_EQ(rig.controller->snapshot().connectionLabel, "NUT " + nut.target("ups"));
    EXPECT_EQ(secrets.secret, "s3cret");
    const std::string file = orvane::test::readText(rig.dir.path() / "settings.json");
    // The password is kept in the secret store and never written to settings.json.
    EXPECT_EQ(file.find("s3cret"), std::string::npos);
    EXPECT_NE(file.find("\"UpsSource\": \"nut\""), std::string::npos) << file;

    // Back to USB: the server's connection is dropped, nothing is found.
    rig.controller->updateSettings([](store::AppSettings& s) { s.upsSource = "usb"; });
    // Switching back to USB drops the connection at once, before any virtual time passes.
    EXPECT_EQ(rig.controller->snapshot().connectionState, protocol::UpsConnectionState::disconnected);
    rig.runFor(8);
    EXPECT_NE(rig.controller->snapshot().connectionState, protocol::UpsConnectionState::connected);
}

TEST_F(NutSourceSettingTest, EachRefusalShowsItsOwnMessage)
{
    // A port nobody listens on: bound, then closed.
    uint16_t closedPort = 0;
    {
        asio::io_context io;
        asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        // The acceptor is destroyed at the end of this block, leaving a port with nothing
        // listening on it.
        closedPort = acceptor.local_endpoint().port();
    }
    struct Case {
        const char* name;
        std::string ups;
        uint16_t port;
        std::string password;
        bool fresh;
        std::string expected;
    } cases[] = {
        {"wrong password", "ups", options.server.port, "wrong", true, "NUT 伺服器拒絕登入"},
        {"unknown UPS", "nosuch", options.server.port, "s3cret", true, "NUT 伺服器上沒有這個名稱的 UPS: nosuch"},
        {"unreachable", "ups", closedPort, "s3cret", true, "無法連線到 NUT 伺服器: "},
        {"stale", "ups", options.server.port, "s3cret", false, "NUT 伺服器暫時沒有這台 UPS 的最新資料"},
    };
    rig.start();
    // Each case publishes with its freshness, applies its settings, and waits up to 20 seconds for
    // the last shown message to contain the expected text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For the stale case, publish returns without waiting, since upsd is not expected to show
        // fresh data.
        publish("OL", "229.8", c.fresh);
        chooseServer(c.ups, c.port, "monitor", c.password);
        const bool shown = rig.harness.runUntil(
            [&] {
                const auto messages = rig.shownMessages();
                // Only the last message is checked, so each case must show its own message rather
                // than one left over from the case before. The unreachable case matches a prefix,
                // because error text follows it.
                return !messages.empty() && messages.back().find(c.expected) != std::string::npos;
            },
            std::chrono::seconds(20));
        EXPECT_TRUE(shown) << ::testing::PrintToString(rig.shownMessages());
        // No refusal may leave the controller connected.
        EXPECT_NE(rig.controller->snapshot().connectionState, protocol::UpsConnectionState::connected);
    }
}

}  // namespace
