/*
 * Tests for the status evaluator, driven by Q1 reply strings parsed into statuses. Most tests feed
 * statuses one at a time through the Evaluation helper, at chosen virtual times, and then check
 * the effects it sorted into lists. The evaluator keeps rule results, the previous status, a
 * running self-test and the last metric time between calls. So the order and the times of the
 * evaluate calls decide what each test sees. The last tests go through a full Rig instead, with a
 * scripted UPS, a secret store and the published snapshots.
 */
#include "ControllerRig.h"
#include "controller/StatusEvaluator.h"
#include "support/FakeSecretStore.h"

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::controller;
using namespace orvane::controller::testing;

namespace {

protocol::UpsStatus status(const std::string& reply)
{
    // A reply that fails to parse is reported as a test failure that shows the reply. An empty
    // status is returned instead, so the case still runs to its end.
    auto parsed = protocol::UpsStatus::parse(reply);
    EXPECT_TRUE(parsed.has_value()) << reply;
    return parsed.value_or(protocol::UpsStatus{});
}

// Q1 reply with the given readings ("@" = not reported) and flags.
std::string q1(const std::string& input, const std::string& output, const std::string& load,
               const std::string& frequency, const std::string& battery, const std::string& temperature,
               const std::string& flags = "00000001")
{
    // Readings are joined by single spaces after an opening parenthesis. The second field is
    // always 229.0, and the eight-digit flags field comes last.
    return "(" + input + " 229.0 " + output + " " + load + " " + frequency + " " + battery + " " + temperature + " " +
           flags;
}

// Seconds become whole milliseconds past the virtual clock's origin, with any finer fraction
// dropped. For example, at(2.5) is the origin plus 2500 ms.
TimePoint at(double s) { return VirtualControllerClock::defaultOrigin() + std::chrono::milliseconds(int64_t(s * 1000)); }
// Uses the same offset as at(), so the wall time and the steady time handed to one evaluation
// always agree.
SteadyTimePoint steadyAt(double s) { return SteadyTimePoint{} + std::chrono::milliseconds(int64_t(s * 1000)); }

// The evaluator fed chosen statuses at chosen times, its effects sorted by
// kind: "category|message" events, alerts of each kind, messages, e-mails,
// self-test runs and metric rows.
struct Evaluation {
    // Lives as long as the Evaluation, so its edge detection and previous status carry across
    // every evaluate call in a test.
    StatusEvaluator evaluator;
    // Starts as default settings, which these tests treat as every warning rule off and e-mail
    // off, until a test turns them on.
    store::AppSettings settings;
    std::optional<double> ratedBattery;
    std::optional<double> reportedPercent;
    // Chinese is the default, which is why the expected texts are Chinese unless a test switches
    // the language.
    l10n::AppLanguage language = l10n::AppLanguage::zh;

    std::vector<std::string> events;
    std::vector<std::string> warnings;
    std::vector<std::string> critical;
    std::vector<std::string> messages;
    std::vector<SendMail> mails;
    std::vector<RecordSelfTestRun> runs;
    std::vector<TimePoint> metrics;
    // Keeps every effect in emission order, across all kinds, for tests that check the sequence of
    // effects.
    Effects all;

    void evaluate(const std::string& reply, double t)
    {
        // A fresh context is built for each call from the current settings, rating, language, both
        // clock times and the reported charge. Changing a field between calls therefore affects
        // only later evaluations.
        const Effects effects =
            evaluator.evaluate(status(reply), {settings, ratedBattery, language, at(t), steadyAt(t), reportedPercent});
        for (const Effect& effect : effects) {
            all.push_back(effect);
            if (const auto* e = std::get_if<LogEvent>(&effect)) {
                // Every logged event must carry the time of the evaluation that produced it.
                EXPECT_EQ(e->time, at(t));
                events.push_back(e->category + "|" + e->message);
            } else if (const auto* a = std::get_if<RaiseAlert>(&effect)) {
                (a->kind == RaiseAlert::Kind::thresholdWarning ? warnings : critical).push_back(a->text);
            } else if (const auto* m = std::get_if<ShowMessage>(&effect)) {
                messages.push_back(m->text);
            } else if (const auto* mail = std::get_if<SendMail>(&effect)) {
                mails.push_back(*mail);
            } else if (const auto* run = std::get_if<RecordSelfTestRun>(&effect)) {
                runs.push_back(*run);
            } else if (const auto* row = std::get_if<RecordMetric>(&effect)) {
                metrics.push_back(row->time);
            } else {
                // Catches any effect kind the switch above does not sort, so a new kind cannot
                // pass unnoticed.
                ADD_FAILURE() << "an evaluation asks for something it never should";
            }
        }
    }
    // Only the subjects are collected, so tests can compare mails in order without building whole
    // SendMail values.
    std::vector<std::string> mailSubjects() const
    {
        std::vector<std::string> out;
        for (const auto& m : mails) {
            out.push_back(m.subject);
        }
        return out;
    }
    void enableMail() { settings.emailNotificationsEnabled = true; }
};

}  // namespace

TEST(StatusEvaluationTest, ThresholdRulesCompareAtTheThresholdAndWordTheSetting)
{
    struct Case {
        const char* name;
        std::function<void(store::AppSettings&)> settings;
        std::string reply;
        std::optional<double> ratedBattery;
        ThresholdWarningState expected;
        std::string warning;  // empty: no alert
        // The charge a NUT server reports beside the voltage.
        std::optional<double> reportedPercent = std::nullopt;
    };
    const std::string normal = q1("230.0", "230.0", "025", "50.0", "27.0", "30.0");
    // Each case runs on a fresh evaluator at t = 1. A rule fires when the reading reaches its
    // threshold: load 80 warns at 80 but not at 79. The wording uses the setting's value, so 250.5
    // is printed as 250.5V.
    const std::vector<Case> cases = {
        {"load at threshold", [](auto& s) { s.loadWarningEnabled = true, s.loadWarningPercent = 80; },
         q1("230.0", "230.0", "080", "50.0", "27.0", "30.0"), 24.0, {.loadHigh = true}, "負載超過 80%"},
        {"load below threshold", [](auto& s) { s.loadWarningEnabled = true, s.loadWarningPercent = 80; },
         q1("230.0", "230.0", "079", "50.0", "27.0", "30.0"), 24.0, {}, ""},
        {"load rule disabled", [](auto& s) { s.loadWarningPercent = 10; }, normal, 24.0, {}, ""},
        {"input voltage at 250.0", [](auto& s) { s.inputVoltageWarningEnabled = true, s.inputVoltageWarningVolt = 250.0; },
         q1("250.0", "230.0", "025", "50.0", "27.0", "30.0"), 24.0, {.inputVoltageHigh = true}, "輸入電壓超過 250V"},
        {"input voltage threshold with a fraction",
         [](auto& s) { s.inputVoltageWarningEnabled = true, s.inputVoltageWarningVolt = 250.5; },
         q1("251.0", "230.0", "025", "50.0", "27.0", "30.0"), 24.0, {.inputVoltageHigh = true}, "輸入電壓超過 250.5V"},
        {"input voltage not reported", [](auto& s) { s.inputVoltageWarningEnabled = true, s.inputVoltageWarningVolt = 1; },
         q1("@", "230.0", "025", "50.0", "27.0", "30.0"), 24.0, {}, ""},
        {"output voltage", [](auto& s) { s.outputVoltageWarningEnabled = true, s.outputVoltageWarningVolt = 240; },
         q1("230.0", "240.0", "025", "50.0", "27.0", "30.0"), 24.0, {.outputVoltageHigh = true}, "輸出電壓超過 240V"},
        {"temperature", [](auto& s) { s.temperatureWarningEnabled = true, s.temperatureWarningCelsius = 49.5; },
         q1("230.0", "230.0", "025", "50.0", "27.0", "49.5"), 24.0, {.temperatureHigh = true}, "溫度超過 49.5°C"},
        {"no temperature counts as 25", [](auto& s) { s.temperatureWarningEnabled = true, s.temperatureWarningCelsius = 25; },
         q1("230.0", "230.0", "025", "50.0", "27.0", "@"), 24.0, {.temperatureHigh = true}, "溫度超過 25°C"},
        {"no temperature below a 26 threshold",
         [](auto& s) { s.temperatureWarningEnabled = true, s.temperatureWarningCelsius = 26; },
         q1("230.0", "230.0", "025", "50.0", "27.0", "@"), 24.0, {}, ""},
        // 22.2 V on a 24 V rating estimates to exactly 15 %.
        {"battery capacity at threshold",
         [](auto& s) { s.batteryCapacityWarningEnabled = true, s.batteryCapacityWarningPercent = 15; },
         q1("230.0", "230.0", "025", "50.0", "22.2", "30.0"), 24.0, {.batteryCapacityLow = true}, "電池容量低於 15%"},
        {"battery capacity above threshold",
         [](auto& s) { s.batteryCapacityWarningEnabled = true, s.batteryCapacityWarningPercent = 14; },
         q1("230.0", "230.0", "025", "50.0", "22.2", "30.0"), 24.0, {}, ""},
        {"a reported charge low at a full battery's voltage",
         [](auto& s) { s.batteryCapacityWarningEnabled = true, s.batteryCapacityWarningPercent = 20; },
         q1("230.0", "230.0", "025", "50.0", "27.0", "30.0"), 24.0, {.batteryCapacityLow = true}, "電池容量低於 20%",
         15.0},
        {"a reported charge high at a low voltage",
         [](auto& s) { s.batteryCapacityWarningEnabled = true, s.batteryCapacityWarningPercent = 20; },
         q1("230.0", "230.0", "025", "50.0", "22.2", "30.0"), 24.0, {}, "", 95.0},
        {"two rules rise together, one alert in rule order",
         [](auto& s) {
             // The comma operator chains two assignments into one statement, as in the other
             // setting lambdas.
             s.loadWarningEnabled = true, s.loadWarningPercent = 80;
             s.frequencyWarningEnabled = true, s.frequencyWarningHz = 50;
         },
         q1("230.0", "230.0", "085", "50.0", "27.0", "30.0"), 24.0, {.loadHigh = true, .frequencyHigh = true},
         "負載超過 80%\n輸入頻率超過 50Hz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Evaluation e;
        // The case's lambda switches rules on in this case's own default settings.
        c.settings(e.settings);
        e.ratedBattery = c.ratedBattery;
        e.reportedPercent = c.reportedPercent;
        e.evaluate(c.reply, 1);
        // Compares the whole warning state, so any rule set that the case does not list must stay
        // clear.
        EXPECT_EQ(e.evaluator.warnings(), c.expected);
        if (c.warning.empty()) {
            EXPECT_TRUE(e.warnings.empty());
        } else {
            EXPECT_EQ(e.warnings, std::vector<std::string>{c.warning});
        }
        // Each rising rule is one event with its own line.
        std::vector<std::string> expectedEvents;
        // Splits the expected alert on newlines, one event per line. For "負載超過 80%\n輸入頻率超過 50Hz"
        // this gives two events in the same order. The last piece is cut with npos and so runs to
        // the end. An empty warning skips the loop and expects no events.
        for (size_t from = 0; !c.warning.empty();) {
            const auto end = c.warning.find('\n', from);
            expectedEvents.push_back("狀態變化|" + c.warning.substr(from, end - from));
            if (end == std::string::npos) {
                break;
            }
            from = end + 1;
        }
        EXPECT_EQ(e.events, expectedEvents);
    }
}

TEST(StatusEvaluationTest, WarningsFireOnTheEdgeAndRecoveryOnlyLogs)
{
    Evaluation e;
    e.settings.temperatureWarningEnabled = true, e.settings.temperatureWarningCelsius = 25;
    e.settings.loadWarningEnabled = true, e.settings.loadWarningPercent = 80;
    const std::string noTemperature = q1("230.0", "230.0", "025", "50.0", "27.0", "@");
    // Four evaluations at 1, 3, 5 and 7 s all lack a temperature. Only the first may raise the
    // alert, because alerts fire on the rising edge.
    for (int i = 0; i < 4; ++i) {
        e.evaluate(noTemperature, 1 + 2 * i);
    }
    EXPECT_EQ(e.warnings, std::vector<std::string>{"溫度超過 25°C"});
    e.evaluate(q1("230.0", "230.0", "090", "50.0", "27.0", "@"), 10);
    // Load falls back under 80 here. That adds a recovery event but no alert, while the
    // temperature rule stays up.
    e.evaluate(noTemperature, 12);
    EXPECT_EQ(e.warnings, (std::vector<std::string>{"溫度超過 25°C", "負載超過 80%"}));
    EXPECT_EQ(e.events, (std::vector<std::string>{"狀態變化|溫度超過 25°C", "狀態變化|負載超過 80%",
                                                  "狀態變化|負載恢復正常"}));
    EXPECT_EQ(e.evaluator.warnings(), ThresholdWarningState{.temperatureHigh = true});
}

// The rule results outlive a reconnection: the first status of the next
// connection logs the recovery of a rule that was up.
TEST(StatusEvaluationTest, RuleResultsSurviveAReconnection)
{
    Evaluation e;
    e.settings.loadWarningEnabled = true, e.settings.loadWarningPercent = 80;
    e.evaluate(q1("230.0", "230.0", "090", "50.0", "27.0", "30.0"), 1);
    // The reset and reconnect must keep the load rule's result. Otherwise the drop to 025 at 100 s
    // would log nothing.
    e.evaluator.connectionReset();
    e.evaluator.connected();
    e.evaluate(q1("230.0", "230.0", "025", "50.0", "27.0", "30.0"), 100);
    EXPECT_EQ(e.events, (std::vector<std::string>{"狀態變化|負載超過 80%", "狀態變化|負載恢復正常"}));
}

TEST(StatusEvaluationTest, BatteryVoltageCriticalBelowElevenVoltsPerBlock)
{
    struct Case {
        std::optional<double> rated;
        std::string voltage;
        bool critical;
    };
    // The boundary itself is not critical. On a 24 V rating the line lies between 21.9 and 22.0.
    // With no rating, or a rating of 0.0, it lies between 10.9 and 11.0. A missing voltage never
    // alarms.
    const std::vector<Case> cases = {
        {24.0, "21.9", true}, {24.0, "22.0", false}, {std::nullopt, "10.9", true}, {std::nullopt, "11.0", false},
        {0.0, "10.9", true},  {18.0, "21.9", true},  {6.0, "11.0", false},         {24.0, "@", false},
    };
    for (const auto& c : cases) {
        // Names the failing case by its voltage and rating, since the table repeats voltages.
        SCOPED_TRACE(c.voltage + " V on " + (c.rated ? std::to_string(*c.rated) : "no rating"));
        Evaluation e;
        e.enableMail();
        e.ratedBattery = c.rated;
        e.evaluate(q1("230.0", "230.0", "025", "50.0", c.voltage, "30.0"), 1);
        const std::string text = "電池電壓過低,請盡快關閉裝置或將 UPS 接上市電。";
        if (c.critical) {
            EXPECT_EQ(e.critical, std::vector<std::string>{text});
            EXPECT_EQ(e.messages, std::vector<std::string>{text});
            EXPECT_EQ(e.events, std::vector<std::string>{"狀態變化|" + text});
            EXPECT_EQ(e.mailSubjects(), std::vector<std::string>{"Orvane UPS 電池電壓過低警告"});
            // The message first, then the alert, the event and the e-mail.
            ASSERT_GE(e.all.size(), 4u);
            EXPECT_TRUE(std::holds_alternative<ShowMessage>(e.all[0]));
            EXPECT_TRUE(std::holds_alternative<RaiseAlert>(e.all[1]));
            EXPECT_TRUE(std::holds_alternative<LogEvent>(e.all[2]));
            EXPECT_TRUE(std::holds_alternative<SendMail>(e.all[3]));
        } else {
            EXPECT_TRUE(e.critical.empty());
            EXPECT_TRUE(e.events.empty());
            EXPECT_TRUE(e.mails.empty());
        }
    }
}

TEST(StatusEvaluationTest, BatteryVoltageAlarmOnceThenBackToNormal)
{
    Evaluation e;
    e.ratedBattery = 24.0;
    // Both 21.0 and 20.0 are under the 24 V line, yet only one alarm is expected. The 23.0 reading
    // at 5 s then logs a recovery.
    e.evaluate(q1("230.0", "230.0", "025", "50.0", "21.0", "30.0"), 1);
    e.evaluate(q1("230.0", "230.0", "025", "50.0", "20.0", "30.0"), 3);
    e.evaluate(q1("230.0", "230.0", "025", "50.0", "23.0", "30.0"), 5);
    EXPECT_EQ(e.critical.size(), 1u);
    EXPECT_EQ(e.events, (std::vector<std::string>{"狀態變化|電池電壓過低,請盡快關閉裝置或將 UPS 接上市電。",
                                                  "狀態變化|電池電壓恢復正常"}));
    // E-mail notifications are off by default.
    EXPECT_TRUE(e.mails.empty());
}

TEST(StatusEvaluationTest, StatusTransitionsLogEventsAndUtilityMails)
{
    Evaluation e;
    e.enableMail();
    // No previous status: the first status, however abnormal, changes nothing.
    e.evaluate(q1("0.0", "230.0", "025", "50.0", "27.0", "30.0", "10000001"), 1);
    EXPECT_TRUE(e.events.empty());
    EXPECT_TRUE(e.mails.empty());

    // The change from the first status logs "市電恢復", and with mail on it also sends a mail.
    e.evaluate(q1("230.0", "230.0", "025", "50.0", "27.0", "30.0", "00000001"), 3);
    // One status can change several things at once. Its events come in the fixed order shown
    // below, and only the utility change sends a mail.
    e.evaluate(q1("0.0", "230.0", "025", "50.0", "27.0", "30.0", "11110001"), 5);
    e.evaluate(q1("230.0", "230.0", "025", "50.0", "27.0", "30.0", "00000001"), 7);
    EXPECT_EQ(e.events, (std::vector<std::string>{
                            "狀態變化|市電恢復", "狀態變化|市電中斷", "狀態變化|電池低電量", "狀態變化|Bypass 啟動",
                            "狀態變化|UPS 故障", "狀態變化|市電恢復", "狀態變化|電池電量恢復正常",
                            "狀態變化|Bypass 解除", "狀態變化|UPS 故障解除"}));
    EXPECT_EQ(e.mailSubjects(), (std::vector<std::string>{"Orvane UPS 通知:市電恢復", "Orvane UPS 告警:市電中斷",
                                                          "Orvane UPS 通知:市電恢復"}));
    EXPECT_EQ(e.mails[1].body, "市電中斷,UPS 已切換為電池供電。");
}

TEST(StatusEvaluationTest, UtilityFailureIsLoggedWithMailOff)
{
    Evaluation e;
    e.evaluate(q1("230.0", "230.0", "025", "50.0", "27.0", "30.0"), 1);
    // The event is logged even though e-mail is off.
    e.evaluate(q1("0.0", "230.0", "025", "50.0", "27.0", "30.0", "10000001"), 3);
    EXPECT_EQ(e.events, std::vector<std::string>{"狀態變化|市電中斷"});
    EXPECT_TRUE(e.mails.empty());
}

TEST(StatusEvaluationTest, SelfTestRunIsRecordedFromItsFlags)
{
    Evaluation e;
    // The run is stamped from the first in-progress status at 3 s to the first normal one at 13 s.
    // The repeat at 5 s does not restart it.
    e.evaluate(normalStatus, 1);
    e.evaluate(testInProgressStatus, 3);
    e.evaluate(testInProgressStatus, 5);
    e.evaluate(normalStatus, 13);
    EXPECT_EQ(e.runs, (std::vector<RecordSelfTestRun>{{at(3), at(13)}}));

    // A run under way when the connection is reset is not recorded.
    e.evaluate(testInProgressStatus, 15);
    // The reset drops the run that started at 15 s, so the normal statuses at 17 and 19 s record
    // nothing.
    e.evaluator.connectionReset();
    e.evaluate(normalStatus, 17);
    e.evaluate(normalStatus, 19);
    EXPECT_EQ(e.runs.size(), 1u);
}

TEST(StatusEvaluationTest, OneMetricRowPerTwoSecondsExceptDuringASelfTest)
{
    Evaluation e;
    // Without a self-test, rows come at least two seconds apart. The row at 1 s is kept, 2.5 s is
    // only 1.5 s later and is skipped, and 3 s is kept. During the test, rows at 4 and 5.5 s are
    // both kept despite the shorter gaps.
    e.evaluate(normalStatus, 1);
    e.evaluate(normalStatus, 2.5);
    e.evaluate(normalStatus, 3);
    e.evaluate(testInProgressStatus, 4);
    e.evaluate(testInProgressStatus, 5.5);
    EXPECT_EQ(e.metrics, (std::vector<TimePoint>{at(1), at(3), at(4), at(5.5)}));
}

TEST(StatusEvaluationTest, NotificationMailsLogInWithThePasswordFromTheSecretStore)
{
    orvane::test::FakeSecretStore secrets;
    secrets.secret = "s3cret";
    // The rig is not started yet, so the settings file and the secret store are in place before
    // the controller reads them.
    Rig rig(/*autoStart=*/false);
    store::AppSettings onDisk;
    onDisk.emailNotificationsEnabled = true;
    onDisk.smtpHost = "127.0.0.1";
    onDisk.smtpUsername = "monitor@example.com";
    onDisk.emailToAddress = "admin@example.com";
    ASSERT_TRUE(onDisk.save(rig.dir.path() / "settings.json"));
    rig.secrets = &secrets;
    rig.start();

    std::string reply = normalStatus;
    UpsScript ups;
    // The lambda reads the reply by reference, so reassigning it later changes what the scripted
    // UPS answers.
    ups.status = [&reply] { return ScriptedReply{reply, 0.1}; };
    ASSERT_TRUE(rig.connect(ups));
    reply = q1("0.0", "230.0", "025", "50.0", "27.0", "30.0", "10000001");
    // Three virtual seconds give the poll time to see the failure and submit the mail.
    rig.runFor(3);
    ASSERT_EQ(rig.mailSender->submissions.size(), 1u);
    ASSERT_TRUE(rig.mailSender->submissions[0].login.has_value());
    EXPECT_EQ(rig.mailSender->submissions[0].login->password, "s3cret");

    // A settings change keeps the password out of the file.
    rig.controller->updateSettings([](store::AppSettings& s) { s.loadWarningEnabled = true; });
    // The password must not appear in the saved file, while the store keeps it unchanged.
    EXPECT_EQ(store::AppSettings::load(rig.dir.path() / "settings.json").smtpPassword, "");
    EXPECT_EQ(secrets.secret, "s3cret");
}

TEST(StatusEvaluationTest, NotificationMailsAreInTheInterfaceLanguage)
{
    Evaluation e;
    e.enableMail();
    e.language = l10n::AppLanguage::en;
    e.evaluate(normalStatus, 1);
    // Only the utility-loss change sends a mail, and its texts follow the English setting.
    e.evaluate(q1("0.0", "230.0", "025", "50.0", "27.0", "30.0", "10000001"), 3);
    ASSERT_EQ(e.mails.size(), 1u);
    EXPECT_EQ(e.mails[0].subject, "Orvane UPS Alert: Utility Power Lost");
    EXPECT_EQ(e.mails[0].body, "Utility power has been lost. The UPS has switched to battery power.");
    // Events stay Chinese whatever the language.
    EXPECT_EQ(e.events, std::vector<std::string>{"狀態變化|市電中斷"});
}

// The controller's part: a status's effects reach the history, the alerts
// and the message line, and the snapshot it publishes says what it means.
TEST(StatusEvaluationTest, APollPerformsItsEvaluationAndPublishesTheSnapshot)
{
    Rig rig;
    std::vector<std::string> alerts;
    std::vector<MonitorSnapshot> published;
    rig.controller->setThresholdWarningTriggered([&](const std::string& t) { alerts.push_back(t); });
    rig.controller->setStatusUpdated([&](const MonitorSnapshot& s) { published.push_back(s); });
    // The load rule is turned on through the controller before connecting, so the first poll after
    // the reply changes is judged against it.
    rig.controller->updateSettings([](store::AppSettings& s) { s.loadWarningEnabled = true, s.loadWarningPercent = 80; });
    std::string reply = normalStatus;
    UpsScript ups;
    ups.status = [&reply] { return ScriptedReply{reply, 0.1}; };
    ASSERT_TRUE(rig.connect(ups));
    // This one poll brings a utility loss, load 85 over the threshold, and 21.0 V on a doubled
    // rating, which is under the battery line.
    reply = "(000.0 229.0 000.0 085 50.0 21.0 30.0 10000000";
    const size_t before = published.size();
    // Waits until at least one snapshot after this poll has been published, for at most three
    // seconds.
    ASSERT_TRUE(rig.harness.runUntil([&] { return published.size() > before; }, seconds(3)));

    EXPECT_EQ(alerts, std::vector<std::string>{"負載超過 80%"});
    EXPECT_EQ(rig.events(), (std::vector<std::string>{"狀態變化|市電中斷", "狀態變化|負載超過 80%",
                                                      "狀態變化|電池電壓過低,請盡快關閉裝置或將 UPS 接上市電。"}));
    const MonitorSnapshot& s = published.back();
    // Sequence numbers rise by exactly one for each published snapshot, with no gaps.
    EXPECT_EQ(s.sequence, published.front().sequence + published.size() - 1);
    EXPECT_EQ(s.connectionState, protocol::UpsConnectionState::connected);
    EXPECT_EQ(s.connectionLabel, hidLabel);
    // The alarm's message was cleared by the poll, as every message is.
    EXPECT_EQ(s.message, "");
    ASSERT_TRUE(s.status.has_value());
    EXPECT_EQ(s.status->rawResponse, reply);
    EXPECT_EQ(s.warnings, ThresholdWarningState{.loadHigh = true});
    EXPECT_EQ(s.beeperOn, false);
    EXPECT_TRUE(s.outputOff);
    EXPECT_EQ(s.identity.upsModel, "LI-1500");
    EXPECT_EQ(s.identity.ratedBatteryVoltageMultiplier, 2.0);
    ASSERT_TRUE(s.batteryPercent.has_value());
    // The snapshot's charge is the voltage estimate, which is zero at this voltage.
    EXPECT_EQ(*s.batteryPercent, 0.0);  // 21.0 V on a 24 V bank
    EXPECT_EQ(s.time, rig.harness.clock.now());
}
