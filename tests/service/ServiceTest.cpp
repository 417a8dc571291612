/*
 * Tests the service's parts one by one: command-line options and default folders, service.json
 * settings with their defaults and floors, UnattendedShutdown, DriverFace, the presence lock and
 * password file, and shareHistory's group permissions. UnattendedShutdown and DriverFace run on a
 * VirtualHarness, whose runFor advances virtual time and runs whatever falls due. Their callbacks
 * record harness.elapsed() in virtual seconds. That makes grace times, logout polling and
 * staleness checkable against exact second counts.
 */
#include "service/DriverFace.h"
#include "service/ServiceOptions.h"
#include "service/ServiceSettings.h"
#include "service/SharedHistory.h"
#include "service/UnattendedShutdown.h"

#include "controller/VirtualHarness.h"
#include "mail/FileSecretStore.h"
#include "platform/ServicePresence.h"
#include "store/DataLogger.h"
#include "support/TempDir.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

using namespace orvane;
using namespace orvane::service;
using controller::seconds;
using controller::testing::VirtualHarness;

namespace {

// expected lists every ServiceOptions member in declaration order. The fifth member is never
// compared.
TEST(ServiceOptions, CommandLines)
{
    struct Case {
        const char* name;
        std::vector<std::string_view> words;
        std::optional<std::string> error;  // none: parsed
        ServiceOptions expected{};
    };
    // A value may follow after "=" or as the next word, but an empty value is an error. A switch
    // given "=value" counts as an unknown option. --nut-server must read ups@host, with an
    // optional :port (here 3500), and it cannot be combined with --simulate.
    const std::vector<Case> cases = {
        {"nothing", {}, std::nullopt, {}},
        {"every option", {"--simulate", "--data-dir", "/d", "--nut-socket", "/run/nut/orvane-upsd-ups"},
         std::nullopt, {"/d", true, "/run/nut/orvane-upsd-ups", false, false, std::nullopt, std::nullopt}},
        {"values after an equals sign", {"--data-dir=/d", "--nut-socket=/s"}, std::nullopt,
         {"/d", false, "/s", false, false, std::nullopt, std::nullopt}},
        {"the control socket", {"--control-socket=/tmp/c.sock"}, std::nullopt,
         {std::nullopt, false, std::nullopt, false, false, std::nullopt, "/tmp/c.sock"}},
        {"version", {"--version"}, std::nullopt, {std::nullopt, false, std::nullopt, true, false, std::nullopt, std::nullopt}},
        {"a missing value", {"--data-dir"}, "--data-dir needs a value", {}},
        {"an empty value", {"--nut-socket="}, "--nut-socket needs a value", {}},
        {"a value for a switch", {"--simulate=yes"}, "unknown option: --simulate=yes", {}},
        {"an unknown option", {"--daemon"}, "unknown option: --daemon", {}},
        {"a NUT server's UPS", {"--nut-server", "office@nas.local:3500"}, std::nullopt,
         {std::nullopt, false, std::nullopt, false, false, nut::NutServerAddress{"office", "nas.local", 3500}, std::nullopt}},
        {"not a UPS's name", {"--nut-server=nas.local"}, "--nut-server: \"nas.local\" does not name a UPS as ups@host[:port]",
         {}},
        {"a NUT server and the simulator", {"--simulate", "--nut-server", "ups@localhost"},
         "--nut-server and --simulate cannot be used together", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parseServiceOptions(c.words);
        if (c.error) {
            ASSERT_FALSE(parsed.has_value());
            EXPECT_EQ(parsed.error(), *c.error);
            // In error cases no option values are compared.
            continue;
        }
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(parsed->dataDirectory, c.expected.dataDirectory);
        EXPECT_EQ(parsed->simulate, c.expected.simulate);
        EXPECT_EQ(parsed->nutSocket, c.expected.nutSocket);
        EXPECT_EQ(parsed->version, c.expected.version);
        EXPECT_EQ(parsed->nutServer, c.expected.nutServer);
        EXPECT_EQ(parsed->controlSocket, c.expected.controlSocket);
    }
}

TEST(ServiceOptions, DataFolders)
{
    // The second argument appends "-simulator" to the folder name.
    EXPECT_EQ(defaultDataDirectory(true, false), "/var/lib/OrvaneUpsMonitor");
    EXPECT_EQ(defaultDataDirectory(true, true), "/var/lib/OrvaneUpsMonitor-simulator");
    // The UPS name is the socket's file name after "orvane-upsd-". Any other file name gives
    // "ups".
    EXPECT_EQ(upsNameFromSocket("/run/nut/orvane-upsd-office"), "office");
    EXPECT_EQ(upsNameFromSocket("/run/nut/something-else"), "ups");
}

TEST(ServiceSettings, DefaultsAndWhatTheFileChanges)
{
    orvane::test::TempDir dir;
    // With no file at all, the defaults apply, including a 15-second forced-shutdown wait.
    EXPECT_EQ(ServiceSettings::load(dir / "service.json").forcedShutdownWait, std::chrono::seconds(15));
    orvane::test::writeText(dir / "service.json",
                            R"({"upsdPort": 3500, "upsName": "office", "forcedShutdownWaitSeconds": 4,
                                "staleAfterSeconds": 1})");
    const ServiceSettings read = ServiceSettings::load(dir / "service.json");
    EXPECT_EQ(read.upsdPort, 3500);
    EXPECT_EQ(read.upsName, "office");
    EXPECT_EQ(read.forcedShutdownWait, std::chrono::seconds(4));
    // staleAfterSeconds of 1 is raised to the floor of five.
    EXPECT_EQ(read.staleAfter, std::chrono::seconds(5));  // never below five seconds
    orvane::test::writeText(dir / "service.json", R"({"upsdPort": "3500"})");
    const ServiceSettings wrongType = ServiceSettings::load(dir / "service.json");
    // A port given as a string falls back to NUT's usual 3493, and the problem is recorded in
    // notes.
    EXPECT_EQ(wrongType.upsdPort, 3493);
    EXPECT_FALSE(wrongType.notes.empty());
}

// The unattended shutdown on virtual time: when the forced shutdown is
// raised and when this machine's shutdown is decided, against what upsd
// says of its logins.
TEST(UnattendedShutdown, GraceThenForcedShutdownThenTheFollowers)
{
    struct Case {
        const char* name;
        bool followed;
        // upsd's answers, one per second from the forced shutdown on; past
        // the end the last one repeats.
        std::vector<std::optional<int>> logins;
        // The virtual second at which the power returns; none means never.
        std::optional<double> withdrawnAt;
        std::optional<double> forcedAt;   // none: never raised
        std::optional<double> decidedAt;  // none: never decided
        bool lowered = false;
    };
    // triggered(10, …) gives a 10-second grace, so the forced shutdown is raised at 10. From then
    // on, logins are asked once a second: answers 2, 2, 1, 0 at seconds 10 to 13 decide at 13. A
    // follower that stays, or a upsd that never answers, is waited out for 15 seconds, deciding at
    // 25. A withdrawal at 12, after the raise, lowers the forced shutdown and decides nothing.
    const std::vector<Case> cases = {
        {"nobody follows the UPS", false, {2}, std::nullopt, 10, 10},
        {"the followers log out", true, {2, 2, 1, 0}, std::nullopt, 10, 13},
        {"a follower stays logged in", true, {1}, std::nullopt, 10, 25},
        {"upsd does not answer", true, {std::nullopt}, std::nullopt, 10, 25},
        {"power back during the grace", true, {0}, 4.0, std::nullopt, std::nullopt},
        {"power back while the followers leave", true, {1}, 12.0, 10, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualHarness harness;
        std::optional<double> forcedAt;
        std::optional<double> decidedAt;
        bool lowered = false;
        std::size_t asked = 0;
        UnattendedShutdown::Steps steps;
        steps.forcedShutdown = [&](bool raised) {
            if (raised) {
                forcedAt = harness.elapsed();
            } else {
                lowered = true;
            }
        };
        steps.followed = [&] { return c.followed; };
        steps.loggedIn = [&]() -> asio::awaitable<std::optional<int>> {
            // Hands out the next scripted answer. min keeps the index on the last answer once the
            // script is used up.
            co_return c.logins[std::min(asked++, c.logins.size() - 1)];
        };
        // Held by unique_ptr so it can be destroyed while the harness still runs, letting its
        // pending timers end.
        auto shutdown = std::make_unique<UnattendedShutdown>(harness.context.get_executor(), harness.clock,
                                                             seconds(15), std::move(steps));
        // Every decision in this test must be to proceed. A withdrawal shows up as no call at all.
        shutdown->triggered(10, [&](bool proceed) {
            EXPECT_TRUE(proceed);
            decidedAt = harness.elapsed();
        });
        if (c.withdrawnAt) {
            // Virtual time first runs up to the withdrawal second, then the remaining 60 seconds
            // run after it.
            harness.runFor(seconds(*c.withdrawnAt));
            shutdown->withdrawn();
        }
        harness.runFor(seconds(60));
        EXPECT_EQ(forcedAt, c.forcedAt);
        EXPECT_EQ(decidedAt, c.decidedAt);
        EXPECT_EQ(lowered, c.lowered);
        shutdown.reset();
        // One more second lets the work cancelled by the destruction finish before the harness
        // goes.
        harness.runFor(seconds(1));
    }
}

// A desktop user's decision on the warning the service shows every
// desktop: cancel ends it at once, proceed ends only the grace time (the
// followers still go first), and a desktop that goes away decides nothing.
TEST(UnattendedShutdown, ADesktopUsersDecision)
{
    struct Case {
        const char* name;
        std::optional<bool> proceed;  // none: the desktop went away undecided
        std::optional<double> forcedAt;
        std::optional<double> decidedAt;
        std::vector<bool> decisions;
        bool lowered = false;
    };
    // Cancel at 3 decides false at 3 and never raises. Proceed at 3 raises at 3, then logins
    // answer 1, 1, 0 at 3, 4 and 5, deciding at 5. With no decision, the grace ends at 10, and 1,
    // 1, 0 at 10 to 12 decide at 12.
    const std::vector<Case> cases = {
        {"cancel during the grace", false, std::nullopt, 3, {false}},
        {"proceed during the grace", true, 3, 5, {true}},
        {"the desktop went away", std::nullopt, 10, 12, {true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualHarness harness;
        std::optional<double> forcedAt;
        std::optional<double> decidedAt;
        std::vector<bool> decisions;
        bool lowered = false;
        std::size_t asked = 0;
        UnattendedShutdown::Steps steps;
        steps.forcedShutdown = [&](bool raised) {
            if (raised) {
                forcedAt = harness.elapsed();
            } else {
                lowered = true;
            }
        };
        steps.followed = [] { return true; };
        // The first two calls report one login and every later call reports none.
        steps.loggedIn = [&]() -> asio::awaitable<std::optional<int>> { co_return asked++ < 2 ? 1 : 0; };
        UnattendedShutdown shutdown(harness.context.get_executor(), harness.clock, seconds(15), std::move(steps));
        shutdown.triggered(10, [&](bool proceed) {
            decisions.push_back(proceed);
            decidedAt = harness.elapsed();
        });
        harness.runFor(seconds(3));
        if (c.proceed) {
            shutdown.decided(*c.proceed);
        }
        harness.runFor(seconds(30));
        // A second decision comes too late to change anything.
        shutdown.decided(!c.proceed.value_or(true));
        harness.runFor(seconds(30));
        EXPECT_EQ(forcedAt, c.forcedAt);
        EXPECT_EQ(decidedAt, c.decidedAt);
        EXPECT_EQ(decisions, c.decisions);
        EXPECT_EQ(lowered, c.lowered);
    }
}

// A connected UPS on the mains, since utilityFailImmediate is left unset, with identity and
// ratings filled in.
controller::MonitorSnapshot onlineSnapshot()
{
    controller::MonitorSnapshot snapshot;
    snapshot.connectionState = protocol::UpsConnectionState::connected;
    protocol::UpsStatus status;
    status.inputVoltage = 221.0;
    status.outputVoltage = 220.0;
    status.outputCurrentPercent = 31;
    status.batteryVoltage = 27.1;
    snapshot.status = status;
    snapshot.batteryPercent = 97;
    snapshot.identity.upsCompany = "ACME";
    snapshot.identity.upsModel = "LI-1500";
    snapshot.identity.upsVersionText = "V2.10";
    snapshot.identity.ratedVoltage = 220;
    snapshot.identity.ratedBatteryVoltage = 24;
    return snapshot;
}

TEST(DriverFace, SnapshotsBecomeVariablesAndGoStaleWithoutStatus)
{
    orvane::test::TempDir dir;
    VirtualHarness harness;
    // The driver socket lives in the temp folder. No command runner is given, and log lines are
    // ignored.
    auto server = nut::NutDriverServer::listen(harness.context.get_executor(), dir / "orvane-upsd-ups",
                                               nut::NutDriverServer::CommandRunner{}, [](const std::string&) {});
    ASSERT_TRUE(server.has_value());
    // 15 seconds is the time without a snapshot after which the data counts as stale.
    DriverFace face(*server, harness.clock, seconds(15), harness.context.get_executor());
    const nut::DriverState& state = (*server)->state();
    // Nothing counts as fresh before the first snapshot.
    EXPECT_FALSE(state.dataFresh);  // nothing known yet
    EXPECT_EQ(state.commands, nut::instantCommandNames());

    face.snapshotPublished(onlineSnapshot());
    EXPECT_TRUE(state.dataFresh);
    // The rated voltage of 220 is written with one decimal, while charge and load are written as
    // integers.
    for (const auto& [name, value] :
         std::vector<std::pair<std::string, std::string>>{{"ups.status", "OL"},
                                                          {"ups.mfr", "ACME"},
                                                          {"ups.model", "LI-1500"},
                                                          {"ups.firmware", "V2.10"},
                                                          {"battery.charge", "97"},
                                                          {"ups.load", "31"},
                                                          {"input.voltage.nominal", "220.0"},
                                                          {"driver.name", "orvane-upsd"}}) {
        ASSERT_TRUE(state.variables.contains(name)) << name;
        EXPECT_EQ(state.variables.at(name), value) << name;
    }
    // No estimate, no runtime: never a guess.
    EXPECT_FALSE(state.variables.contains("battery.runtime"));
    controller::MonitorSnapshot onBattery = onlineSnapshot();
    onBattery.status->utilityFailImmediate = true;
    // The first estimate value becomes battery.runtime in whole seconds with the fraction dropped,
    // so 660.5 becomes "660".
    onBattery.remainingRuntime = battery::RuntimeEstimate{660.5, 840.0, 1020.0, battery::RuntimeBasis::learned};
    face.snapshotPublished(onBattery);
    EXPECT_EQ(state.variables.at("ups.status"), "OB");
    EXPECT_EQ(state.variables.at("battery.runtime"), "660");
    face.snapshotPublished(onlineSnapshot());
    // A snapshot without an estimate removes the variable again instead of keeping the old value.
    EXPECT_FALSE(state.variables.contains("battery.runtime"));
    // On the mains, what the battery would hold now.
    controller::MonitorSnapshot onMains = onlineSnapshot();
    // On the mains, runtimeOnMains supplies battery.runtime instead.
    onMains.runtimeOnMains = battery::RuntimeEstimate{1500.0, 1800.0, 2100.0, battery::RuntimeBasis::learned};
    face.snapshotPublished(onMains);
    EXPECT_EQ(state.variables.at("battery.runtime"), "1500");
    face.snapshotPublished(onlineSnapshot());
    face.setForcedShutdown(true);
    // FSD is appended to the status word while the forced shutdown is raised.
    EXPECT_EQ(state.variables.at("ups.status"), "OL FSD");

    // Polls keep it fresh; fifteen seconds without one make it stale.
    harness.runFor(seconds(10));
    face.snapshotPublished(onlineSnapshot());
    // Virtual time is now 20 s, 10 s after the last snapshot, which is still under 15.
    harness.runFor(seconds(10));
    EXPECT_TRUE(state.dataFresh);
    // At 26 s it is 16 s since the last snapshot, past the 15-second limit.
    harness.runFor(seconds(6));
    EXPECT_FALSE(state.dataFresh);
    face.snapshotPublished(onlineSnapshot());
    EXPECT_TRUE(state.dataFresh);
    // A lost connection is stale at once.
    face.connectionChanged(protocol::UpsConnectionState::disconnected);
    // Losing the connection marks the data stale at once, without waiting out the 15 seconds.
    EXPECT_FALSE(state.dataFresh);
    (*server)->close();
    // One more second lets the close finish on the context.
    harness.runFor(seconds(1));
}

TEST(ServiceFiles, PresenceLockAndPasswordFile)
{
    orvane::test::TempDir dir;
    const auto lock = dir / "run" / "orvane-upsd.lock";
    EXPECT_FALSE(platform::ServicePresence::isAnnounced(lock));
    {
        auto held = platform::ServicePresence::announce(lock);
        ASSERT_TRUE(held.has_value()) << held.error().message();
        EXPECT_TRUE(platform::ServicePresence::isAnnounced(lock));
        // The lock is already held, so a second announce fails with
        // resource_unavailable_try_again.
        auto second = platform::ServicePresence::announce(lock);
        ASSERT_FALSE(second.has_value());
        EXPECT_EQ(second.error(), std::errc::resource_unavailable_try_again);
    }
    // The file stays; a lock nobody holds is no service.
    EXPECT_TRUE(std::filesystem::exists(lock));
    // Leaving the scope releases the lock. The file stays behind, but a lock file nobody holds
    // does not count as a running service.
    EXPECT_FALSE(platform::ServicePresence::isAnnounced(lock));

    mail::FileSecretStore secrets(dir / "smtp-password");
    // lookupPassword's value is an optional, which is empty while no file exists.
    EXPECT_EQ(secrets.lookupPassword().value(), std::nullopt);
    // Spaces and a newline must survive storing exactly.
    ASSERT_TRUE(secrets.storePassword("pa ss\nword").has_value());
    struct stat info {};
    ASSERT_EQ(::stat((dir / "smtp-password").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(secrets.lookupPassword().value(), "pa ss\nword");
    ::chmod((dir / "smtp-password").c_str(), 0644);
    // A file made readable to others is still read, and its mode is set back to 0600.
    EXPECT_EQ(secrets.lookupPassword().value(), "pa ss\nword");
    ASSERT_EQ(::stat((dir / "smtp-password").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);  // made owner-only again
    ASSERT_TRUE(secrets.clearPassword().has_value());
    EXPECT_EQ(secrets.lookupPassword().value(), std::nullopt);
}

}  // namespace

// The watch group reads the history, and nothing else of the data folder;
// SQLite's log and index, made later by the service's writes, are readable
// by the group too.
TEST(ServiceFiles, TheHistoryIsSharedWithTheWatchGroup)
{
    const mode_t oldMask = ::umask(0077);  // the unit's
    // Root may give a file to any group; another user to its own.
    const gid_t group = ::geteuid() == 0 ? 4242 : ::getgid();
    orvane::test::TempDir dir;
    const auto data = dir.path() / "data";
    std::filesystem::create_directories(data);
    ::chmod(data.c_str(), 0700);
    std::ofstream(data / "settings.json") << "{}";
    ::chmod((data / "settings.json").c_str(), 0600);

    // Returns the file's stat result and records a test failure if the stat call fails.
    const auto statOf = [](const std::filesystem::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st;
    };
    // Checks the permission bits, including the special bits, and the owning group.
    const auto expectShared = [&](const std::filesystem::path& p, mode_t mode) {
        const struct stat st = statOf(p);
        EXPECT_EQ(st.st_mode & 07777, mode) << p;
        EXPECT_EQ(st.st_gid, group) << p;
    };

    // shareHistory returns false when it succeeds. The history file exists after the call even
    // though the test made none.
    ASSERT_FALSE(service::shareHistory(data, group));
    const auto db = data / service::historyFileName;
    expectShared(data, 0750);
    expectShared(db, 0640);
    // Files other than the history keep their owner-only mode of 0600.
    EXPECT_EQ(statOf(data / "settings.json").st_mode & 07777, 0600u) << "the settings stay the owner's";
    {
        auto logger = store::DataLogger::open(db);
        ASSERT_TRUE(logger);
        ASSERT_TRUE((*logger)->logEvent(store::EventCategory::statusChange, "市電中斷", store::TimePoint{}));
        // Made by SQLite after the file was shared: they follow its mode.
        expectShared(db.string() + "-wal", 0640);
        expectShared(db.string() + "-shm", 0640);
    }

    // A history that was the owner's alone, its log and index open: all
    // three are given to the group, and its rows stay.
    orvane::test::TempDir other;
    const auto ownDb = other.path() / service::historyFileName;
    // This history is created under umask 0077, so its shared-memory file starts at 0600.
    auto logger = store::DataLogger::open(ownDb);
    ASSERT_TRUE(logger);
    ASSERT_TRUE((*logger)->logEvent(store::EventCategory::statusChange, "市電中斷", store::TimePoint{}));
    ASSERT_EQ(statOf(ownDb.string() + "-shm").st_mode & 07777, 0600u);
    // Sharing an open history afterwards gives all three files mode 0640 and the group.
    ASSERT_FALSE(service::shareHistory(other.path(), group));
    for (const char* suffix : {"", "-wal", "-shm"}) {
        expectShared(ownDb.string() + suffix, 0640);
    }
    // The row written before sharing is still there, found in the first hour after TimePoint{}.
    EXPECT_EQ((*logger)->queryEvents(store::TimePoint{}, store::TimePoint{} + std::chrono::hours(1), 5)->size(), 1u);

    // A missing folder makes shareHistory return true.
    EXPECT_TRUE(service::shareHistory(dir.path() / "absent", group)) << "a folder that is not there";
    ::umask(oldMask);
}
