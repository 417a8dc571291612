/*
 * Tests UpsPollController on virtual time through `Rig`, which pairs a scripted fake UPS with a
 * fake discovery. The fake discovery records when and with what each search was asked, and each
 * fake transport it hands out records the commands sent with their times and counts its connects
 * and disconnects. Controller callbacks are recorded as texts stamped with elapsed seconds, so
 * tests read `matching`/`texts` by prefix and compare times. The cases cover search cadence,
 * deference to a service holding the device, the connect sequence and poll spacing, failure
 * escalation, rating and identity parsing, and what is written to the settings, schedules and
 * secret store.
 */
#include "ControllerRig.h"
#include "support/FakeSecretStore.h"
#include "support/TempDir.h"
#include "VirtualHarness.h"
#include "controller/UpsPollController.h"
#include "protocol/BatteryEstimate.h"
#include "transport/IndexedStringUsbError.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace orvane;
using namespace orvane::controller;
using namespace orvane::controller::testing;
using protocol::UpsConnectionState;
namespace fs = std::filesystem;


TEST(UpsPollControllerTest, FreshStartWithNothingAttachedSearchesSilentlyEveryThreeSeconds)
{
    Rig rig;
    // With no UPS attached, each search takes the fake discovery's 1 s and fails, and the next
    // starts 3 s later: 3, 7, 11. The one due at 15 falls outside the 12.5 s run.
    rig.detach();
    rig.runFor(12.5);
    EXPECT_EQ(rig.discovery.searchTimes, (std::vector<double>{3, 7, 11}));
    EXPECT_TRUE(rig.matching("message").empty());
    // Each failed search reports a connecting state and then a disconnected one, and no message.
    EXPECT_EQ(rig.texts("state"), (std::vector<std::string>{"state connecting 連線中...", "state disconnected 未連線",
                                                            "state connecting 連線中...", "state disconnected 未連線",
                                                            "state connecting 連線中...", "state disconnected 未連線"}));
    EXPECT_EQ(rig.controller->snapshot().connectionState, UpsConnectionState::disconnected);
    // Construction opened the history and wrote no settings or schedules.
    EXPECT_NE(rig.controller->dataLogger(), nullptr);
    EXPECT_TRUE(fs::exists(rig.dir.path() / "upsdata.db"));
    EXPECT_FALSE(fs::exists(rig.dir.path() / "settings.json"));
    EXPECT_FALSE(fs::exists(rig.dir.path() / "schedules.json"));
}

TEST(UpsPollControllerTest, AUpsOwnedByTheServiceIsLeftAloneUntilTheServiceStops)
{
    // Not started yet, so the service check is in place before the controller first looks.
    Rig rig(false);
    bool serviceRuns = true;
    rig.deviceTakenElsewhere = [&] { return serviceRuns; };
    rig.start();
    rig.attach(UpsScript{});
    rig.runFor(14);
    // While the service holds the device no transport is opened at all, and the state is reported
    // only once in 14 s.
    EXPECT_TRUE(rig.transports.empty());
    EXPECT_EQ(rig.texts("state"), (std::vector<std::string>{"state disconnected UPS 由監控服務監控中"}));

    serviceRuns = false;
    // Once the check turns false, the next search finds and connects the UPS within 8 s.
    rig.runFor(8);
    ASSERT_EQ(rig.transports.size(), 1u);
    EXPECT_EQ(rig.controller->snapshot().connectionState, UpsConnectionState::connected);
}

// The service only ever holds a USB UPS: with a NUT server chosen the
// controller looks for it whatever the service does.
TEST(UpsPollControllerTest, AUpsOnANutServerIsNeverLeftToTheService)
{
    Rig rig(false);
    // The check answers true throughout; only the NUT source in the settings file lets the
    // connection happen.
    rig.deviceTakenElsewhere = [] { return true; };
    store::AppSettings onDisk;
    onDisk.upsSource = std::string(store::AppSettings::upsSourceNut);
    onDisk.nutHost = "127.0.0.1";
    onDisk.nutUpsName = "ups";
    ASSERT_TRUE(onDisk.save(rig.dir.path() / "settings.json"));
    rig.start();
    rig.attach(UpsScript{});
    rig.runFor(14);
    ASSERT_EQ(rig.transports.size(), 1u);
    EXPECT_EQ(rig.controller->snapshot().connectionState, UpsConnectionState::connected);
}

TEST(UpsPollControllerTest, NormalConnectionReportsInOrderAsksRatingThenIdentityAndPollsEveryTwoSecondsPlusPollTime)
{
    Rig rig;
    rig.attach(UpsScript{});
    rig.runFor(14);

    ASSERT_EQ(rig.transports.size(), 1u);
    const auto& t = *rig.transports[0];
    // Search 3 s after construction, 1 s long; probe at 4.0; F and I 500 ms
    // apart after the previous command; poll loop every 2 s + 0.1 s.
    std::vector<std::string> commands;
    std::vector<double> times;
    for (const auto& s : t.sent) {
        commands.push_back(s.command);
        times.push_back(s.at);
    }
    EXPECT_EQ(commands, (std::vector<std::string>{"Q1\r", "F\r", "I\r", "Q1\r", "Q1\r", "Q1\r", "Q1\r"}));
    const std::vector<double> expected = {4.0, 4.6, 5.2, 7.3, 9.4, 11.5, 13.6};
    ASSERT_EQ(times.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(times[i], expected[i], 1e-6) << i;
    }

    const auto states = rig.texts("state");
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(states[0], "state connecting 連線中...");
    EXPECT_EQ(states[1], std::string("state connecting ") + hidLabel + "(讀取中...)");
    EXPECT_EQ(states[2], std::string("state connected ") + hidLabel);
    EXPECT_EQ(rig.controller->snapshot().connectionLabel, hidLabel);

    // One clearing message when connected, then one after every success.
    EXPECT_EQ(rig.matching("status").size(), 5u);
    // Six messages are one for the connect plus one for each of the five statuses, the probe's
    // included.
    EXPECT_EQ(rig.matching("message").size(), 6u);
    for (const auto& m : rig.matching("message")) {
        EXPECT_EQ(m.what, "message ");
    }
    EXPECT_EQ(rig.matching("rating").size(), 1u);
    EXPECT_EQ(rig.controller->snapshot().identity.ratedBatteryVoltage, 24.0);
    EXPECT_EQ(rig.controller->snapshot().identity.ratedBatteryVoltageMultiplier, 2.0);
    EXPECT_EQ(rig.controller->snapshot().identity.upsModel, "LI-1500");
    EXPECT_EQ(rig.controller->snapshot().identity.upsVersionText, "V2.10");
    EXPECT_FALSE(rig.controller->snapshot().outputOff);
    EXPECT_EQ(rig.controller->snapshot().beeperOn, true);

    // The poll gives the transport the rest of its 6 s retry window.
    EXPECT_NEAR(*t.sent[0].giveUpAfter, 6.0, 1e-6);

    const auto saved = store::AppSettings::load(rig.dir.path() / "settings.json");
    EXPECT_EQ(saved.lastConnectedKind, "hid");
    EXPECT_EQ(saved.lastConnectedVendorId, 0x0665);
    EXPECT_EQ(saved.lastConnectedProductId, 0x5161);
    // The controller's own copy equals the file once the device has been remembered.
    EXPECT_EQ(rig.controller->settings(), saved);
}

TEST(UpsPollControllerTest, StringDescriptorConnectionLeavesTheRememberedDeviceAlone)
{
    Rig rig;
    // Not HID: the string-descriptor path.
    rig.attach(UpsScript{}, /*isHid=*/false);
    ASSERT_TRUE(rig.runUntilState(UpsConnectionState::connected, 10));
    // Nothing remembered means no settings file is written at all.
    EXPECT_FALSE(fs::exists(rig.dir.path() / "settings.json"));
    EXPECT_EQ(rig.controller->settings().lastConnectedKind, std::nullopt);
}

TEST(UpsPollControllerTest, SearchHandsTheRememberedDeviceToDiscovery)
{
    Rig rig(/*autoStart=*/false);
    store::AppSettings remembered;
    remembered.lastConnectedKind = "hid";
    remembered.lastConnectedVendorId = 0x1234;
    remembered.lastConnectedProductId = 0x5678;
    // Saved before start so the controller loads it when it is constructed.
    ASSERT_TRUE(remembered.save(rig.dir.path() / "settings.json"));
    rig.start();
    rig.detach();
    // 4.5 s covers only the first search, due at 3 s.
    rig.runFor(4.5);
    ASSERT_EQ(rig.discovery.searchArguments.size(), 1u);
    EXPECT_EQ(rig.discovery.searchArguments[0].kind, "hid");
    EXPECT_EQ(rig.discovery.searchArguments[0].vendorId, 0x1234);
    EXPECT_EQ(rig.discovery.searchArguments[0].productId, 0x5678);
}

TEST(UpsPollControllerTest, UserConnectFailureMessages)
{
    struct Case {
        transport::TransportError error;
        const char* message;
    };
    for (const Case& c : {
             // Device-not-found maps to the cable message; a case with a null message expects the
             // generic failure prefix followed by the error's own description.
             Case{transport::CypressUsbHidError::deviceNotFound(0x0665, 0x5161),
                  "連線失敗(請確認 UPS 的 USB 排線已正確插好)"},
             Case{transport::IndexedStringUsbError::libraryUnavailable(), nullptr},
         }) {
        Rig rig;
        rig.discovery.search = [&] { return std::unexpected(c.error); };
        // The user's connect searches at once, and only this search's failure is shown on the
        // message line.
        rig.toggle(true);
        rig.runFor(1.5);
        const std::string expected = c.message ? c.message : "連線失敗: " + c.error.description();
        SCOPED_TRACE(expected);
        EXPECT_EQ(rig.texts("message"), (std::vector<std::string>{"message " + expected}));
        EXPECT_EQ(rig.controller->snapshot().connectionState, UpsConnectionState::disconnected);
    }
}

TEST(UpsPollControllerTest, UserDisconnectStopsAutomaticReconnectionUntilTheUserConnects)
{
    Rig rig;
    rig.attach(UpsScript{});
    ASSERT_TRUE(rig.runUntilState(UpsConnectionState::connected, 10));
    rig.runFor(3);
    // The toggle acts on the current state: on a live connection it disconnects.
    rig.toggle(true);  // on a live connection: the user's disconnect
    rig.runFor(0.01);
    EXPECT_EQ(rig.controller->snapshot().connectionState, UpsConnectionState::disconnected);
    EXPECT_EQ(rig.transports[0]->disconnects, 1);
    // The identity and rating read on connecting are cleared with the disconnect.
    EXPECT_EQ(rig.controller->snapshot().identity.upsModel, "");
    EXPECT_EQ(rig.controller->snapshot().identity.ratedVoltage, std::nullopt);
    const size_t pollsBefore = rig.transports[0]->sent.size();

    rig.runFor(60);
    // Sixty seconds later there has been no search beyond the first and no further command, so
    // automatic reconnection is off.
    EXPECT_EQ(rig.discovery.searchTimes.size(), 1u);
    EXPECT_EQ(rig.transports[0]->sent.size(), pollsBefore);

    const double userConnectAt = rig.harness.elapsed();
    rig.toggle(true);
    ASSERT_TRUE(rig.runUntilState(UpsConnectionState::connected, 5));
    ASSERT_EQ(rig.discovery.searchTimes.size(), 2u);
    // The user's connect searches at the moment of the toggle, not after the 3 s wait.
    EXPECT_NEAR(rig.discovery.searchTimes[1], userConnectAt, 1e-6);
}

// Replies that never parse: the probe keeps trying for 30 s, rating and
// identity are still asked, the poll loop starts, the transport is reset
// after 6 s and then every 3 s, and only after the 60 s grace do failures
// count; the 15th counted one disconnects.
TEST(UpsPollControllerTest, UnparsableRepliesEscalateToDisconnectAfterGrace)
{
    Rig rig;
    UpsScript ups;
    ups.status = [] { return ScriptedReply{"NAK", 0.1}; };
    rig.attach(ups);
    // Runs until the first read-failure message, or for at most 200 s.
    rig.harness.runUntil([&] { return !rig.matching("message 讀").empty(); }, seconds(200));

    ASSERT_EQ(rig.transports.size(), 1u);
    const auto& t = *rig.transports[0];
    // Search at 3 s, 1 s long.
    const double connectedAt = 4.0;

    const auto ratingAt = rig.commandTimes(t, "F\r");
    const auto identityAt = rig.commandTimes(t, "I\r");
    ASSERT_EQ(ratingAt.size(), 1u);
    ASSERT_EQ(identityAt.size(), 1u);
    // The probe's 30 s window has to run out before F is sent; it is sent within the following
    // second.
    EXPECT_GE(ratingAt[0], connectedAt + 30);
    EXPECT_LT(ratingAt[0], connectedAt + 31);
    EXPECT_GT(identityAt[0], ratingAt[0]);

    // Never connected: every state report while the connection lived was
    // "connecting".
    EXPECT_TRUE(rig.matching("state connected").empty());
    EXPECT_TRUE(rig.matching("status").empty());

    // Resets: the first 6 s after the first failed poll, then every 3 s
    // (plus the cadence of the polls that notice).
    ASSERT_GE(t.connects, 10);
    const auto messages = rig.texts("message");
    EXPECT_EQ(messages, (std::vector<std::string>{"message ", "message 讀取失敗(請重新連線)"}));

    const double disconnectedAt = rig.matching("message 讀")[0].at;
    int counted = 0;
    for (double at : rig.commandTimes(t, "Q1\r")) {
        // A poll counts when its 0.1 s reply ends at or after the grace ends (4 + 60 = 64 s) and
        // it was sent no later than the disconnect.
        if (at + 0.1 >= connectedAt + 60 && at <= disconnectedAt) {
            ++counted;
        }
    }
    EXPECT_EQ(counted, 15);
    EXPECT_EQ(rig.controller->snapshot().connectionState, UpsConnectionState::disconnected);

    // Automatic reconnection follows within 3 s plus the search.
    rig.runFor(4.1);
    ASSERT_EQ(rig.discovery.searchTimes.size(), 2u);
    // The reconnect search is within 3 s of the disconnect.
    EXPECT_LE(rig.discovery.searchTimes[1] - disconnectedAt, 3.0);
}

// The probe's 30 s, the 60 s grace and the failure runs are intervals: a
// wall clock set an hour forward or back 10 s into the connection moves
// none of them.
TEST(UpsPollControllerTest, ConnectionTimingsIgnoreWallClockJumps)
{
    struct Outcome {
        double ratingAt;
        double disconnectedAt;
        int resets;
    };
    // Each run jumps the wall clock 10 s into the connection. It returns nothing if no rating was
    // sent or no disconnect came within 400 s.
    auto run = [](Duration jump) -> std::optional<Outcome> {
        Rig rig;
        UpsScript ups;
        ups.status = [] { return ScriptedReply{"NAK", 0.1}; };
        rig.attach(ups);
        rig.runFor(10);
        // Only the wall clock moves; the elapsed virtual time that the recorded `at` values use
        // does not.
        rig.harness.clock.setWallClockBy(jump);
        rig.harness.runUntil([&] { return !rig.matching("message 讀").empty(); }, seconds(400));
        const auto ratingAt = rig.commandTimes(*rig.transports.at(0), "F\r");
        if (ratingAt.empty() || rig.matching("message 讀").empty()) {
            return std::nullopt;
        }
        return Outcome{ratingAt[0], rig.matching("message 讀")[0].at, rig.transports[0]->connects};
    };
    const auto steady = run(Duration::zero());
    ASSERT_TRUE(steady.has_value());
    for (const auto& [name, jump] : {std::pair{"an hour forward", Duration(std::chrono::hours(1))},
                                     std::pair{"an hour back", Duration(-std::chrono::hours(1))}}) {
        SCOPED_TRACE(name);
        const auto jumped = run(jump);
        ASSERT_TRUE(jumped.has_value());
        // The same rating time, disconnect time and reset count with or without the jump.
        EXPECT_NEAR(jumped->ratingAt, steady->ratingAt, 1e-6);
        EXPECT_NEAR(jumped->disconnectedAt, steady->disconnectedAt, 1e-6);
        EXPECT_EQ(jumped->resets, steady->resets);
    }
}

// History rows carry the wall clock, but their 2 s spacing is an interval.
TEST(UpsPollControllerTest, MetricRowsKeepComingAfterTheWallClockIsSetBack)
{
    Rig rig;
    ASSERT_TRUE(rig.connect(UpsScript{}));
    rig.runFor(20);
    const TimePoint before = rig.harness.clock.now();
    rig.harness.clock.setWallClockBy(-std::chrono::hours(1));
    rig.runFor(60);
    // Only the rows stamped after the set-back.
    auto rows = rig.controller->dataLogger()->queryMetrics(before - std::chrono::hours(2), before - std::chrono::minutes(30));
    ASSERT_TRUE(rows.has_value());
    // One poll every 2.1 s, each at least 2 s after the last row.
    EXPECT_GE(rows->size(), 28u);
    // Worked: 60 s at one row per 2.1 s is about 28.6, so 28 to 30 allows for where the window's
    // edges fall.
    EXPECT_LE(rows->size(), 30u);
}

TEST(UpsPollControllerTest, TransportResetsComeSixThenThreeSecondsApart)
{
    Rig rig;
    UpsScript ups;
    ups.status = [] { return ScriptedReply{"NAK", 0.1}; };
    rig.attach(ups);
    // Record when the transport is reopened.
    std::vector<double> reopenedAt;
    rig.runFor(4.05);  // connected at 4.0, probe under way
    ASSERT_EQ(rig.transports.size(), 1u);
    auto& t = *rig.transports[0];
    // Starts from the present count so that only reopens after 4.05 s are recorded.
    int seen = t.connects;
    // Samples every 0.05 s up to 24 s of elapsed time, with an iteration cap of 400.
    for (int i = 0; i < 400 && rig.harness.elapsed() < 24; ++i) {
        rig.runFor(0.05);
        if (t.connects != seen) {
            seen = t.connects;
            reopenedAt.push_back(rig.harness.elapsed());
        }
    }
    ASSERT_GE(reopenedAt.size(), 4u);
    // The streak starts with the first poll at 4.0; the poll that notices
    // 6 s have passed closes, waits 0.3 s and reopens.
    EXPECT_GE(reopenedAt[0], 4.0 + 6.0 + 0.3);
    EXPECT_LT(reopenedAt[0], 4.0 + 6.0 + 0.3 + 0.7);
    for (size_t i = 1; i < reopenedAt.size(); ++i) {
        // Each later reopen is at least 3 s after the one before, and within the same 0.3 s plus
        // 0.7 s slack as the first.
        EXPECT_GE(reopenedAt[i] - reopenedAt[i - 1], 3.0);
        EXPECT_LT(reopenedAt[i] - reopenedAt[i - 1], 3.0 + 0.3 + 0.7);
    }
}

TEST(UpsPollControllerTest, UnpluggingAfterGraceDisconnectsOnTheNextFailedPollThenSearchesAgain)
{
    Rig rig;
    rig.attach(UpsScript{});
    rig.runFor(70);
    ASSERT_EQ(rig.controller->snapshot().connectionState, UpsConnectionState::connected);
    rig.transports[0]->setResponder(
        [](std::string_view) { return ScriptedReply{std::unexpected(transport::TransportError(transport::CypressUsbHidError::writeFailed(-19))), 0.01}; });
    // Discovery no longer reports the device, and no UPS is attached.
    rig.discovery.present = false;
    rig.detach();
    const double unpluggedAt = rig.harness.elapsed();
    rig.runFor(2.2);
    // One failed poll after the grace is enough: within 2.2 s the cable message is shown and the
    // transport is disconnected once.
    EXPECT_EQ(rig.texts("message 連"), (std::vector<std::string>{"message 連線失敗(請確認 UPS 的 USB 排線已正確插好)"}));
    EXPECT_EQ(rig.controller->snapshot().connectionState, UpsConnectionState::disconnected);
    EXPECT_EQ(rig.transports[0]->disconnects, 1);
    const size_t searches = rig.discovery.searchTimes.size();
    rig.runFor(8);
    // Two searches in the next 8 s: a search cadence of 1 s plus 3 s, with the first coming after
    // the unplug.
    EXPECT_EQ(rig.discovery.searchTimes.size(), searches + 2);
    EXPECT_GT(rig.discovery.searchTimes[searches], unpluggedAt);
}

TEST(UpsPollControllerTest, DeviceGoneByItsOwnErrorTextAlsoDisconnects)
{
    Rig rig;
    rig.attach(UpsScript{}, /*isHid=*/false);
    rig.runFor(70);
    // Discovery is left alone here; the transport's device-disconnected error on its own has to
    // lead to the cable message.
    rig.transports[0]->setResponder([](std::string_view) {
        return ScriptedReply{std::unexpected(transport::TransportError(transport::IndexedStringUsbError::deviceDisconnected())),
                             0.01};
    });
    rig.runFor(2.2);
    EXPECT_EQ(rig.texts("message 連"), (std::vector<std::string>{"message 連線失敗(請確認 UPS 的 USB 排線已正確插好)"}));
}

TEST(UpsPollControllerTest, ReadTimeoutsThreeSecondsApartDisconnect)
{
    Rig rig;
    rig.attach(UpsScript{});
    rig.runFor(70);
    // Each time-out takes 3 s of virtual time before it is returned.
    rig.transports[0]->setResponder([](std::string_view) { return ScriptedReply{std::unexpected(readTimeout()), 3.0}; });
    const size_t before = rig.transports[0]->sent.size();
    rig.harness.runUntil([&] { return rig.controller->snapshot().connectionState == UpsConnectionState::disconnected; }, seconds(30));
    EXPECT_EQ(rig.texts("message 讀"), (std::vector<std::string>{"message 讀取逾時,請重新連接USB數據線。"}));
    // The first time-out starts the run; the second, 5 s later, ends it.
    EXPECT_EQ(rig.transports[0]->sent.size() - before, 2u);
}

TEST(UpsPollControllerTest, AnotherKindOfFailureBetweenTimeoutsRestartsTheTimeoutRun)
{
    Rig rig;
    rig.attach(UpsScript{});
    rig.runFor(70);
    int call = 0;
    // Alternates time-outs with unparsable replies.
    rig.transports[0]->setResponder([&](std::string_view) {
        // time-out, garbage, time-out, garbage, ...
        return (call++ % 2 == 0) ? ScriptedReply{std::unexpected(readTimeout()), 0.1} : ScriptedReply{"NAK", 0.1};
    });
    // About nine polls in 20 s: under the 15 counted failures that disconnect, and no two
    // time-outs come back to back.
    rig.runFor(20);
    EXPECT_TRUE(rig.matching("message 讀取逾時").empty());
    EXPECT_EQ(rig.controller->snapshot().connectionState, UpsConnectionState::connected);
}

TEST(UpsPollControllerTest, FailuresDuringTheFirstHourOfATestInProgressAreNotCounted)
{
    Rig rig;
    rig.attach(UpsScript{});
    rig.runFor(70);
    // The UPS reports a test under way once, then stops answering sensibly.
    int polls = 0;
    rig.transports[0]->setResponder([&](std::string_view) {
        // Only the first reply shows a test in progress.
        return ScriptedReply{++polls == 1 ? testInProgressStatus : "NAK", 0.1};
    });
    rig.runFor(3);
    const double testSeenAt = rig.matching("status").back().at;
    // 3500 s later, still inside the hour that follows the test being seen, no failure has
    // counted.
    rig.runFor(3500);
    EXPECT_EQ(rig.controller->snapshot().connectionState, UpsConnectionState::connected);
    EXPECT_TRUE(rig.matching("message 讀").empty());

    // After the hour the failures count again.
    rig.harness.runUntil([&] { return rig.controller->snapshot().connectionState == UpsConnectionState::disconnected; }, seconds(200));
    const auto ended = rig.matching("message 讀");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].what, "message 讀取失敗(請重新連線)");
    EXPECT_GT(ended[0].at, testSeenAt + 3600);
    // After the hour, the 15 counted failures take at most about 2.6 s each.
    EXPECT_LT(ended[0].at, testSeenAt + 3600 + 15 * 2.6);
}

TEST(UpsPollControllerTest, DeviceGoneAndTimeoutRulesStillApplyDuringATest)
{
    for (bool gone : {true, false}) {
        SCOPED_TRACE(gone ? "gone" : "time-outs");
        Rig rig;
        rig.attach(UpsScript{});
        rig.runFor(70);
        int polls = 0;
        rig.transports[0]->setResponder([&](std::string_view) {
            if (++polls == 1) {
                return ScriptedReply{testInProgressStatus, 0.1};
            }
            // After the first reply, every read times out after 3 s.
            return ScriptedReply{std::unexpected(readTimeout()), 3.0};
        });
        // Gone: discovery no longer reports the device. Otherwise the device stays present and
        // only the time-outs remain.
        rig.discovery.present = !gone;
        rig.harness.runUntil([&] { return rig.controller->snapshot().connectionState == UpsConnectionState::disconnected; },
                             seconds(30));
        // Exactly one of the two messages, whichever the case calls for, even during a test.
        EXPECT_EQ(rig.texts("message 連").size() + rig.texts("message 讀").size(), 1u);
        EXPECT_EQ(rig.texts(gone ? "message 連線失敗" : "message 讀取逾時").size(), 1u);
    }
}

TEST(UpsPollControllerTest, APollWhoseTransportWasReplacedChangesNothing)
{
    for (bool succeeds : {true, false}) {
        SCOPED_TRACE(succeeds ? "reply" : "error");
        Rig rig;
        rig.attach(UpsScript{});
        rig.runFor(70);
        const size_t statuses = rig.matching("status").size();
        const size_t messages = rig.matching("message").size();
        rig.transports[0]->setResponder([&](std::string_view) {
            // The user disconnects while the command is on the wire.
            rig.controller->disconnect(true);
            return succeeds ? ScriptedReply{normalStatus, 0.1} : ScriptedReply{"NAK", 0.1};
        });
        rig.runFor(2.2);
        EXPECT_EQ(rig.matching("status").size(), statuses);
        EXPECT_EQ(rig.matching("message").size(), messages);
        EXPECT_EQ(rig.controller->snapshot().connectionState, UpsConnectionState::disconnected);
        EXPECT_EQ(rig.matching("state disconnected").size(), 1u);
        // The late reply or failure is dropped: no status, no message, a single disconnected
        // state, and no reopen of the dropped transport.
        EXPECT_EQ(rig.transports[0]->connects, 0);  // no reset of a dropped transport
    }
}

TEST(UpsPollControllerTest, RatingIsRetriedEveryTenSecondsUntilTheTwentySecondLimit)
{
    Rig rig;
    UpsScript ups;
    // An all-zero rating does not count as a rating: no rating callback, and it is asked again.
    ups.rating = [] { return ScriptedReply{"#000.0 000 000.0 00.0", 0.1}; };
    rig.attach(ups);
    rig.runFor(40);
    const auto& t = *rig.transports[0];
    const auto rating = rig.commandTimes(t, "F\r");
    ASSERT_EQ(rating.size(), 2u);
    // Worked: the probe ends at 4.1, F follows at 4.6 and its reply ends at 4.7, and the retry
    // comes 10 s later at 14.7.
    EXPECT_NEAR(rating[0], 4.6, 1e-6);
    EXPECT_NEAR(rating[1], 14.7, 1e-6);
    // The limit, started at 4.1 when the probe's status arrived, ends the
    // second 10 s wait at once; the identity follows at that moment.
    const auto identity = rig.commandTimes(t, "I\r");
    ASSERT_EQ(identity.size(), 1u);
    EXPECT_NEAR(identity[0], 24.1, 1e-6);
    EXPECT_EQ(rig.controller->snapshot().identity.ratedVoltage, std::nullopt);
    // With no rating, the multiplier stays at 1.0 and the rated voltage stays empty.
    EXPECT_EQ(rig.controller->snapshot().identity.ratedBatteryVoltageMultiplier, 1.0);
    EXPECT_TRUE(rig.matching("rating").empty());
}

TEST(UpsPollControllerTest, RatingRetryThatSucceedsFillsAllFourValues)
{
    Rig rig;
    UpsScript ups;
    int asked = 0;
    ups.rating = [&] {
        // The first ask times out after 3 s; the retry gets a full rating.
        return ++asked == 1 ? ScriptedReply{std::unexpected(readTimeout()), 3.0} : ScriptedReply{"#120.0 012 036.0 50.0", 0.1};
    };
    rig.attach(ups);
    rig.runFor(25);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(rig.controller->snapshot().identity.ratedVoltage, 120.0);
    EXPECT_EQ(rig.controller->snapshot().identity.ratedCurrent, 12.0);
    EXPECT_EQ(rig.controller->snapshot().identity.ratedBatteryVoltage, 36.0);
    EXPECT_EQ(rig.controller->snapshot().identity.ratedFrequency, 50.0);
    // A 36 V rated battery gives a multiplier of 3.
    EXPECT_EQ(rig.controller->snapshot().identity.ratedBatteryVoltageMultiplier, 3.0);
    EXPECT_EQ(rig.matching("rating").size(), 1u);
}

TEST(UpsPollControllerTest, IdentityReplies)
{
    struct Case {
        const char* name;
        std::optional<std::string> reply;  // none: the inquiry fails
        const char* model;
        const char* version;
        bool callback;
    };
    for (const Case& c : {
             // Cases: fixed columns; short words split on blanks; a byte above 126, where the
             // model is left empty and the whole text goes to the version with its runs of blanks
             // made single; only marks and blanks, where both fields are empty but the callback
             // still fires; a failed inquiry, where there is no callback at all.
             Case{"fixed columns", fixedIdentity, "LI-1500", "V2.10", true},
             Case{"short words", "#ACME  UPS1000  V2.0", "UPS1000", "V2.0", true},
             Case{"byte above 126", "#\xC3\xA9" "CME   UPS1000   V2.0", "", "\xC3\xA9" "CME UPS1000 V2.0", true},
             Case{"only marks and blanks", "##   ", "", "", true},
             Case{"error", std::nullopt, "", "", false},
         }) {
        SCOPED_TRACE(c.name);
        Rig rig;
        UpsScript ups;
        ups.identity = [&] {
            return c.reply ? ScriptedReply{*c.reply, 0.1} : ScriptedReply{std::unexpected(readTimeout()), 3.0};
        };
        rig.attach(ups);
        rig.runFor(12);
        EXPECT_EQ(rig.controller->snapshot().identity.upsModel, c.model);
        EXPECT_EQ(rig.controller->snapshot().identity.upsVersionText, c.version);
        EXPECT_EQ(rig.matching("info").size(), c.callback ? 1u : 0u);
    }
}

TEST(UpsPollControllerTest, SettingsCopyFollowsTheInterfaceLanguage)
{
    // The Loc and the controller share the data folder's settings file.
    // The controller is the file's one writer: the choice is written on its
    // context, in order with its other settings changes.
    Rig rig(/*autoStart=*/true, /*followLanguage=*/true);
    rig.controller->updateSettings([](store::AppSettings& s) { s.loadWarningEnabled = true; });
    rig.loc->setLanguage(l10n::AppLanguage::en);
    rig.loc->setLanguage(l10n::AppLanguage::es);
    // The language changes are not written when they are called: the file still holds "zh" until
    // the controller's context runs.
    EXPECT_EQ(store::AppSettings::load(rig.dir.path() / "settings.json").language, "zh");
    // Running the context writes them in order, so the last choice, "es", wins, and the earlier
    // settings change survives the write.
    rig.runFor(0.01);
    EXPECT_EQ(rig.controller->settings().language, "es");
    const auto followed = store::AppSettings::load(rig.dir.path() / "settings.json");
    EXPECT_EQ(followed.language, "es");
    EXPECT_TRUE(followed.loadWarningEnabled);

    // Saving the controller's copy (the remembered device) keeps it.
    rig.attach(UpsScript{});
    // Connecting saves the controller's copy again to remember the device, and the followed
    // language stays in it.
    ASSERT_TRUE(rig.runUntilState(UpsConnectionState::connected, 10));
    const auto saved = store::AppSettings::load(rig.dir.path() / "settings.json");
    EXPECT_EQ(saved.language, "es");
    EXPECT_EQ(saved.lastConnectedKind, "hid");
}

TEST(UpsPollControllerTest, UpdateSettingsAndSchedulesWriteTheirFiles)
{
    Rig rig;
    rig.controller->updateSettings([](store::AppSettings& s) { s.loadWarningPercent = 77; });
    rig.controller->updateSchedules([](store::ScheduleStore& s) {
        store::ScheduledSelfTestTask task;
        task.days = {store::DayOfWeek::monday};
        s.selfTestTasks.push_back(task);
    });
    // Both writes have happened by the time the update calls return, with no virtual time run.
    EXPECT_EQ(store::AppSettings::load(rig.dir.path() / "settings.json").loadWarningPercent, 77);
    EXPECT_EQ(store::ScheduleStore::load(rig.dir.path() / "schedules.json").selfTestTasks.size(), 1u);
    EXPECT_EQ(rig.controller->schedules().selfTestTasks.size(), 1u);
}

TEST(UpsPollControllerTest, SmtpPasswordLivesInTheSecretStoreWhenOneIsReachable)
{
    for (bool reachable : {true, false}) {
        SCOPED_TRACE(reachable ? "secret store reachable" : "no secret store");
        orvane::test::FakeSecretStore secrets;
        secrets.reachable = reachable;
        Rig rig(/*autoStart=*/false);
        store::AppSettings older;
        older.smtpPassword = "app-password";
        // The older file holds the password in plain text; the result of this save is not checked.
        older.save(rig.dir.path() / "settings.json");
        rig.secrets = &secrets;
        rig.start();

        EXPECT_EQ(rig.controller->settings().smtpPassword, "app-password");
        // Changing another setting makes the controller save the settings file.
        rig.controller->updateSettings([](store::AppSettings& s) { s.smtpHost = "smtp.example.org"; });
        const auto file = store::AppSettings::load(rig.dir.path() / "settings.json");
        EXPECT_EQ(file.smtpHost, "smtp.example.org");
        if (reachable) {
            // With a store reachable, the saved file no longer holds the password and the store
            // does.
            EXPECT_EQ(file.smtpPassword, "");
            EXPECT_EQ(secrets.secret, "app-password");
            EXPECT_EQ(rig.controller->passwordLocation(), mail::PasswordLocation::secretStore);
        } else {
            EXPECT_EQ(file.smtpPassword, "app-password");
            EXPECT_EQ(rig.controller->passwordLocation(), mail::PasswordLocation::settingsFile);
        }
    }
}

TEST(UpsPollControllerTest, MultiplierFromTheRatedBatteryVoltage)
{
    for (auto [reply, multiplier] : std::initializer_list<std::pair<const char*, double>>{
             {"#220.0 006 012.0 60.0", 1}, {"#220.0 006 018.0 60.0", 2}, {"#220.0 006 006.0 60.0", 1},
             {"#220.0 006 048.0 60.0", 4}, {"#220.0 006 000.0 60.0", 1}}) {
        SCOPED_TRACE(reply);
        Rig rig;
        UpsScript ups;
        ups.rating = [reply = std::string(reply)] { return ScriptedReply{reply, 0.1}; };
        rig.attach(ups);
        rig.runFor(6);
        EXPECT_EQ(rig.controller->snapshot().identity.ratedBatteryVoltageMultiplier, multiplier);
        // Scaled by each multiplier, 12 V per unit gives the same estimate in every case.
        EXPECT_NEAR(*protocol::estimateBatteryPercent(12.0 * multiplier,
                                                      rig.controller->snapshot().identity.ratedBatteryVoltageMultiplier),
                    51.428571, 1e-4);
    }
}

TEST(UpsPollControllerTest, TimeoutLikeErrors)
{
    // Read time-outs from either transport count as time-out-like; not-connected, a disconnected
    // device and an empty reply do not.
    EXPECT_TRUE(isTimeoutLikeError(transport::CypressUsbHidError::readTimeout()));
    EXPECT_TRUE(isTimeoutLikeError(transport::IndexedStringUsbError::timedOut(10)));
    EXPECT_FALSE(isTimeoutLikeError(transport::CypressUsbHidError::notConnected()));
    EXPECT_FALSE(isTimeoutLikeError(transport::IndexedStringUsbError::deviceDisconnected()));
    EXPECT_FALSE(isTimeoutLikeError(protocol::UpsStatus::ParseError::emptyReply()));
}
