/*
 * Integration tests of UpsPollController's automatic shutdown, run in virtual time. DrillRig
 * builds the real controller against a simulated UPS on a simulated HID bus, or on simulated
 * libusb, with a fake mail sender and fake system power. It records warnings, shown messages, the
 * time of the last status, and when the reported utility failure began. ShutdownRig instead uses
 * the scripted Rig, whose status reply the test sets directly, and adds helpers that filter logged
 * events and sent commands. The tests cause outages, answer warnings through their
 * ShutdownDecision callbacks, and check the events, mails, UPS commands and power requests that
 * result.
 */
#include "ControllerRig.h"
#include "sim/MegatecUps.h"
#include "sim/SimHidBackend.h"
#include "sim/SimLibUsb.h"
#include "transport/SimLibUsbFixture.h"

#include <asio/post.hpp>
#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::controller;
using namespace orvane::controller::testing;
using platform::SystemPowerAction;
using platform::SystemPowerResult;

namespace {

constexpr const char* utilityReason = "市電已中斷超過 3 分鐘,即將自動關機以保護資料";

// `at` is the harness time when the callback ran. `decision` is the callable that answers this
// particular warning.
struct Warning {
    double at;
    std::string reason;
    bool hibernate;
    int64_t graceSeconds;
    UpsPollController::ShutdownDecision decision;
};

// The simulated UPS on the simulated HID bus, through the real transport
// and discovery, with the recording mail sender and system power.
class DrillRig {
public:
    // `stringDescriptor`: the UPS hangs on the simulated libusb instead.
    explicit DrillRig(bool stringDescriptor = false)
    {
        // `libUsbInstalled` is false when no simulated libusb is available or the install fails.
        // The test that uses this path asserts on it.
        if (stringDescriptor) {
            const transport::LibUsbNative* libusb = transport::testing::simulatedLibUsb();
            libUsbInstalled = libusb != nullptr && sdBus.install(sim::SimLibUsb::libraryPath());
            sdBus.attachUps(ups);
            // The discovery built by the member initializer is replaced before start() runs, so
            // the controller only ever sees the one with libusb access.
            discovery = std::make_unique<UsbDeviceDiscovery>(transport::UsbAccess{&hidBus, libusb, &harness.simClock});
        } else {
            hidBus.attachUps(ups);
        }
        start();
    }
    ~DrillRig() { controller.reset(); }

    // A controller of its own, as a start of the program makes (again, after
    // a crash or a restart): a new one in place of the one there.
    void start()
    {
        // The old controller is destroyed before the new one is made, so two never run at once.
        // `failingSince` is cleared so the new controller's statuses set it afresh.
        controller.reset();
        failingSince.reset();
        controller = std::make_unique<UpsPollController>(
            ControllerEnvironment{harness.context.get_executor(), &harness.clock, &harness.worker, discovery.get(),
                                  dir.path(), nullptr, nullptr, &notifier, &systemPower});
        // These callbacks capture `this`, so the rig must outlive the controller; the destructor
        // resets the controller first for that reason.
        controller->setAutoShutdownTriggered(
            [this](const std::string& reason, bool hibernate, int64_t grace, UpsPollController::ShutdownDecision d) {
                warnings.push_back({harness.elapsed(), reason, hibernate, grace, std::move(d)});
            });
        controller->setMessageChanged([this](const std::string& text) {
            // Empty texts, which clear the message, are not recorded.
            if (!text.empty()) {
                messages.push_back(text);
            }
        });
        controller->setStatusUpdated([this](const MonitorSnapshot& snapshot) {
            // `failingSince` is set by the first status reporting utility failure and cleared by
            // any status without it. It therefore marks the start of the current failure as the
            // controller saw it.
            const protocol::UpsStatus& s = *snapshot.status;
            lastStatusAt = harness.elapsed();
            if (s.utilityFailImmediate && !failingSince) {
                failingSince = harness.elapsed();
            }
            if (!s.utilityFailImmediate) {
                failingSince.reset();
            }
        });
    }

    bool runUntil(const std::function<bool()>& done, double limit)
    {
        return harness.runUntil(done, seconds(limit));
    }
    std::vector<std::string> events(std::string_view category) const
    {
        std::vector<std::string> out;
        // The event log is walked from the back, which puts the trigger event first in the order
        // the expectations use.
        auto rows = controller->dataLogger()->queryEvents(TimePoint{}, TimePoint::max(), 100000);
        for (auto it = rows->rbegin(); it != rows->rend(); ++it) {
            if (it->category == category) {
                out.push_back(it->message);
            }
        }
        return out;
    }
    // Connected, e-mail on, output-off on; utility power then fails.
    void startOutage()
    {
        // The controller must be connected first. It then runs 10 s more on utility power before
        // the settings change.
        ASSERT_TRUE(runUntil([this] { return controller->snapshot().connectionState == protocol::UpsConnectionState::connected; }, 30));
        harness.runFor(seconds(10));
        // The SMTP settings let the notifier send mails, which go to the fake sender.
        controller->updateSettings([](store::AppSettings& s) {
            s.emailNotificationsEnabled = true;
            s.smtpHost = "127.0.0.1";
            s.smtpUsername = "monitor@example.com";
            s.emailToAddress = "admin@example.com";
            s.turnOffUpsOutputOnShutdown = true;
        });
        ups.setUtilityPower(false);
        // The wait ends at the first status showing the failure, and the tests time their delays
        // from that point.
        ASSERT_TRUE(runUntil([this] { return failingSince.has_value(); }, 10));
    }

    VirtualHarness harness;
    sim::MegatecUps ups{harness.simClock};
    sim::SimHidBackend hidBus{harness.simClock};
    sim::SimLibUsb sdBus{harness.simClock};
    bool libUsbInstalled = false;
    // The default discovery has no libusb access, so only the HID bus is searched.
    std::unique_ptr<UsbDeviceDiscovery> discovery =
        std::make_unique<UsbDeviceDiscovery>(transport::UsbAccess{&hidBus, nullptr, &harness.simClock});
    orvane::test::TempDir dir;
    std::shared_ptr<orvane::testing::FakeMailSender> mailSender = std::make_shared<orvane::testing::FakeMailSender>();
    mail::EmailNotifier notifier{mailSender};
    FakeSystemPower systemPower;
    std::vector<Warning> warnings;
    std::vector<std::string> messages;
    std::optional<double> failingSince;
    std::optional<double> lastStatusAt;
    std::unique_ptr<UpsPollController> controller;
};

}  // namespace

TEST(ShutdownTest, PowerLossDrillOnTheSimulatedUps)
{
    DrillRig rig;
    rig.startOutage();
    const double failedAt = *rig.failingSince;
    ASSERT_TRUE(rig.runUntil([&] { return !rig.warnings.empty(); }, 400));

    EXPECT_EQ(rig.events("狀態變化"), std::vector<std::string>{"市電中斷"});
    // Two mails are expected: the utility-failure alert first, then the shutdown warning.
    ASSERT_EQ(rig.mailSender->submissions.size(), 2u);
    EXPECT_EQ(rig.mailSender->submissions[0].message.subject, "Orvane UPS 告警:市電中斷");
    EXPECT_EQ(rig.mailSender->submissions[1].message.subject, "Orvane UPS 自動關機警告");
    EXPECT_EQ(rig.mailSender->submissions[1].message.body, utilityReason);

    const Warning& w = rig.warnings[0];
    EXPECT_EQ(w.reason, utilityReason);
    EXPECT_FALSE(w.hibernate);
    EXPECT_EQ(w.graceSeconds, 60);
    // The first status after 180 s of failure triggers (polls about 3 s apart).
    EXPECT_GE(w.at - failedAt, 180.0);
    EXPECT_LT(w.at - failedAt, 184.0);
    EXPECT_EQ(rig.events("自動關機"), std::vector<std::string>{std::string("觸發關機警告: ") + utilityReason});
    // Before any decision, the output-off command has not reached the UPS, and no power request
    // has been made.
    EXPECT_FALSE(rig.ups.state().shutdownActive);
    EXPECT_TRUE(rig.systemPower.requests.empty());

    // The countdown runs in the interface; polls meanwhile raise nothing.
    rig.harness.runFor(seconds(30));
    EXPECT_EQ(rig.warnings.size(), 1u);
    // Proceeding sends the output-off command first, then requests the system shutdown.
    w.decision(true);
    ASSERT_TRUE(rig.runUntil([&] { return !rig.systemPower.requests.empty(); }, 20));
    EXPECT_TRUE(rig.ups.state().shutdownActive);  // "S02R0003" reached the UPS
    EXPECT_EQ(rig.systemPower.requests, std::vector<SystemPowerAction>{SystemPowerAction::shutdown});
    EXPECT_EQ(rig.events("自動關機"),
              (std::vector<std::string>{std::string("觸發關機警告: ") + utilityReason,
                                        "已通知 UPS 在 2 分鐘後關閉輸出,市電恢復後約 3 分鐘自動恢復供電",
                                        std::string("已執行真實關機。觸發原因: ") + utilityReason}));
    // A successful shutdown shows no message to the user.
    EXPECT_TRUE(rig.messages.empty());
}

// A restart during an outage (a crash, an update, a crash loop) goes on
// with the delay of the outage under way, as the history of this boot
// tells it; a history that stopped long ago (the monitor was not watching)
// is not trusted, and the delay starts again.
TEST(ShutdownTest, ARestartDuringAnOutageKeepsItsDelay)
{
    struct Case {
        const char* name;
        double downSeconds;
        bool resumed;
    };
    // The crash loop has zero downtime and goes through three restarts. Eleven minutes of downtime
    // is longer than the 3-minute delay; that is the case where the history is not trusted.
    for (const Case& c : {Case{"back within seconds", 5, true}, Case{"a crash loop", 0, true},
                          Case{"not watching for eleven minutes", 660, false}}) {
        SCOPED_TRACE(c.name);
        DrillRig rig;
        rig.startOutage();
        const double failedAt = *rig.failingSince;
        // Crashes, twice for the loop, 30 s apart.
        double restartedAt = 0;
        // Each pass lets the controller run 30 s, destroys it, waits out the downtime, and starts
        // a new one.
        for (int i = 0; i < (c.downSeconds == 0 ? 3 : 1); ++i) {
            rig.harness.runFor(seconds(30));
            rig.controller.reset();
            rig.harness.runFor(seconds(c.downSeconds));
            rig.start();
            restartedAt = rig.harness.elapsed();
        }
        ASSERT_TRUE(rig.runUntil([&] { return !rig.warnings.empty(); }, 400));
        // A resumed outage is timed from the original failure; otherwise from the last restart.
        // The 10 s window allows for the reconnection after a restart.
        const double from = c.resumed ? failedAt : restartedAt;
        EXPECT_GE(rig.warnings[0].at - from, 180.0);
        EXPECT_LT(rig.warnings[0].at - from, 190.0);
        // The restarts must not log the outage a second time.
        EXPECT_EQ(rig.events("狀態變化"), std::vector<std::string>{"市電中斷"}) << "logged once";
    }
}

// A demo's power request is only recorded: the history says so from its
// first line, never that a real shutdown was executed.
TEST(ShutdownTest, ASimulatedShutdownIsRecordedAsSimulated)
{
    DrillRig rig;
    // The fake system power is put in simulated mode, so its requests are only recorded.
    rig.systemPower.simulated = true;
    rig.startOutage();
    ASSERT_TRUE(rig.runUntil([&] { return !rig.warnings.empty(); }, 400));
    rig.warnings[0].decision(true);
    ASSERT_TRUE(rig.runUntil([&] { return !rig.systemPower.requests.empty(); }, 20));
    const auto events = rig.events("自動關機");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), std::string("模擬關機(未實際執行)。觸發原因: ") + utilityReason);
}

TEST(ShutdownTest, StringDescriptorUpsSkipsTheOutputOffStepAndStillShutsDown)
{
    DrillRig rig(/*stringDescriptor=*/true);
    ASSERT_TRUE(rig.libUsbInstalled);
    rig.startOutage();
    ASSERT_TRUE(rig.runUntil([&] { return !rig.warnings.empty(); }, 400));
    // The label shows the UPS was reached through the string-descriptor path.
    EXPECT_EQ(rig.controller->snapshot().connectionLabel, "USB String Descriptor (VID_0001&PID_0000)");
    rig.warnings[0].decision(true);
    ASSERT_TRUE(rig.runUntil([&] { return !rig.systemPower.requests.empty(); }, 20));
    // That path cannot send the output-off command, so the UPS output stays on. The system
    // shutdown still follows.
    EXPECT_FALSE(rig.ups.state().shutdownActive);
    EXPECT_EQ(rig.events("自動關機"),
              (std::vector<std::string>{std::string("觸發關機警告: ") + utilityReason, "此機型不支援關閉 UPS 輸出,已略過此步驟",
                                        std::string("已執行真實關機。觸發原因: ") + utilityReason}));
    EXPECT_EQ(rig.systemPower.requests, std::vector<SystemPowerAction>{SystemPowerAction::shutdown});
}

TEST(ShutdownTest, CancelledWarningStaysQuietUntilUtilityPowerReturnedOnce)
{
    DrillRig rig;
    rig.startOutage();
    ASSERT_TRUE(rig.runUntil([&] { return !rig.warnings.empty(); }, 400));
    rig.warnings[0].decision(false);
    // One second lets the posted decision run before the message and the events are checked.
    rig.harness.runFor(seconds(1));
    EXPECT_EQ(rig.messages, std::vector<std::string>{"使用者已取消本次自動關機。"});
    EXPECT_EQ(rig.events("自動關機"), (std::vector<std::string>{std::string("觸發關機警告: ") + utilityReason,
                                                                "使用者取消本次自動關機"}));

    // Ten more minutes on battery bring neither a second warning nor a shutdown.
    rig.harness.runFor(seconds(600));
    EXPECT_EQ(rig.warnings.size(), 1u);
    EXPECT_TRUE(rig.systemPower.requests.empty());
    EXPECT_FALSE(rig.ups.state().shutdownActive);

    // A single return of utility power clears `failingSince`. The next failure then warns again
    // after its own full delay.
    rig.ups.setUtilityPower(true);
    ASSERT_TRUE(rig.runUntil([&] { return !rig.failingSince.has_value(); }, 10));
    rig.ups.setUtilityPower(false);
    ASSERT_TRUE(rig.runUntil([&] { return rig.failingSince.has_value(); }, 10));
    const double failedAgainAt = *rig.failingSince;
    ASSERT_TRUE(rig.runUntil([&] { return rig.warnings.size() == 2; }, 400));
    EXPECT_GE(rig.warnings[1].at - failedAgainAt, 180.0);
    EXPECT_TRUE(rig.systemPower.requests.empty());
}

namespace {

// These two replies differ only in the battery voltage field and the second flag character.
constexpr const char* onBattery = "(000.0 229.0 230.0 025 50.0 25.0 30.0 10000001";
constexpr const char* batteryLow = "(000.0 229.0 230.0 025 50.0 23.0 30.0 11000001";

// A scripted UPS whose status the test sets; action replies as scripted.
struct ShutdownRig {
    // The same `status` string answers every status query until the test assigns a new one.
    Rig rig;
    std::string status = normalStatus;
    std::vector<Warning> warnings;
    std::vector<double> withdrawn;

    explicit ShutdownRig(bool listening = true, UpsScript ups = {})
    {
        // Without a listener no warning callback is set, and the shutdown runs straight away, as
        // WithoutAnInterfaceTheShutdownRunsAtOnce shows.
        if (listening) {
            rig.controller->setAutoShutdownTriggered(
                [this](const std::string& r, bool h, int64_t g, UpsPollController::ShutdownDecision d) {
                    warnings.push_back({rig.harness.elapsed(), r, h, g, std::move(d)});
                });
            rig.controller->setAutoShutdownWithdrawn([this] { withdrawn.push_back(rig.harness.elapsed()); });
        }
        // The responder reads the member on each call, so assigning `status` changes the very next
        // reply. Each reply takes 0.1 s.
        ups.status = [this] { return ScriptedReply{status, 0.1}; };
        rig.connect(ups);
    }
    void settings(const std::function<void(store::AppSettings&)>& change) { rig.controller->updateSettings(change); }
    bool runUntilWarning(double limit = 300, size_t count = 1)
    {
        return rig.harness.runUntil([&] { return warnings.size() >= count; }, seconds(limit));
    }
    // The UPS reports `reply` from now on; runs until `n` statuses showed
    // it and returns the time of the first.
    double report(const std::string& reply, size_t n = 1)
    {
        status = reply;
        const size_t before = rig.matching("status").size();
        // Counting only status commands recorded after the assignment guarantees that the returned
        // time is of a reply already showing `reply`.
        EXPECT_TRUE(rig.harness.runUntil([&] { return rig.matching("status").size() >= before + n; }, seconds(30)));
        return rig.matching("status").at(before).at;
    }
    // Warning number `index` came with the first status 3 minutes (the
    // default delay) or more after `failedAt`.
    void expectWarningAfterTheDelay(size_t index, double failedAt) const
    {
        ASSERT_GT(warnings.size(), index);
        EXPECT_GE(warnings[index].at - failedAt, 180.0);
        // The upper bound of 183 s allows one poll interval of about 3 s after the delay runs out.
        EXPECT_LT(warnings[index].at - failedAt, 183.0);
    }
    bool runUntilRequest(double limit = 60)
    {
        return rig.harness.runUntil([&] { return !rig.systemPower.requests.empty(); }, seconds(limit));
    }
    // Every event after the status changes.
    std::vector<std::string> autoShutdownEvents() const
    {
        std::vector<std::string> out;
        for (const auto& e : rig.events()) {
            // Events come as "category|message". Status changes are dropped, leaving the
            // automatic-shutdown events and any errors.
            if (!e.starts_with("狀態變化|")) {
                out.push_back(e);
            }
        }
        return out;
    }
    std::vector<std::string> sentOutputOff() const
    {
        std::vector<std::string> out;
        for (const auto& c : rig.commands()) {
            // Any command starting with "S" is counted as an output-off command.
            if (c.starts_with("S")) {
                out.push_back(c);
            }
        }
        return out;
    }
};

}  // namespace

TEST(ShutdownTest, HalfMinuteDelayShowsZeroMinutesButWaitsThirtySeconds)
{
    ShutdownRig s;
    s.settings([](auto& x) { x.shutdownDelayMinutes = 0.5; });
    s.status = onBattery;
    const double failedAt = s.rig.harness.elapsed();
    ASSERT_TRUE(s.runUntilWarning());
    // 0.5 minutes shows in the reason as the whole number 0, yet the wait is still 30 s.
    EXPECT_EQ(s.warnings[0].reason, "市電已中斷超過 0 分鐘,即將自動關機以保護資料");
    EXPECT_GE(s.warnings[0].at - failedAt, 30.0);
    EXPECT_LT(s.warnings[0].at - failedAt, 35.0);
}

TEST(ShutdownTest, WithoutAnInterfaceTheShutdownRunsAtOnce)
{
    ShutdownRig s(/*listening=*/false);
    s.settings([](auto& x) { x.turnOffUpsOutputOnShutdown = true; });
    s.status = batteryLow;
    ASSERT_TRUE(s.runUntilRequest());
    // The command goes out with its carriage return. Its 2 and 3 match the minutes in the logged
    // event below.
    EXPECT_EQ(s.sentOutputOff(), std::vector<std::string>{"S02R0003\r"});
    EXPECT_EQ(s.autoShutdownEvents(),
              (std::vector<std::string>{"自動關機|觸發關機警告: 電池電量過低,即將自動關機以保護資料",
                                        "自動關機|已通知 UPS 在 2 分鐘後關閉輸出,市電恢復後約 3 分鐘自動恢復供電",
                                        "自動關機|已執行真實關機。觸發原因: 電池電量過低,即將自動關機以保護資料"}));
    // Even without a listener, the warning state ends at none.
    EXPECT_EQ(s.rig.controller->snapshot().shutdownWarning.phase, ShutdownWarningState::Phase::none);
}

TEST(ShutdownTest, PercentageRuleUsesTheRatedBatteryBankAndActsOnlyOnBattery)
{
    struct Case {
        std::string voltage;
        const char* flags;
        bool fires;
    };
    // 22.3 V on a 24 V bank is about 17 %; 22.6 V about 23 %. A 10-second
    // test sags the bank as far with utility power present.
    for (const auto& [voltage, flags, fires] : {Case{"22.3", "10000001", true}, Case{"22.6", "10000001", false},
                                                Case{"22.3", "00000101", false}}) {
        SCOPED_TRACE(voltage + " " + flags);
        ShutdownRig s;
        s.settings([](auto& x) { x.batteryPercentShutdownEnabled = true; });
        s.status = "(000.0 229.0 230.0 025 50.0 " + voltage + " 30.0 " + flags;
        // The percentage rule has no delay, so 10 s is enough. In the third case the voltage is
        // the same as in the first but utility power is present, and nothing fires.
        EXPECT_EQ(s.runUntilWarning(10), fires);
        if (fires) {
            EXPECT_EQ(s.warnings[0].reason, "電池容量已低於 20%,即將自動關機以保護資料");
        }
    }
}

TEST(ShutdownTest, OutputOffStepOutcomes)
{
    struct Case {
        const char* name;
        std::optional<transport::TransportError> error;  // none: unanswered (time-out)
        std::string language;
        bool disconnectFirst;
        std::optional<std::string> event;  // none: nothing logged for the step
    };
    const transport::TransportError writeFailed = transport::CypressUsbHidError::writeFailed(-5);
    const std::vector<Case> cases = {
        {"unanswered", std::nullopt, "zh", false,
         "自動關機|已通知 UPS 在 2 分鐘後關閉輸出,市電恢復後約 3 分鐘自動恢復供電"},
        {"English", std::nullopt, "en", false,
         "Auto Shutdown|Told the UPS to turn off its output in 2 minute(s); power will be restored about 3 minutes "
         "after utility power returns"},
        {"string-descriptor UPS", transport::IndexedStringFramingError::unsupportedCommand("S02R0003"), "zh", false,
         "自動關機|此機型不支援關閉 UPS 輸出,已略過此步驟"},
        {"write failure", writeFailed, "zh", false, "錯誤|通知 UPS 關閉輸出失敗: " + writeFailed.description()},
        {"not connected", std::nullopt, "zh", true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpsScript ups;
        if (c.error) {
            // The script replies to every action command with the case's error, after 0.1 s.
            ups.action = [e = *c.error](std::string_view) { return ScriptedReply{std::unexpected(e), 0.1}; };
        }
        ShutdownRig s(true, ups);
        s.settings([&](auto& x) {
            x.turnOffUpsOutputOnShutdown = true;
            x.language = c.language;
        });
        s.status = batteryLow;
        ASSERT_TRUE(s.runUntilWarning());
        if (c.disconnectFirst) {
            // Disconnecting before the decision means no output-off command is sent and nothing is
            // logged for that step. The shutdown is still requested.
            s.rig.controller->disconnect(true);
        }
        s.warnings[0].decision(true);
        ASSERT_TRUE(s.runUntilRequest());
        std::vector<std::string> expected = {"自動關機|觸發關機警告: 電池電量過低,即將自動關機以保護資料"};
        if (c.event) {
            expected.push_back(*c.event);
        }
        expected.push_back("自動關機|已執行真實關機。觸發原因: 電池電量過低,即將自動關機以保護資料");
        EXPECT_EQ(s.autoShutdownEvents(), expected);
        EXPECT_EQ(s.sentOutputOff().size(), c.disconnectFirst ? 0u : 1u);
    }
}

TEST(ShutdownTest, SystemPowerFailureTexts)
{
    struct Case {
        const char* name;
        bool hibernate;
        platform::SystemPowerOutcome outcome;
        std::optional<std::string> failure;
    };
    const std::vector<Case> cases = {
        {"hibernate refused", true,
         SystemPowerResult{SystemPowerResult::Kind::failed, 1,
                           "\n  Failed to hibernate system via logind: Sleep verb \"hibernate\" not supported\r\n"},
         "執行自動睡眠失敗: Failed to hibernate system via logind: Sleep verb \"hibernate\" not supported"},
        {"shutdown refused, output not UTF-8", false, SystemPowerResult{SystemPowerResult::Kind::failed, 1, "\xff\xfe"},
         "執行自動關機失敗: "},
        {"program cannot start", false, std::unexpected(platform::SystemPowerStartError{"/usr/bin/env: No such file"}),
         "執行自動關機失敗: /usr/bin/env: No such file"},
        {"still running after the wait", false, SystemPowerResult{SystemPowerResult::Kind::stillRunning, 0, ""},
         std::nullopt},
        {"accepted", true, SystemPowerResult{}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShutdownRig s;
        // The fake system power returns this outcome to the controller's request.
        s.rig.systemPower.outcome = c.outcome;
        s.settings([&](auto& x) { x.shutdownActionIsHibernate = c.hibernate; });
        s.status = batteryLow;
        ASSERT_TRUE(s.runUntilWarning());
        EXPECT_EQ(s.warnings[0].reason, c.hibernate ? "電池電量過低,即將自動休眠以保護資料"
                                                    : "電池電量過低,即將自動關機以保護資料");
        EXPECT_EQ(s.warnings[0].hibernate, c.hibernate);
        s.warnings[0].decision(true);
        ASSERT_TRUE(s.runUntilRequest());
        // One more second lets the failure text be shown after the request returns.
        s.rig.runFor(1);
        EXPECT_EQ(s.rig.systemPower.requests,
                  std::vector<SystemPowerAction>{c.hibernate ? SystemPowerAction::hibernate : SystemPowerAction::shutdown});
        const auto events = s.rig.events();
        if (c.failure) {
            // A failure is both shown to the user and logged under the error category, with its
            // surrounding whitespace trimmed.
            EXPECT_EQ(s.rig.shownMessages(), std::vector<std::string>{*c.failure});
            EXPECT_EQ(events.back(), "錯誤|" + *c.failure);
        } else {
            EXPECT_TRUE(s.rig.shownMessages().empty());
            EXPECT_TRUE(events.back().starts_with("自動關機|已執行真實"));
        }
        // The policy stays triggered: no second warning for this incident.
        s.rig.runFor(60);
        EXPECT_EQ(s.warnings.size(), 1u);
    }
}

TEST(ShutdownTest, DecisionActsOnceAndNotAfterTheControllerIsGone)
{
    ShutdownRig s;
    s.status = batteryLow;
    ASSERT_TRUE(s.runUntilWarning());
    // The decision is copied and called three times. Only the first call counts, so there is one
    // request and no message.
    auto decision = s.warnings[0].decision;
    decision(true);
    decision(true);
    decision(false);
    ASSERT_TRUE(s.runUntilRequest());
    s.rig.runFor(10);
    EXPECT_EQ(s.rig.systemPower.requests.size(), 1u);
    EXPECT_TRUE(s.rig.shownMessages().empty());

    ShutdownRig gone;
    gone.status = batteryLow;
    ASSERT_TRUE(gone.runUntilWarning());
    auto late = gone.warnings[0].decision;
    // The controller is destroyed before the decision is called. The io_context must be restarted
    // before poll() after it has run out of work; poll() then runs anything the late decision
    // posted, and no request appears.
    gone.rig.controller.reset();
    late(true);
    gone.rig.harness.context.restart();
    gone.rig.harness.context.poll();
    EXPECT_TRUE(gone.rig.systemPower.requests.empty());
}

TEST(ShutdownTest, BatteryLowFlagOnUtilityPowerWaitsForAUtilityFailure)
{
    ShutdownRig s;
    // A test until battery low ends with the flag while utility power is present.
    s.status = "(230.0 229.0 230.0 025 50.0 22.0 30.0 00000101";
    s.rig.runFor(30);
    s.status = "(230.0 229.0 230.0 025 50.0 21.5 30.0 01000001";
    s.rig.runFor(60);
    EXPECT_TRUE(s.warnings.empty());

    // Utility power then fails with the flag still up: no delay.
    s.status = batteryLow;
    const double failedAt = s.rig.harness.elapsed();
    ASSERT_TRUE(s.runUntilWarning(10));
    EXPECT_EQ(s.warnings[0].reason, "電池電量過低,即將自動關機以保護資料");
    // Once utility power fails with the flag up, the first status warns, within one poll of about
    // 3 s.
    EXPECT_LT(s.warnings[0].at - failedAt, 3.0);
}

// The delay is an interval: setting the wall clock during the outage moves
// the warning neither earlier nor later.
TEST(ShutdownTest, UtilityFailDelayIgnoresWallClockJumps)
{
    for (const auto& [name, jump] : {std::pair{"an hour forward", Duration(std::chrono::hours(1))},
                                     std::pair{"an hour back", Duration(-std::chrono::hours(1))}}) {
        SCOPED_TRACE(name);
        ShutdownRig s;
        // The limit of 4000 s is longer than the hour-long jump. A delay measured on the wall
        // clock would therefore fail the timing check rather than time out.
        const double failedAt = s.report(onBattery);
        s.rig.runFor(20);
        s.rig.harness.clock.setWallClockBy(jump);
        ASSERT_TRUE(s.runUntilWarning(4000));
        s.expectWarningAfterTheDelay(0, failedAt);
        EXPECT_EQ(s.warnings[0].reason, "市電已中斷超過 3 分鐘,即將自動關機以保護資料");
    }
}

// Power comes back for one status during the countdown and fails again; the
// user then cancels. The return ended the incident, so the new failure
// warns after its own delay, timed from its first status.
TEST(ShutdownTest, PowerBackOnceDuringTheCountdownRearmsTheWarningAfterACancel)
{
    ShutdownRig s;
    s.status = onBattery;
    ASSERT_TRUE(s.runUntilWarning());
    // Power returns for one status, then fails again. The user cancels 10 s into the new failure.
    s.report(normalStatus);
    const double failedAgainAt = s.report(onBattery);
    s.rig.runFor(10);
    s.warnings[0].decision(false);
    ASSERT_TRUE(s.runUntilWarning(400, 2));
    s.expectWarningAfterTheDelay(1, failedAgainAt);
    // One normal status is not enough to withdraw a warning; three in a row are needed.
    EXPECT_TRUE(s.withdrawn.empty());
    EXPECT_TRUE(s.rig.systemPower.requests.empty());
}

TEST(ShutdownTest, PowerBackAndStableWithdrawsTheWarning)
{
    for (bool hibernate : {false, true}) {
        SCOPED_TRACE(hibernate ? "hibernate" : "shut down");
        ShutdownRig s;
        s.settings([&](auto& x) {
            x.shutdownActionIsHibernate = hibernate;
            x.turnOffUpsOutputOnShutdown = true;
        });
        s.status = onBattery;
        ASSERT_TRUE(s.runUntilWarning());

        // Two statuses with power back, one without: the run starts over.
        s.report(normalStatus, 2);
        s.report(onBattery);
        s.report(normalStatus, 2);
        EXPECT_TRUE(s.withdrawn.empty());
        // This is the third consecutive normal status, and it withdraws the warning.
        s.report(normalStatus);
        ASSERT_EQ(s.withdrawn.size(), 1u);
        // The withdrawal happens at the start time of that last status command.
        EXPECT_EQ(s.withdrawn[0], s.rig.matching("status").back().at);
        EXPECT_EQ(s.rig.controller->snapshot().shutdownWarning.phase, ShutdownWarningState::Phase::none);
        EXPECT_EQ(s.autoShutdownEvents().back(), hibernate ? "自動關機|市電已恢復,已撤銷自動休眠警告"
                                                           : "自動關機|市電已恢復,已撤銷自動關機警告");

        // The closed warning's decision does nothing, either way.
        const size_t eventsBefore = s.autoShutdownEvents().size();
        s.warnings[0].decision(true);
        s.rig.runFor(30);
        EXPECT_TRUE(s.rig.systemPower.requests.empty());
        EXPECT_TRUE(s.sentOutputOff().empty());
        EXPECT_EQ(s.autoShutdownEvents().size(), eventsBefore);
        EXPECT_TRUE(s.rig.shownMessages().empty());

        // A new failure starts over with its full delay.
        const double failedAgainAt = s.report(onBattery);
        ASSERT_TRUE(s.runUntilWarning(400, 2));
        s.expectWarningAfterTheDelay(1, failedAgainAt);
        s.warnings[1].decision(true);
        ASSERT_TRUE(s.runUntilRequest());
        EXPECT_EQ(s.rig.systemPower.requests.size(), 1u);
    }
}

// No status arrives while on battery: the UPS unplugged, or its USB link
// dead. The connection is torn down and the reconnection attempts fail, yet
// the warning comes when the delay runs out, and at least a minute after the
// last status.
TEST(ShutdownTest, LostContactOnBatteryRaisesTheWarning)
{
    struct Case {
        const char* name;
        bool outage;
        // The unplug or fault happens this many seconds after `failedAt`.
        double silentAfter;  // seconds after the first status on battery
        bool deadLink;       // enumerated but silent, instead of unplugged
        Duration wallJump;
        bool userDisconnects;
        std::optional<double> warnedAfterFailure;
        std::optional<double> warnedAfterLastStatus;
    };
    const Duration hour = std::chrono::hours(1);
    // A warning comes at whichever is later: the failure plus 180 s, or the last status plus 60 s.
    // Unplugged at 20 s, 180 s is later. Unplugged at 170 s, the last status comes near 170 s, and
    // 170 + 60 = 230 s is later than 180 s.
    const std::vector<Case> cases = {
        {"unplugged 20 s into the outage", true, 20, false, {}, false, 180.0, std::nullopt},
        {"link dead 20 s into the outage", true, 20, true, {}, false, 180.0, std::nullopt},
        {"unplugged 170 s into the outage", true, 170, false, {}, false, std::nullopt, 60.0},
        {"unplugged, wall clock an hour forward", true, 20, false, hour, false, 180.0, std::nullopt},
        {"unplugged, wall clock an hour back", true, 20, false, -hour, false, 180.0, std::nullopt},
        {"unplugged on utility power", false, 20, false, {}, false, std::nullopt, std::nullopt},
        {"the user disconnects", true, 20, false, {}, true, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DrillRig rig;
        if (c.outage) {
            rig.startOutage();
        } else {
            ASSERT_TRUE(rig.runUntil([&] { return rig.controller->snapshot().connectionState == protocol::UpsConnectionState::connected; }, 30));
            rig.harness.runFor(seconds(10));
        }
        // Without an outage there is no failure start, so the current time is used instead.
        const double failedAt = rig.failingSince.value_or(rig.harness.elapsed());
        // Runs until `silentAfter` seconds past the failure, whatever time setup already took.
        rig.harness.runFor(seconds(failedAt + c.silentAfter - rig.harness.elapsed()));
        if (c.deadLink) {
            // The device stays enumerated but never answers.
            rig.ups.setFaults({.silent = true});
        } else if (!c.userDisconnects) {
            rig.ups.unplug();
        }
        if (c.userDisconnects) {
            // The disconnect is posted to the controller's context, so it runs there like a user
            // action. A user's disconnect brings no warning.
            asio::post(rig.harness.context, [&] { rig.controller->disconnect(true); });
        }
        rig.harness.clock.setWallClockBy(c.wallJump);
        // The result is not asserted here. Cases that expect no warning check for an empty list
        // just below.
        rig.runUntil([&] { return !rig.warnings.empty(); }, 600);
        if (!c.warnedAfterFailure && !c.warnedAfterLastStatus) {
            EXPECT_TRUE(rig.warnings.empty());
            continue;
        }
        ASSERT_EQ(rig.warnings.size(), 1u);
        EXPECT_NE(rig.controller->snapshot().connectionState, protocol::UpsConnectionState::connected);
        const double waited = c.warnedAfterFailure ? rig.warnings[0].at - failedAt
                                                   : rig.warnings[0].at - *rig.lastStatusAt;
        const double expected = c.warnedAfterFailure ? *c.warnedAfterFailure : *c.warnedAfterLastStatus;
        EXPECT_GE(waited, expected - 1e-3);
        // Commands to a silent device block the controller for seconds
        // each; the warning follows the one under way.
        EXPECT_LT(waited, expected + (c.deadLink ? 10 : 1e-3));
        EXPECT_EQ(rig.warnings[0].reason, "電池供電中與 UPS 失去聯繫,即將自動關機以保護資料");
        EXPECT_EQ(rig.events("自動關機").back(), "觸發關機警告: 電池供電中與 UPS 失去聯繫,即將自動關機以保護資料");
        EXPECT_EQ(rig.mailSender->submissions.back().message.subject, "Orvane UPS 自動關機警告");

        rig.warnings[0].decision(true);
        ASSERT_TRUE(rig.runUntil([&] { return !rig.systemPower.requests.empty(); }, 20));
        EXPECT_EQ(rig.systemPower.requests, std::vector<SystemPowerAction>{SystemPowerAction::shutdown});
        // Another 300 s without contact brings no second warning for the same incident.
        rig.harness.runFor(seconds(300));
        EXPECT_EQ(rig.warnings.size(), 1u);
    }
}
