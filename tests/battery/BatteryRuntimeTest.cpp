// The controller's battery part: the discharge under way followed status by
// status, the capacity log, and what a new capacity measurement asks for.

#include "SimulatedDischarge.h"
#include "battery/CapacityLog.h"
#include "controller/BatteryRuntime.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::battery;
using namespace orvane::battery::testing;
using controller::BatteryRuntime;

namespace {

protocol::UpsStatus reading(bool utilityFail, std::optional<double> volts, std::optional<int64_t> load = 30,
                            bool testing = false)
{
    protocol::UpsStatus s;
    s.utilityFailImmediate = utilityFail;
    s.testInProgress = testing;
    s.batteryVoltage = volts;
    s.outputCurrentPercent = load;
    return s;
}

RuntimeEstimator generic() { return *RuntimeEstimator::learn(24.0, {}); }

}  // namespace

TEST(BatteryRuntimeTest, PresentOnlyOnBatteryWithAVoltageAndAnEstimator)
{
    struct Case {
        const char* name;
        bool estimator;
        protocol::UpsStatus status;
        bool present;
    };
    for (const Case& c : {
             Case{"outage", true, reading(true, 26.4), true},
             Case{"self-test on utility power", true, reading(false, 26.4, 30, true), true},
             Case{"utility power", true, reading(false, 27.3), false},
             Case{"no battery voltage reported", true, reading(true, std::nullopt), false},
             Case{"no load reported", true, reading(true, 26.4, std::nullopt), false},
             Case{"a voltage that is not the bank's", true, reading(true, 230.0), false},
             Case{"no estimator (no usable rating)", false, reading(true, 26.4), false},
         }) {
        SCOPED_TRACE(c.name);
        BatteryRuntime r;
        r.learned(c.estimator ? std::optional(generic()) : std::nullopt, std::nullopt);
        EXPECT_FALSE(r.statusSeen(c.status, day(0)));
        EXPECT_EQ(r.remaining().has_value(), c.present);
        // On the mains the other way round: what a failure now would leave.
        const bool onMains = !c.status.utilityFailImmediate && !c.status.testInProgress && c.estimator;
        EXPECT_EQ(r.onMains().has_value(), onMains);
    }
}

// On the mains the estimate follows the load, and a battery still charging
// after a discharge holds less than a rested one.
TEST(BatteryRuntimeTest, OnTheMainsWhatAFailureNowWouldLeave)
{
    BatteryRuntime rested;
    rested.learned(generic(), std::nullopt);
    rested.statusSeen(reading(false, 27.3, 30), day(0));
    ASSERT_TRUE(rested.onMains());
    const double atThirty = rested.onMains()->expectedSeconds;
    rested.statusSeen(reading(false, 27.3, 60), day(0) + std::chrono::seconds(2));
    ASSERT_TRUE(rested.onMains());
    EXPECT_LT(rested.onMains()->expectedSeconds, atThirty * 0.7) << "a load step is followed at once";

    BatteryRuntime charging;
    charging.learned(generic(), day(0) - std::chrono::minutes(10));
    charging.statusSeen(reading(false, 27.3, 30), day(0));
    ASSERT_TRUE(charging.onMains());
    EXPECT_LT(charging.onMains()->expectedSeconds, atThirty);
    // On battery there is the discharge's own estimate instead.
    charging.statusSeen(reading(true, 26.4, 30), day(0) + std::chrono::seconds(2));
    EXPECT_FALSE(charging.onMains());
}

// Between refreshes the estimate counts down with the clock; a load step
// refreshes at once; utility power ends the discharge, and so does a silence
// longer than the history's gap (which starts a new one).
TEST(BatteryRuntimeTest, CountsDownRefreshesOnALoadStepAndEnds)
{
    SimulatedBank bank;
    Discharge d;
    bank.discharge(d, [](double t) { return t < 60 ? 30 : 60; }, 90);
    BatteryRuntime r;
    r.learned(generic(), day(0) - std::chrono::hours(2));
    std::optional<RuntimeEstimate> previous;
    double refreshedAt = 0;
    for (const DischargeSample& s : d.samples) {
        const auto at = day(0) + std::chrono::seconds(static_cast<int>(s.seconds));
        ASSERT_FALSE(r.statusSeen(reading(true, s.batteryVoltage, s.loadPercent), at));
        ASSERT_TRUE(r.remaining());
        if (previous && s.seconds - refreshedAt < 10 && s.seconds != 60) {
            // Within one refresh period: three seconds less.
            EXPECT_NEAR(r.remaining()->expectedSeconds, previous->expectedSeconds - 3, 1e-6) << s.seconds;
            EXPECT_NEAR(r.remaining()->lowerSeconds, previous->lowerSeconds - 3, 1e-6) << s.seconds;
        } else {
            refreshedAt = s.seconds;
        }
        if (s.seconds == 60) {
            EXPECT_LT(r.remaining()->expectedSeconds, previous->expectedSeconds * 0.7);  // twice the load
        }
        previous = r.remaining();
    }
    const auto end = day(0) + std::chrono::seconds(90);
    EXPECT_TRUE(r.statusSeen(reading(false, 27.0), end));
    EXPECT_FALSE(r.remaining());
    EXPECT_FALSE(r.statusSeen(reading(false, 27.0), end + std::chrono::seconds(3)));

    EXPECT_FALSE(r.statusSeen(reading(true, 26.0), end + std::chrono::seconds(60)));
    ASSERT_TRUE(r.remaining());
    // Six minutes unseen: a new discharge, not one that ended.
    EXPECT_FALSE(r.statusSeen(reading(true, 25.0), end + std::chrono::seconds(60 + 360)));
    EXPECT_TRUE(r.remaining());
}

TEST(CapacityLogTest, KeepsNewMeasurementsStartsAgainForANewBatteryAndReadsBack)
{
    const CapacityMeasurement first{day(0), 3000, 1};
    const CapacityMeasurement worn{day(100), 2400, 1};
    CapacityLog log;
    EXPECT_EQ(log.add(std::vector{first}), 1u);
    EXPECT_FALSE(log.latestAfterFirst());
    // The estimator measures the same discharges again each time it learns.
    EXPECT_EQ(log.add(std::vector{first, worn}), 1u);
    ASSERT_TRUE(log.latestAfterFirst());
    EXPECT_DOUBLE_EQ(log.latestAfterFirst()->fractionOfFirst, 0.8);

    orvane::test::TempDir dir;
    ASSERT_TRUE(log.save(dir / "battery-capacity.json"));
    const auto back = CapacityLog::loadChecked(dir / "battery-capacity.json");
    EXPECT_FALSE(back.damaged);
    EXPECT_EQ(back.value, log);

    // A capacity well above the first: a new battery, measured from there.
    EXPECT_EQ(log.add(std::vector{CapacityMeasurement{day(200), 3700, 1}}), 1u);
    EXPECT_EQ(log.measurements.size(), 1u);

    for (const char* text : {"[1]", R"({"Measurements": 3})", R"({"Measurements": [{"At": "x", "CapacitySeconds": 1}]})",
                             R"({"Measurements": [{"At": 1}]})"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(CapacityLog::decode(nlohmann::json::parse(text)));
    }
    EXPECT_TRUE(CapacityLog::decode(nlohmann::json::object())->measurements.empty());
}

TEST(CapacityMeasuredTest, MailsOnceWhenTheShareFallsBelowTheLine)
{
    struct Case {
        const char* name;
        std::optional<double> previous;
        double latest;
        bool warningOn;
        bool mailOn;
        bool mailed;
    };
    for (const Case& c : {
             Case{"first fall below 80 %", 0.85, 0.72, true, true, true},
             Case{"the first after the first measurement", std::nullopt, 0.72, true, true, true},
             Case{"already below", 0.78, 0.72, true, true, false},
             Case{"at the line", 0.85, 0.80, true, true, false},
             Case{"warning off", 0.85, 0.72, false, true, false},
             Case{"e-mail off", 0.85, 0.72, true, false, false},
         }) {
        SCOPED_TRACE(c.name);
        store::AppSettings settings(brand::AppBrand::orvane);
        settings.batteryHealthWarningEnabled = c.warningOn;
        settings.emailNotificationsEnabled = c.mailOn;
        const auto out = controller::capacityMeasured(c.previous, c.latest, settings, l10n::AppLanguage::en, day(0));
        ASSERT_FALSE(out.empty());
        // The event is stored in Chinese, whatever the language.
        EXPECT_EQ(std::get<controller::LogEvent>(out[0]).message,
                  "電池容量量測:保有首次量測容量的 " + std::to_string(std::lround(c.latest * 100)) + "%");
        ASSERT_EQ(out.size(), c.mailed ? 2u : 1u);
        if (c.mailed) {
            const auto& mail = std::get<controller::SendMail>(out[1]);
            EXPECT_EQ(mail.subject, "Orvane UPS Alert: Battery Capacity Worn");
            EXPECT_EQ(mail.body, "The battery now holds only 72% of its first measured capacity, below the 80% you "
                                 "set. Consider replacing the battery.");
        }
    }
}
