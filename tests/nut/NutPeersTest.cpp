// The driver socket against Debian's real NUT programs on loopback: NUT's
// own upsd publishes what the socket serves, and NUT's clients read it and
// send commands through it.
#include "nut/NutDriverServer.h"

#include "nut/ContextThread.h"
#include "nut/PrivateNut.h"

#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <thread>


using namespace orvane;
using namespace orvane::nut;
using orvane::test::PrivateNut;
using orvane::test::runNutClient;

namespace {

// Runs a NutDriverServer inside a PrivateNut directory and starts the real upsd, which connects to
// that socket as the driver of UPS "ups". Tests skip when upsd is not installed.
class NutPeersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!PrivateNut::installed()) {
            GTEST_SKIP() << "NUT's upsd is not installed (Debian package nut-server)";
        }
        // With driver orvane-upsd and section [ups], upsd looks for the socket orvane-upsd-ups in
        // its state directory, which is the path used for listen below.
        nut.write("ups.conf", "[ups]\n  driver = orvane-upsd\n  port = auto\n");
        // admin may run every instant command, which upscmd -u admin needs.
        nut.write("upsd.users", "[admin]\n  password = s3cret\n  instcmds = ALL\n");
        onServer([&] {
            // beeper.toggle fails and every other command is handled, so upscmd can show both
            // outcomes.
            auto runner = [this](InstantCommandRequest request) -> asio::awaitable<CommandResult> {
                commandsRun.push_back(request.name);
                co_return request.name == "beeper.toggle" ? CommandResult::failed : CommandResult::handled;
            };
            auto listening = NutDriverServer::listen(context.get_executor(), nut.state / "orvane-upsd-ups", runner,
                                                     [](const std::string&) {});
            ASSERT_TRUE(listening.has_value()) << listening.error().message();
            server = *listening;
            // The state is published before upsd starts, so upsd's first dump from the driver is
            // already complete.
            server->publish(stateFor(false));
        });
        // upsd is started only after the socket is listening.
        nut.startUpsd();
    }
    void TearDown() override
    {
        // upsd is stopped first, and the driver socket is then closed on the server's thread.
        nut.upsd.reset();
        if (server) {
            onServer([&] { server->close(); });
        }
        loop.stop();
    }

    // Builds the state the way the service does, through composeVariables and instantCommandNames.
    // On battery, input voltage is 0 and utilityFailImmediate is set, and upsc is expected to show
    // that as OB.
    DriverState stateFor(bool onBattery)
    {
        protocol::UpsStatus status;
        status.inputVoltage = onBattery ? 0.0 : 229.8;
        status.outputVoltage = 230.1;
        status.outputCurrentPercent = 25;
        status.batteryVoltage = 27.4;
        status.utilityFailImmediate = onBattery;
        UpsFacts facts;
        facts.status = status;
        facts.identity = protocol::UpsInfo{"ACME", "Line 1500", "V2.1", ""};
        facts.rating = protocol::UpsRating{230, 6.5, 24, 50};
        facts.driverName = "orvane-upsd";
        DriverState s;
        s.variables = composeVariables(facts);
        s.commands = instantCommandNames();
        s.dataFresh = true;
        return s;
    }
    void onServer(const std::function<void()>& job) { loop.run(job); }
    // upsc's answer once it shows `wanted` (upsd needs a moment to connect
    // and dump), or its last answer after ten seconds.
    std::string upscWhenItShows(const std::string& wanted)
    {
        std::string printed;
        // Up to 50 tries 200 ms apart, about ten seconds. The first try runs without sleeping.
        for (int i = 0; i < 50 && printed.find(wanted) == std::string::npos; ++i) {
            if (i > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            printed = runNutClient({"/usr/bin/upsc", target});
        }
        return printed;
    }

    PrivateNut nut;
    std::string target = nut.target("ups");
    orvane::test::ContextThread loop;
    asio::io_context& context = loop.context;
    std::shared_ptr<NutDriverServer> server;
    std::vector<std::string> commandsRun;
};

TEST_F(NutPeersTest, UpscReadsTheVariablesAndSeesThePowerFail)
{
    const std::string online = upscWhenItShows("ups.status: OL");
    // The expected lines fix the formatting: battery.voltage 27.4 prints as 27.40, and the nominal
    // rating of 24 prints as 24.0.
    for (const char* line : {"ups.status: OL\n", "input.voltage: 229.8\n", "output.voltage: 230.1\n",
                             "ups.load: 25\n", "battery.voltage: 27.40\n", "ups.mfr: ACME\n",
                             "ups.model: Line 1500\n", "battery.voltage.nominal: 24.0\n",
                             "driver.name: orvane-upsd\n"}) {
        EXPECT_NE(online.find(line), std::string::npos) << line << "in:\n" << online;
    }
    // Publishing on battery must reach upsc through upsd, with no reconnect.
    onServer([&] { server->publish(stateFor(true)); });
    const std::string onBattery = upscWhenItShows("ups.status: OB");
    EXPECT_NE(onBattery.find("ups.status: OB\n"), std::string::npos) << onBattery;
    EXPECT_NE(onBattery.find("input.voltage: 0.0\n"), std::string::npos) << onBattery;
}

TEST_F(NutPeersTest, UpscmdRunsACommandThroughUpsdAndWaitsForItsResult)
{
    upscWhenItShows("ups.status: OL");
    // -l lists the commands upsd learned from the driver's ADDCMD lines.
    const std::string listed = runNutClient({"/usr/bin/upscmd", "-l", target});
    EXPECT_NE(listed.find("test.battery.start.quick"), std::string::npos) << listed;

    // -w: upsd tracks the command and upscmd waits for the driver's result.
    auto upscmd = [&](const std::string& command) {
        return runNutClient({"/usr/bin/upscmd", "-u", "admin", "-p", "s3cret", "-w", target, command});
    };
    // With -w, upscmd reports SUCCESS only once the driver's tracked answer for a handled command
    // has come back.
    const std::string done = upscmd("test.battery.start.quick");
    EXPECT_NE(done.find("SUCCESS"), std::string::npos) << done;
    const std::string failed = upscmd("beeper.toggle");
    EXPECT_NE(failed.find("FAILED"), std::string::npos) << failed;
    const std::string refused = upscmd("load.off");  // not offered: upsd refuses it before the driver
    EXPECT_EQ(refused.find("SUCCESS"), std::string::npos) << refused;
    onServer([&] {
        // load.off never reached the driver, so only these two commands are recorded, in the order
        // they were sent.
        EXPECT_EQ(commandsRun, (std::vector<std::string>{"test.battery.start.quick", "beeper.toggle"}));
    });
}

}  // namespace
