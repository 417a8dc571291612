/*
 * These tests treat ShutdownCoordinator as a function from inputs to effects. Each call takes a
 * Context holding the settings, the language, whether an interface is listening, and the wall and
 * steady times. It returns a list of Effects (log events, mails, warnings opened or withdrawn,
 * shutdown starts, shown messages), and the tests compare that list whole. The Coordination helper
 * feeds statuses at a number of seconds after fixed origins, so both clocks move together. The
 * tests cover the trigger rules, decisions addressed by warning serial, withdrawal once power is
 * back and stable, the lost-contact deadline, and the texts built for the output-off step and for
 * the system power request.
 */
#include "controller/ShutdownCoordinator.h"
#include "l10n/Loc.h"

#include "UtilityStatus.h"

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::controller;
using Phase = ShutdownWarningState::Phase;
using orvane::controller::testing::normal;
using orvane::controller::testing::onBattery;
using orvane::controller::testing::status;

namespace {

// Fixed origins make the expected timestamps exact: an event at `s` seconds carries `wall0 +
// seconds(s)`.
const TimePoint wall0 = TimePoint{} + std::chrono::hours(24 * 365 * 56);
const SteadyTimePoint steady0 = SteadyTimePoint{} + std::chrono::hours(10);


// This is the warning text for the default 3-minute delay when the action is a shutdown rather
// than a hibernation.
constexpr const char* utilityReason = "市電已中斷超過 3 分鐘,即將自動關機以保護資料";

// The coordinator with the settings of a test, fed at seconds from the start.
struct Coordination {
    ShutdownCoordinator coordinator;
    store::AppSettings settings;
    bool listening = true;

    // Both clocks advance by the same `s`. A test that needs extra context fields, such as the
    // forced-shutdown flag, edits the returned Context.
    ShutdownCoordinator::Context at(double s)
    {
        return {settings, l10n::AppLanguage::zh, listening, wall0 + seconds(s), steady0 + seconds(s)};
    }
    Effects see(const protocol::UpsStatus& st, double s, std::optional<double> percent = std::nullopt,
                std::optional<double> runtimeLower = std::nullopt)
    {
        return coordinator.statusSeen(st, percent, at(s), runtimeLower);
    }
};

// Builds the expected log entry in the category the coordinator uses for its own events,
// timestamped `s` seconds after `wall0`.
LogEvent shutdownEvent(std::string message, double s) { return {"自動關機", std::move(message), wall0 + seconds(s)}; }

}  // namespace

TEST(ShutdownCoordinatorTest, ATriggerOpensOneWarningWithItsMailOrShutsDownWithNobodyToAsk)
{
    // The same trigger at 180 s is checked twice. With an interface listening, a warning opens
    // after the event and the mail. With nobody listening, the shutdown starts at once in place of
    // the warning.
    for (bool listening : {true, false}) {
        SCOPED_TRACE(listening ? "interface listening" : "nobody listening");
        Coordination c;
        c.listening = listening;
        c.settings.emailNotificationsEnabled = true;
        EXPECT_EQ(c.see(onBattery, 0), Effects{});
        // At 179.9 s nothing happens. The default delay is 180 s, and it fires on the first status
        // at or past that mark.
        EXPECT_EQ(c.see(onBattery, 179.9), Effects{});
        Effects expected = {shutdownEvent(std::string("觸發關機警告: ") + utilityReason, 180),
                            SendMail{"Orvane UPS 自動關機警告", utilityReason}};
        if (listening) {
            // Serial 1 marks the first warning, false means not a hibernation, and 60 is the grace
            // period in seconds.
            expected.push_back(OpenShutdownWarning{1, utilityReason, false, 60});
        } else {
            expected.push_back(StartShutdown{utilityReason});
        }
        EXPECT_EQ(c.see(onBattery, 180), expected);
        EXPECT_EQ(c.coordinator.warning().phase, listening ? Phase::awaitingDecision : Phase::shuttingDown);
        EXPECT_EQ(c.coordinator.warning().reason, utilityReason);
        // Open: however long it lasts, no second warning.
        EXPECT_EQ(c.see(status(true, true), 400), Effects{});
    }
}

// The runtime rule from the settings: its own reason with the settings'
// minutes, in the warning, the event and the e-mail; off, or without an
// estimate, the outage runs on to the utility-failure delay.
TEST(ShutdownCoordinatorTest, RuntimeRuleFollowsTheSettings)
{
    struct Case {
        const char* name;
        bool enabled;
        std::optional<double> lowerSeconds;  // at 60 s into the outage
        double firesAt;
        const char* reason;
    };
    const char* runtimeReason = "剩餘供電時間可能已不足 10 分鐘,即將自動休眠以保護資料";
    const char* delayReason = "市電已中斷超過 3 分鐘,即將自動休眠以保護資料";
    // Traced against a 10-minute limit, which is 600 s. An estimate of 540 s is below it, so the
    // warning fires at 60 s, as soon as that estimate arrives. An estimate of 660 s, no estimate
    // at all, or the rule switched off all leave the 180 s utility delay as the trigger.
    for (const Case& c : {
             Case{"on, below", true, 540.0, 60, runtimeReason},
             Case{"on, above", true, 660.0, 180, delayReason},
             Case{"on, no estimate", true, std::nullopt, 180, delayReason},
             Case{"off", false, 1.0, 180, delayReason},
         }) {
        SCOPED_TRACE(c.name);
        Coordination co;
        co.settings.runtimeShutdownEnabled = c.enabled;
        co.settings.runtimeShutdownMinutes = 10;
        co.settings.shutdownActionIsHibernate = true;
        co.settings.emailNotificationsEnabled = true;
        double fired = -1;
        // Statuses come every 3 s, and the loop stops at the first non-empty result. If nothing
        // has fired by 180 s, `fired` stays at -1 and the check below fails.
        for (double t = 0; t <= 180 && fired < 0; t += 3) {
            // Before 60 s, an estimate of an hour keeps the runtime rule quiet, so any earlier
            // firing would be a fault in the rule.
            const auto lower = t >= 60 ? c.lowerSeconds : std::optional<double>(3600.0);
            const Effects out = co.see(onBattery, t, 90.0, lower);
            if (!out.empty()) {
                fired = t;
                EXPECT_EQ(out, (Effects{shutdownEvent(std::string("觸發關機警告: ") + c.reason, t),
                                        SendMail{"Orvane UPS 自動休眠警告", c.reason},
                                        OpenShutdownWarning{1, c.reason, true, 60}}));
            }
        }
        EXPECT_EQ(fired, c.firesAt);
    }
}

TEST(ShutdownCoordinatorTest, DecisionsAreAddressedToTheirWarning)
{
    struct Case {
        const char* name;
        bool hibernate;
        bool proceed;
        uint64_t serial;
        Effects expected;
        Phase after;
    };
    const std::string hibernateReason = "電池電量過低,即將自動休眠以保護資料";
    // Serial 2 names no open warning. Its decision changes nothing, and the warning stays awaiting
    // a decision.
    const std::vector<Case> cases = {
        {"cancel", false, false, 1,
         {ShowMessage{"使用者已取消本次自動關機。"}, shutdownEvent("使用者取消本次自動關機", 10)}, Phase::none},
        {"cancel a hibernation", true, false, 1,
         {ShowMessage{"使用者已取消本次自動睡眠。"}, shutdownEvent("使用者取消本次自動睡眠", 10)}, Phase::none},
        {"proceed", true, true, 1, {StartShutdown{hibernateReason}}, Phase::shuttingDown},
        {"another warning's decision", false, true, 2, {}, Phase::awaitingDecision},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Coordination co;
        co.settings.shutdownActionIsHibernate = c.hibernate;
        // A status with both flags set warns at once. With e-mail off by default, that comes to
        // two effects: the event and the opened warning.
        ASSERT_EQ(co.see(status(true, true), 0).size(), 2u);
        EXPECT_EQ(co.coordinator.decide(c.serial, c.proceed, wall0 + seconds(10)), c.expected);
        EXPECT_EQ(co.coordinator.warning().phase, c.after);
        // Only the first decision counts.
        EXPECT_EQ(co.coordinator.decide(c.serial, !c.proceed, wall0 + seconds(11)), Effects{});
    }
}

// Traced: the warning opens at 0 s. Power is back at 2 s, fails again at 4 s and resets the run,
// then is back at 6, 8 and 10 s. Only the third consecutive normal status withdraws the warning.
TEST(ShutdownCoordinatorTest, PowerBackAndStableWithdrawsAWarningStillWaiting)
{
    Coordination c;
    c.settings.shutdownActionIsHibernate = true;
    c.see(status(true, true), 0);
    EXPECT_EQ(c.see(normal, 2), Effects{});
    EXPECT_EQ(c.see(onBattery, 4), Effects{});  // the run starts over
    EXPECT_EQ(c.see(normal, 6), Effects{});
    EXPECT_EQ(c.see(normal, 8), Effects{});
    EXPECT_EQ(c.see(normal, 10), (Effects{shutdownEvent("市電已恢復,已撤銷自動休眠警告", 10), WithdrawShutdownWarning{1}}));
    EXPECT_EQ(c.coordinator.warning().phase, Phase::none);
    // A decision for the withdrawn serial is ignored.
    EXPECT_EQ(c.coordinator.decide(1, true, wall0 + seconds(11)), Effects{});
    // A new failure warns again, with a warning of its own.
    const Effects again = c.see(status(true, true), 12);
    ASSERT_FALSE(again.empty());
    // Serials keep increasing across warnings, so the next warning is number 2.
    EXPECT_EQ(std::get<OpenShutdownWarning>(again.back()).serial, 2u);
}

TEST(ShutdownCoordinatorTest, AShutdownUnderWayIsNotWithdrawn)
{
    Coordination c;
    c.see(status(true, true), 0);
    // Choosing to proceed moves the phase to shuttingDown. From there, statuses with power back no
    // longer withdraw anything.
    c.coordinator.decide(1, true, wall0);
    for (double s : {2, 4, 6, 8}) {
        EXPECT_EQ(c.see(normal, s), Effects{});
    }
    EXPECT_EQ(c.coordinator.warning().phase, Phase::shuttingDown);
    // Only shutdownFinished returns the phase to none once a shutdown is under way.
    c.coordinator.shutdownFinished();
    EXPECT_EQ(c.coordinator.warning().phase, Phase::none);
}

TEST(ShutdownCoordinatorTest, LostContactOnBatteryAfterTheRestOfTheDelay)
{
    Coordination c;
    // There is no deadline before any status on battery has been seen.
    EXPECT_EQ(c.coordinator.contactLossDeadline(c.settings), std::nullopt);
    c.see(onBattery, 0);
    c.see(onBattery, 20);
    // The deadline counts from the first status on battery (0 s), not from the latest one (20 s):
    // 0 + 180 = 180. It is computed from the settings at each call, so a 5-minute setting gives
    // 300 s.
    EXPECT_EQ(c.coordinator.contactLossDeadline(c.settings), steady0 + seconds(180));
    // A longer delay in the settings moves it.
    c.settings.shutdownDelayMinutes = 5;
    EXPECT_EQ(c.coordinator.contactLossDeadline(c.settings), steady0 + seconds(300));
    c.settings.shutdownDelayMinutes = 3;
    // One second short of the deadline nothing happens. At the deadline the warning fires, and the
    // deadline is then cleared.
    EXPECT_EQ(c.coordinator.contactLost(c.at(179)), Effects{});
    const Effects lost = c.coordinator.contactLost(c.at(180));
    ASSERT_EQ(lost.size(), 2u);
    EXPECT_EQ(lost[0], Effect{shutdownEvent("觸發關機警告: 電池供電中與 UPS 失去聯繫,即將自動關機以保護資料", 180)});
    EXPECT_EQ(c.coordinator.contactLossDeadline(c.settings), std::nullopt);
}

TEST(ShutdownCoordinatorTest, TextsOfTheShutdownItself)
{
    const TimePoint now = wall0;
    // No failure means the command went unanswered (a time-out). That is reported as if the UPS
    // had accepted it.
    const auto unanswered = std::optional<CommandFailure>{};
    // classifyFailure sorts transport errors into two kinds. An unsupported command gives the
    // "step skipped" text. Any other error is logged in the error category with its description.
    const auto unsupported = classifyFailure(transport::IndexedStringFramingError::unsupportedCommand("S02R0003"));
    const auto writeFailed = classifyFailure(transport::CypressUsbHidError::writeFailed(-5));
    struct Case {
        const char* name;
        std::optional<CommandFailure> failure;
        double delay;
        l10n::AppLanguage language;
        LogEvent expected;
    };
    const std::vector<Case> cases = {
        {"sent", unanswered, 2, l10n::AppLanguage::zh,
         {"自動關機", "已通知 UPS 在 2 分鐘後關閉輸出,市電恢復後約 3 分鐘自動恢復供電", now}},
        {"half a minute, Spanish", unanswered, 0.5, l10n::AppLanguage::es,
         {"Apagado automático",
          "Se indicó al UPS que apague su salida en 0.5 minuto(s); la energía se restablecerá unos 3 minutos después de "
          "que vuelva la energía eléctrica",
          now}},
        {"not supported", unsupported, 2, l10n::AppLanguage::zh, {"自動關機", "此機型不支援關閉 UPS 輸出,已略過此步驟", now}},
        {"failed", writeFailed, 2, l10n::AppLanguage::zh, {"錯誤", "通知 UPS 關閉輸出失敗: " + writeFailed.description, now}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The delay is in minutes and printed as given, so 0.5 appears as "0.5 minuto(s)". The
        // restore time is 3 minutes in every one of these cases.
        EXPECT_EQ(ShutdownCoordinator::outputOffOutcome(c.failure, c.delay, c.language, now), Effects{c.expected});
    }

    // A NUT server's driver applies its own delays: those are quoted, in
    // seconds, and a delay it does not report is promised no number.
    using Own = transport::UpsTransport::OwnOutputDelays;
    struct ServerCase {
        const char* name;
        Own delays;
        l10n::AppLanguage language;
        std::string expected;
    };
    // With the server's own delays, the off delay is quoted in seconds. The restore delay is
    // quoted only when the off delay is known too: the case with only a restore delay of 180 s
    // promises no number at all.
    const std::vector<ServerCase> serverCases = {
        {"both", Own{20, 180}, l10n::AppLanguage::zh,
         "已通知 UPS 在 20 秒後關閉輸出(NUT 伺服器的設定),市電恢復後約 180 秒自動恢復供電"},
        {"both, English", Own{20, 180}, l10n::AppLanguage::en,
         "Told the UPS to turn off its output in 20 second(s) (the NUT server's setting); power will be restored "
         "about 180 seconds after utility power returns"},
        {"off only, Spanish", Own{30.5, std::nullopt}, l10n::AppLanguage::es,
         "Se indicó al UPS que apague su salida en 30.5 segundo(s) (configuración del servidor NUT); la energía se "
         "restablecerá después de que vuelva la energía eléctrica"},
        {"none", Own{}, l10n::AppLanguage::zh, "已通知 UPS 關閉輸出,何時關閉由 NUT 伺服器決定;市電恢復後自動恢復供電"},
        {"restore only, English", Own{std::nullopt, 180}, l10n::AppLanguage::en,
         "Told the UPS to turn off its output when the NUT server's settings say; power will be restored after "
         "utility power returns"},
    };
    for (const auto& c : serverCases) {
        SCOPED_TRACE(c.name);
        const Effects outcome = ShutdownCoordinator::outputOffOutcome(unanswered, c.delays, c.language, now);
        ASSERT_EQ(outcome.size(), 1u);
        const LogEvent& event = std::get<LogEvent>(outcome[0]);
        // The category is looked up through Loc::t for the given language, not fixed to the
        // Chinese text.
        EXPECT_EQ(event.category, l10n::Loc::t("自動關機", c.language));
        EXPECT_EQ(event.message, c.expected);
    }
    // A failure reads the same whatever the delays.
    EXPECT_EQ(ShutdownCoordinator::outputOffOutcome(writeFailed, Own{20, 180}, l10n::AppLanguage::zh, now),
              (Effects{LogEvent{"錯誤", "通知 UPS 關閉輸出失敗: " + writeFailed.description, now}}));

    using platform::SystemPowerResult;
    // The arguments are the reason, the hibernate flag and the simulated flag. True/false gives a
    // real sleep; false/true gives a simulated shutdown.
    EXPECT_EQ(ShutdownCoordinator::shutdownRequested("R", true, false, now), shutdownEvent("已執行真實睡眠。觸發原因: R", 0));
    EXPECT_EQ(ShutdownCoordinator::shutdownRequested("R", false, true, now),
              shutdownEvent("模擬關機(未實際執行)。觸發原因: R", 0));
    // A default result, or a program still running after the wait, gives no failure text. A failed
    // result has the surrounding whitespace and line breaks trimmed from its output, and the true
    // flag selects the hibernation wording.
    EXPECT_EQ(ShutdownCoordinator::shutdownRequestFailure(SystemPowerResult{}, false), std::nullopt);
    EXPECT_EQ(ShutdownCoordinator::shutdownRequestFailure(SystemPowerResult{SystemPowerResult::Kind::stillRunning, 0, ""}, false),
              std::nullopt);
    EXPECT_EQ(ShutdownCoordinator::shutdownRequestFailure(
                  SystemPowerResult{SystemPowerResult::Kind::failed, 1, " \n\xE5\xA4\xB1\xE6\x95\x97\r\n"}, true),
              "執行自動睡眠失敗: 失敗");
    // Error output that is not UTF-8 is not shown.
    EXPECT_EQ(ShutdownCoordinator::shutdownRequestFailure(SystemPowerResult{SystemPowerResult::Kind::failed, 1, "ok\xC3"},
                                                          false),
              "執行自動關機失敗: ");
    // When the program cannot start at all, the start error's text is used as it stands.
    EXPECT_EQ(ShutdownCoordinator::shutdownRequestFailure(std::unexpected(platform::SystemPowerStartError{"no env"}), false),
              "執行自動關機失敗: no env");
}

TEST(ShutdownCoordinatorTest, TheServersForcedShutdownWarnsOnceAndStandsUntilLifted)
{
    constexpr const char* forcedReason = "UPS 的 NUT 主機即將切斷所有電腦的電源(FSD),即將自動關機以保護資料";
    Coordination c;
    auto forced = [&](const protocol::UpsStatus& st, double s, bool announced) {
        ShutdownCoordinator::Context context = c.at(s);
        // The forced-shutdown announcement travels in the Context, not in the status.
        context.forcedShutdown = announced;
        return c.coordinator.statusSeen(st, std::nullopt, context);
    };
    // On utility power, with every rule of the policy off: the server decides.
    c.settings.shutdownDelayMinutes = 60;
    EXPECT_EQ(forced(normal, 0, true), (Effects{shutdownEvent(std::string("觸發關機警告: ") + forcedReason, 0),
                                               OpenShutdownWarning{1, forcedReason, false, 60}}));
    // Power stable again does not withdraw it while the announcement stands.
    for (double s : {2.0, 4.0, 6.0, 8.0}) {
        EXPECT_EQ(forced(normal, s, true), Effects{}) << s;
    }
    EXPECT_EQ(c.coordinator.warning().phase, Phase::awaitingDecision);
    // A cancel holds for this announcement...
    ASSERT_FALSE(c.coordinator.decide(1, false, wall0 + seconds(10)).empty());
    EXPECT_EQ(forced(normal, 12, true), Effects{});
    // ...and a new one, after it was lifted, warns again.
    EXPECT_EQ(forced(normal, 14, false), Effects{});
    const Effects again = forced(normal, 16, true);
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again.back(), (Effect{OpenShutdownWarning{2, forcedReason, false, 60}}));
}
