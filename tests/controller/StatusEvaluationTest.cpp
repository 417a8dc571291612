#include "ControllerRig.h"
#include "support/FakeSecretStore.h"

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::controller;
using namespace orvane::controller::testing;

namespace {

protocol::UpsStatus status(const std::string& reply)
{
    auto parsed = protocol::UpsStatus::parse(reply);
    EXPECT_TRUE(parsed.has_value()) << reply;
    return parsed.value_or(protocol::UpsStatus{});
}

// Q1 reply with the given readings ("@" = not reported) and flags.
std::string q1(const std::string& input, const std::string& output, const std::string& load,
               const std::string& frequency, const std::string& battery, const std::string& temperature,
               const std::string& flags = "00000001")
{
    return "(" + input + " 229.0 " + output + " " + load + " " + frequency + " " + battery + " " + temperature + " " +
           flags;
}

TimePoint at(double s) { return VirtualControllerClock::defaultOrigin() + std::chrono::milliseconds(int64_t(s * 1000)); }
SteadyTimePoint steadyAt(double s) { return SteadyTimePoint{} + std::chrono::milliseconds(int64_t(s * 1000)); }

// A controller that is never connected; the evaluation steps are driven
// directly with chosen statuses and times.
struct EvaluationRig {
    Rig rig;
    std::vector<std::string> warnings;
    std::vector<std::string> critical;

    EvaluationRig()
    {
        rig.controller->setThresholdWarningTriggered([this](const std::string& t) { warnings.push_back(t); });
        rig.controller->setBatteryVoltageCriticalTriggered([this](const std::string& t) { critical.push_back(t); });
    }
    void settings(const std::function<void(store::AppSettings&)>& change) { rig.controller->updateSettings(change); }
    // One poll's evaluation in the poll's order.
    void evaluate(const std::string& reply, double t)
    {
        auto a = rig.access();
        const auto s = status(reply);
        a.logStatusTransitions(s, at(t));
        a.previousStatus() = s;
        a.updateThresholdWarnings(s, at(t));
        a.logMetricIfDue(s, at(t), steadyAt(t));
    }
    std::vector<std::string> events() const { return rig.events(); }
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
        std::string warning;  // empty: no callback
    };
    const std::string normal = q1("230.0", "230.0", "025", "50.0", "27.0", "30.0");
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
        {"two rules rise together, one callback in rule order",
         [](auto& s) {
             s.loadWarningEnabled = true, s.loadWarningPercent = 80;
             s.frequencyWarningEnabled = true, s.frequencyWarningHz = 50;
         },
         q1("230.0", "230.0", "085", "50.0", "27.0", "30.0"), 24.0, {.loadHigh = true, .frequencyHigh = true},
         "負載超過 80%\n輸入頻率超過 50Hz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EvaluationRig e;
        e.settings(c.settings);
        e.rig.access().ratedBatteryVoltage() = c.ratedBattery;
        e.evaluate(c.reply, 1);
        EXPECT_EQ(e.rig.controller->latestThresholdWarnings(), c.expected);
        if (c.warning.empty()) {
            EXPECT_TRUE(e.warnings.empty());
        } else {
            EXPECT_EQ(e.warnings, std::vector<std::string>{c.warning});
        }
        // Each rising rule is one event with its own line.
        std::vector<std::string> expectedEvents;
        for (size_t from = 0; !c.warning.empty();) {
            const auto end = c.warning.find('\n', from);
            expectedEvents.push_back("狀態變化|" + c.warning.substr(from, end - from));
            if (end == std::string::npos) {
                break;
            }
            from = end + 1;
        }
        EXPECT_EQ(e.events(), expectedEvents);
    }
}

TEST(StatusEvaluationTest, WarningsFireOnTheEdgeAndRecoveryOnlyLogs)
{
    EvaluationRig e;
    e.settings([](auto& s) {
        s.temperatureWarningEnabled = true, s.temperatureWarningCelsius = 25;
        s.loadWarningEnabled = true, s.loadWarningPercent = 80;
    });
    const std::string noTemperature = q1("230.0", "230.0", "025", "50.0", "27.0", "@");
    for (int i = 0; i < 4; ++i) {
        e.evaluate(noTemperature, 1 + 2 * i);
    }
    EXPECT_EQ(e.warnings, std::vector<std::string>{"溫度超過 25°C"});
    e.evaluate(q1("230.0", "230.0", "090", "50.0", "27.0", "@"), 10);
    e.evaluate(noTemperature, 12);
    EXPECT_EQ(e.warnings, (std::vector<std::string>{"溫度超過 25°C", "負載超過 80%"}));
    EXPECT_EQ(e.events(), (std::vector<std::string>{"狀態變化|溫度超過 25°C", "狀態變化|負載超過 80%",
                                                    "狀態變化|負載恢復正常"}));
    EXPECT_EQ(e.rig.controller->latestThresholdWarnings(), ThresholdWarningState{.temperatureHigh = true});
}

TEST(StatusEvaluationTest, BatteryVoltageCriticalBelowElevenVoltsPerBlock)
{
    struct Case {
        std::optional<double> rated;
        std::string voltage;
        bool critical;
    };
    const std::vector<Case> cases = {
        {24.0, "21.9", true}, {24.0, "22.0", false}, {std::nullopt, "10.9", true}, {std::nullopt, "11.0", false},
        {0.0, "10.9", true},  {18.0, "21.9", true},  {6.0, "11.0", false},         {24.0, "@", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.voltage + " V on " + (c.rated ? std::to_string(*c.rated) : "no rating"));
        EvaluationRig e;
        e.rig.enableMail();
        e.rig.access().ratedBatteryVoltage() = c.rated;
        e.evaluate(q1("230.0", "230.0", "025", "50.0", c.voltage, "30.0"), 1);
        const std::string text = "電池電壓過低,請盡快關閉裝置或將 UPS 接上市電。";
        if (c.critical) {
            EXPECT_EQ(e.critical, std::vector<std::string>{text});
            EXPECT_EQ(e.rig.texts("message"), std::vector<std::string>{"message " + text});
            EXPECT_EQ(e.events(), std::vector<std::string>{"狀態變化|" + text});
            EXPECT_EQ(e.rig.mailSubjects(), std::vector<std::string>{"Orvane UPS 電池電壓過低警告"});
        } else {
            EXPECT_TRUE(e.critical.empty());
            EXPECT_TRUE(e.events().empty());
            EXPECT_TRUE(e.rig.mailSubjects().empty());
        }
    }
}

TEST(StatusEvaluationTest, BatteryVoltageAlarmOnceThenBackToNormal)
{
    EvaluationRig e;
    e.rig.access().ratedBatteryVoltage() = 24.0;
    e.evaluate(q1("230.0", "230.0", "025", "50.0", "21.0", "30.0"), 1);
    e.evaluate(q1("230.0", "230.0", "025", "50.0", "20.0", "30.0"), 3);
    e.evaluate(q1("230.0", "230.0", "025", "50.0", "23.0", "30.0"), 5);
    EXPECT_EQ(e.critical.size(), 1u);
    EXPECT_EQ(e.events(), (std::vector<std::string>{"狀態變化|電池電壓過低,請盡快關閉裝置或將 UPS 接上市電。",
                                                    "狀態變化|電池電壓恢復正常"}));
    // E-mail notifications are off by default.
    EXPECT_TRUE(e.rig.mailSubjects().empty());
}

TEST(StatusEvaluationTest, StatusTransitionsLogEventsAndUtilityMails)
{
    EvaluationRig e;
    e.rig.enableMail();
    // No previous status: the first status, however abnormal, changes nothing.
    e.evaluate(q1("0.0", "230.0", "025", "50.0", "27.0", "30.0", "10000001"), 1);
    EXPECT_TRUE(e.events().empty());
    EXPECT_TRUE(e.rig.mailSubjects().empty());

    e.evaluate(q1("230.0", "230.0", "025", "50.0", "27.0", "30.0", "00000001"), 3);
    e.evaluate(q1("0.0", "230.0", "025", "50.0", "27.0", "30.0", "11110001"), 5);
    e.evaluate(q1("230.0", "230.0", "025", "50.0", "27.0", "30.0", "00000001"), 7);
    EXPECT_EQ(e.events(), (std::vector<std::string>{
                              "狀態變化|市電恢復", "狀態變化|市電中斷", "狀態變化|電池低電量", "狀態變化|Bypass 啟動",
                              "狀態變化|UPS 故障", "狀態變化|市電恢復", "狀態變化|電池電量恢復正常",
                              "狀態變化|Bypass 解除", "狀態變化|UPS 故障解除"}));
    EXPECT_EQ(e.rig.mailSubjects(), (std::vector<std::string>{"Orvane UPS 通知:市電恢復", "Orvane UPS 告警:市電中斷",
                                                              "Orvane UPS 通知:市電恢復"}));
    EXPECT_EQ(e.rig.mailSender->submissions[1].message.body, "市電中斷,UPS 已切換為電池供電。");
}

TEST(StatusEvaluationTest, UtilityFailureIsLoggedWithMailOff)
{
    EvaluationRig e;
    e.evaluate(q1("230.0", "230.0", "025", "50.0", "27.0", "30.0"), 1);
    e.evaluate(q1("0.0", "230.0", "025", "50.0", "27.0", "30.0", "10000001"), 3);
    EXPECT_EQ(e.events(), std::vector<std::string>{"狀態變化|市電中斷"});
    EXPECT_TRUE(e.rig.mailSender->submissions.empty());
}

TEST(StatusEvaluationTest, SelfTestRunIsRecordedFromItsFlags)
{
    EvaluationRig e;
    e.evaluate(normalStatus, 1);
    e.evaluate(testInProgressStatus, 3);
    e.evaluate(testInProgressStatus, 5);
    e.evaluate(normalStatus, 13);
    const auto runs = e.rig.controller->dataLogger()->querySelfTestRuns(TimePoint{}, TimePoint::max());
    ASSERT_TRUE(runs.has_value());
    EXPECT_EQ(*runs, (std::vector<store::SelfTestRun>{{at(3), at(13)}}));
}

TEST(StatusEvaluationTest, OneMetricRowPerTwoSecondsExceptDuringASelfTest)
{
    EvaluationRig e;
    e.evaluate(normalStatus, 1);
    e.evaluate(normalStatus, 2.5);
    e.evaluate(normalStatus, 3);
    e.evaluate(testInProgressStatus, 4);
    e.evaluate(testInProgressStatus, 5.5);
    const auto rows = e.rig.controller->dataLogger()->queryMetrics(TimePoint{}, TimePoint::max());
    ASSERT_TRUE(rows.has_value());
    std::vector<TimePoint> times;
    for (const auto& r : *rows) {
        times.push_back(r.timestamp);
    }
    EXPECT_EQ(times, (std::vector<TimePoint>{at(1), at(3), at(4), at(5.5)}));
}

TEST(StatusEvaluationTest, NotificationMailsLogInWithThePasswordFromTheSecretStore)
{
    orvane::test::FakeSecretStore secrets;
    secrets.secret = "s3cret";
    Rig rig(/*autoStart=*/false);
    store::AppSettings onDisk;
    onDisk.emailNotificationsEnabled = true;
    onDisk.smtpHost = "127.0.0.1";
    onDisk.smtpUsername = "monitor@example.com";
    onDisk.emailToAddress = "admin@example.com";
    ASSERT_TRUE(onDisk.save(rig.dir.path() / "settings.json"));
    rig.secrets = &secrets;
    rig.start();

    auto a = rig.access();
    a.logStatusTransitions(status(normalStatus), at(1));
    a.previousStatus() = status(normalStatus);
    a.logStatusTransitions(status(q1("0.0", "230.0", "025", "50.0", "27.0", "30.0", "10000001")), at(3));
    ASSERT_EQ(rig.mailSender->submissions.size(), 1u);
    ASSERT_TRUE(rig.mailSender->submissions[0].login.has_value());
    EXPECT_EQ(rig.mailSender->submissions[0].login->password, "s3cret");

    // A settings change keeps the password out of the file.
    rig.controller->updateSettings([](store::AppSettings& s) { s.loadWarningEnabled = true; });
    EXPECT_EQ(store::AppSettings::load(rig.dir.path() / "settings.json").smtpPassword, "");
    EXPECT_EQ(secrets.secret, "s3cret");
}

TEST(StatusEvaluationTest, NotificationMailsAreInTheInterfaceLanguage)
{
    EvaluationRig e;
    e.rig.enableMail();
    e.settings([](auto& s) { s.language = "en"; });
    e.evaluate(normalStatus, 1);
    e.evaluate(q1("0.0", "230.0", "025", "50.0", "27.0", "30.0", "10000001"), 3);
    ASSERT_EQ(e.rig.mailSender->submissions.size(), 1u);
    EXPECT_EQ(e.rig.mailSender->submissions[0].message.subject, "Orvane UPS Alert: Utility Power Lost");
    EXPECT_EQ(e.rig.mailSender->submissions[0].message.body,
              "Utility power has been lost. The UPS has switched to battery power.");
    // Events stay Chinese whatever the language.
    EXPECT_EQ(e.events(), std::vector<std::string>{"狀態變化|市電中斷"});
}
