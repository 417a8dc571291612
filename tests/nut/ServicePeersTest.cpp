// The service itself (`--simulate`) behind Debian's real NUT programs on
// loopback: NUT's upsd publishes the service's driver socket, upsc and
// upscmd reach the simulated UPS through it, and NUT's upsmon, as a
// secondary, follows it down when the service's automatic shutdown raises
// the forced shutdown.
#include "sim/MegatecUps.h"
#include "sim/VirtualClock.h"
#include "nut/PrivateNut.h"
#include "store/DataLogger.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <optional>
#include <thread>

#include <sys/stat.h>

using namespace orvane;
using orvane::testing::ChildProcess;
using orvane::test::PrivateNut;

const auto run = orvane::test::runNutClient;

namespace {

const char* const upsmonProgram = "/lib/nut/upsmon";

void writeFile(const std::filesystem::path& path, const std::string& text, std::filesystem::perms mode)
{
    std::ofstream(path) << text;
    std::filesystem::permissions(path, mode);
}

void writePrivateFile(const std::filesystem::path& path, const std::string& text)
{
    writeFile(path, text, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

std::string fixed(double value, int decimals)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

class ServicePeersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!PrivateNut::installed() || ::access(upsmonProgram, X_OK) != 0) {
            GTEST_SKIP() << "NUT's upsd and upsmon are not installed (Debian packages nut-server, nut-client)";
        }
        std::filesystem::create_directories(data);
        std::filesystem::permissions(data, std::filesystem::perms::owner_all);
        nut.write("ups.conf", "[ups]\n  driver = orvane-upsd\n  port = auto\n");
        nut.write("upsd.users", "[admin]\n  password = s3cret\n  instcmds = ALL\n"
                                          "[follower]\n  password = f0llow\n  upsmon secondary\n");
        // Short delays: six seconds on battery trigger the shutdown, two of
        // grace, and at most eight for the followers.
        writePrivateFile(data / "settings.json",
                     "{\"ShutdownDelayMinutes\": 0.1, \"ShutdownGraceSeconds\": 2}\n");
        writePrivateFile(data / "service.json", "{\"upsdPort\": " + std::to_string(nut.port) +
                                                ", \"forcedShutdownWaitSeconds\": 8}\n");
        service.emplace(std::vector<std::string>{ORVANE_UPSD_PATH, "--simulate", "--data-dir", data.string(),
                                                 "--nut-socket", (nut.state / "orvane-upsd-ups").string()});
        waitFor([&] { return std::filesystem::exists(nut.state / "orvane-upsd-ups"); });
        nut.startUpsd();
    }

    static bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    }

    // upsc's answer once it shows `wanted`, or its last answer after the
    // limit.
    std::string upscWhenItShows(const std::string& wanted, std::chrono::seconds limit = std::chrono::seconds(20))
    {
        std::string printed;
        waitFor(
            [&] {
                printed = run({"/usr/bin/upsc", target});
                return printed.find(wanted) != std::string::npos;
            },
            limit);
        return printed;
    }

    // The service's next line on standard output that starts with `prefix`.
    std::optional<std::string> serviceSays(const std::string& prefix, std::chrono::seconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            auto line = service->readLine(std::chrono::milliseconds(500));
            if (line && line->starts_with(prefix)) {
                return line;
            }
        }
        return std::nullopt;
    }

    void pullOrRestoreMains(const char* expected)
    {
        ::kill(service->pid(), SIGUSR1);
        EXPECT_EQ(serviceSays("utility:", std::chrono::seconds(5)), std::string("utility: ") + expected);
    }

    PrivateNut nut;
    std::filesystem::path data = nut.dir / "data";
    std::string target = nut.target("ups");
    // Declared after nut, so it stops before upsd.
    std::optional<ChildProcess> service;
};

TEST_F(ServicePeersTest, UpscSeesTheSimulatorAndUpscmdReachesIt)
{
    // What the simulator reports from the start, in NUT's formatting.
    sim::VirtualClock clock;
    sim::MegatecUps reference(clock);
    const sim::SimState fresh = reference.state();
    const std::string online = upscWhenItShows("ups.firmware:");
    const sim::SimIdentity identity;
    const sim::SimRating rating;
    for (const std::string& line : std::vector<std::string>{"ups.status: OL\n", "ups.mfr: " + identity.company + "\n", "ups.model: " + identity.model + "\n",
          "ups.firmware: " + identity.version + "\n", "ups.load: " + std::to_string(fresh.loadPercent) + "\n",
          "input.voltage: " + fixed(fresh.inputVoltage, 1) + "\n",
          "output.voltage: " + fixed(fresh.outputVoltage, 1) + "\n",
          "input.frequency: " + fixed(fresh.inputFrequency, 1) + "\n",
          "input.voltage.nominal: " + fixed(rating.voltage, 1) + "\n",
          "battery.voltage.nominal: " + fixed(rating.batteryVoltage, 1) + "\n", "battery.charge: 100\n",
          std::string("ups.beeper.status: ") + (fresh.beeperOn ? "enabled" : "disabled") + "\n",
          std::string("driver.name: orvane-upsd\n")}) {
        EXPECT_NE(online.find(line), std::string::npos) << line << "in:\n" << online;
    }

    const std::string done =
        run({"/usr/bin/upscmd", "-u", "admin", "-p", "s3cret", "-w", target, "test.battery.start.quick"});
    EXPECT_NE(done.find("SUCCESS"), std::string::npos) << done;
    // The simulator runs the test: the next polls show it as calibration.
    const std::string testing = upscWhenItShows("CAL", std::chrono::seconds(10));
    EXPECT_NE(testing.find("ups.status: OL CAL\n"), std::string::npos) << testing;

    const std::string invalid =
        run({"/usr/bin/upscmd", "-u", "admin", "-p", "s3cret", "-w", target, "test.battery.start", "0"});
    EXPECT_EQ(invalid.find("SUCCESS"), std::string::npos) << invalid;

    pullOrRestoreMains("off");
    const std::string onBattery = upscWhenItShows("ups.status: OB");
    EXPECT_NE(onBattery.find("ups.status: OB"), std::string::npos) << onBattery;
}

TEST_F(ServicePeersTest, AFollowerShutsDownOnTheForcedShutdownBeforeTheService)
{
    const std::filesystem::path shutdownMark = nut.dir / "follower-shut-down";
    const std::filesystem::path script = nut.dir / "shutdown.sh";
    writeFile(script, "#!/bin/sh\ndate +%s.%N > '" + shutdownMark.string() + "'\n", std::filesystem::perms::owner_all);
    nut.write("upsmon.conf", "MONITOR " + target + " 1 follower f0llow secondary\n"
                                           "MINSUPPLIES 1\n"
                                           "SHUTDOWNCMD \"" + script.string() + "\"\n"
                                           "POLLFREQ 1\nPOLLFREQALERT 1\nHOSTSYNC 5\nDEADTIME 15\nFINALDELAY 0\n"
                                           "POWERDOWNFLAG " + (nut.state / "killpower").string() + "\n");
    upscWhenItShows("ups.status: OL");
    ChildProcess upsmon({upsmonProgram, "-F", "-p"}, nut.environment());
    // Time to log in to upsd and read the status once.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(upsmon.running());

    // A short outage: the secondary only notes it.
    pullOrRestoreMains("off");
    upscWhenItShows("ups.status: OB");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    pullOrRestoreMains("on");
    upscWhenItShows("ups.status: OL");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_FALSE(std::filesystem::exists(shutdownMark));
    EXPECT_TRUE(upsmon.running());

    // A long one: the service's shutdown raises FSD, the follower goes
    // first, and the service then records its own shutdown.
    pullOrRestoreMains("off");
    const std::string forced = upscWhenItShows("FSD", std::chrono::seconds(30));
    EXPECT_NE(forced.find("ups.status: OB FSD\n"), std::string::npos) << forced;
    const auto power = serviceSays("power:", std::chrono::seconds(30));
    ASSERT_TRUE(power.has_value());
    EXPECT_NE(power->find("未實際執行關機"), std::string::npos) << *power;
    ASSERT_TRUE(std::filesystem::exists(shutdownMark));
    const auto poweredAt = std::chrono::system_clock::now();
    double followerAt = 0;
    std::ifstream(shutdownMark) >> followerAt;
    EXPECT_LT(followerAt, std::chrono::duration<double>(poweredAt.time_since_epoch()).count());
}

// After its shutdown went ahead the service lives on (the demo, as after a
// hibernation or a refused request): the forced shutdown is lowered once
// the power is back and stable, so that a follower that starts again is not
// sent straight back down, and the history tells the whole story.
TEST_F(ServicePeersTest, TheForcedShutdownIsLoweredWhenThePowerIsBack)
{
    upscWhenItShows("ups.status: OL");
    pullOrRestoreMains("off");
    const std::string forced = upscWhenItShows("FSD", std::chrono::seconds(30));
    ASSERT_NE(forced.find("FSD"), std::string::npos) << forced;
    ASSERT_TRUE(serviceSays("power:", std::chrono::seconds(30)).has_value());
    pullOrRestoreMains("on");
    // Three polls on the mains in a row, a few seconds.
    std::string printed;
    ASSERT_TRUE(waitFor([&] {
        printed = run({"/usr/bin/upsc", target, "ups.status"});
        return printed.ends_with("\nOL\n") || printed == "OL\n";
    })) << printed;

    auto history = store::DataLogger::openReadOnly(data / "upsdata.db");
    ASSERT_TRUE(history) << history.error().description();
    std::vector<std::string> shutdownEvents;
    const auto now = std::chrono::system_clock::now();
    auto rows = (*history)->queryEvents(now - std::chrono::hours(1), now + std::chrono::minutes(1), 100);
    ASSERT_TRUE(rows);
    for (auto it = rows->rbegin(); it != rows->rend(); ++it) {
        if (it->category == store::EventCategory::autoShutdown && it->message.find("FSD") != std::string::npos) {
            shutdownEvents.push_back(it->message);
        }
    }
    EXPECT_EQ(shutdownEvents, (std::vector<std::string>{"已通知跟隨此 UPS 的電腦關機(FSD)",
                                                        "市電已恢復,已撤回對跟隨此 UPS 的電腦的關機通知(FSD)"}));
}

}  // namespace
