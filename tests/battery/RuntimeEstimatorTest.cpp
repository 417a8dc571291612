/*
 * Exercises RuntimeEstimator and RuntimeLearner on discharges produced by SimulatedBank, whose
 * secondsLeft gives the true runtime each estimate is judged against. The helpers build a learned
 * estimator for a 24 V rating and an empty outage to feed samples into. relativeError, width and
 * holds score how close an estimate is, how wide its range is, and whether the range covers the
 * truth. The tests run from refusing unusable input, through the generic and learned models,
 * calibration and capacity fade, to incremental learning matching learning from the whole history.
 */
#include "battery/RuntimeEstimator.h"
#include "battery/CalibrationSetting.h"

#include "SimulatedDischarge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace orvane::battery;
namespace brand = orvane::brand;
namespace store = orvane::store;
using namespace orvane::battery::testing;
namespace sim = orvane::sim;

namespace {

// 27 V is used as the full-charge reading against this rating. The 2.1 V and 51 V refusal cases
// are also judged against it.
constexpr double ratedVolts = 24.0;

// This is a fraction of the truth. For example, an expectation of 660 s against a true 600 s gives
// 0.10.
double relativeError(const RuntimeEstimate& e, double truth) { return std::abs(e.expectedSeconds - truth) / truth; }
// The range is a ratio of upper to lower bound, so it does not depend on the runtime's scale. A
// width of 2.5 means the upper bound is two and a half times the lower.
double width(const RuntimeEstimate& e) { return e.upperSeconds / e.lowerSeconds; }
bool holds(const RuntimeEstimate& e, double truth) { return truth >= e.lowerSeconds && truth <= e.upperSeconds; }

// Builds an outage with no samples, no rest time and not ended, which makes it a discharge still
// under way.
Discharge outage(TimePoint start) { return {DischargeKind::outage, start, {}, std::nullopt, false}; }

RuntimeEstimator learned(std::span<const Discharge> history, std::optional<RuntimeCalibration> calibration = {})
{
    auto e = RuntimeEstimator::learn(ratedVolts, history, calibration);
    EXPECT_TRUE(e);
    // If learning fails, the expectation records it and the function returns the estimator learned
    // from an empty history. That call is dereferenced unchecked, which relies on ratedVolts being
    // accepted.
    return e.value_or(*RuntimeEstimator::learn(ratedVolts, {}));
}

}  // namespace

TEST(RuntimeEstimatorTest, AbsentRatherThanGuessed)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A missing, zero, negative or NaN rating all refuse to learn, even from an empty history.
    for (const std::optional<double> rating : {std::optional<double>{}, std::optional<double>{0.0}, std::optional{-24.0},
                                               std::optional{nan}}) {
        SCOPED_TRACE(rating ? std::to_string(*rating) : "none");
        EXPECT_FALSE(RuntimeEstimator::learn(rating, {}));
    }

    // With no history, the estimator is on the generic basis.
    const auto estimator = learned({});
    struct Case {
        const char* name;
        std::optional<int> load;
        std::optional<double> volts;
    };
    const Case cases[] = {
        {"no battery voltage reported", 25, std::nullopt},
        {"no load reported", std::nullopt, 25.2},
        {"a per-cell voltage on a 24 V rating", 25, 2.1},
        {"a 48 V bank's voltage on a 24 V rating", 25, 51.0},
        {"a voltage that is not a number", 25, nan},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(estimator.fromFullCharge(c.load, c.volts, day(0)));
        Discharge d = outage(day(0));
        // Sixty samples 3 s apart carry the same unusable reading, so remaining() has nothing it
        // can use either.
        for (int i = 0; i < 60; ++i) {
            d.samples.push_back({3.0 * i, c.load, c.volts});
        }
        EXPECT_FALSE(estimator.remaining(d));
    }
    EXPECT_FALSE(estimator.remaining(outage(day(0))));  // not one reading yet

    // A voltage reported once is enough: the readings in between carry it.
    Discharge sparse = outage(day(0));
    sparse.samples = {{0, 25, 25.2}, {3, 25, std::nullopt}, {6, std::nullopt, std::nullopt}};
    EXPECT_TRUE(estimator.remaining(sparse));
}

TEST(RuntimeEstimatorTest, WideBeforeAnyDischargeTightAfterOneFullDischarge)
{
    SimulatedBank sim;
    // The whole learned history is one self-test run until battery low at half load.
    const Discharge history[] = {sim.testUntilLow(50, day(0))};
    const auto before = learned({});
    const auto after = learned(history);
    EXPECT_EQ(before.basis(), RuntimeBasis::generic);
    EXPECT_EQ(after.basis(), RuntimeBasis::learned);

    // At loads other than the one observed, from full and along an outage.
    for (int load : {15, 25, 80}) {
        SCOPED_TRACE(load);
        SimulatedBank bank;
        const auto generic = before.fromFullCharge(load, 27.0, day(30));
        const auto full = after.fromFullCharge(load, 27.0, day(30));
        ASSERT_TRUE(generic && full);
        // The generic range must be wide, over 2.5, yet still cover the truth. After one full
        // discharge it must be under 1.6 and within 10 %.
        EXPECT_GT(width(*generic), 2.5);
        EXPECT_TRUE(holds(*generic, bank.secondsLeft(load)));
        EXPECT_LT(width(*full), 1.6);
        EXPECT_LT(relativeError(*full, bank.secondsLeft(load)), 0.10);
        EXPECT_TRUE(holds(*full, bank.secondsLeft(load)));

        Discharge d = outage(day(30));
        const double runtime = bank.secondsLeft(load);
        // Near the end the charge left is a small difference of two large
        // ones: the error grows, and the range with it.
        for (auto [share, error] : {std::pair{0.1, 0.10}, {0.4, 0.10}, {0.7, 0.25}}) {
            // d.samples.size() * 3.0 counts the time already discharged at 3 s a sample, so d is
            // extended to share × runtime. For example, at 0.4 of 3000 s with 100 samples already,
            // it adds 900 s.
            bank.discharge(d, [load](double) { return load; }, share * runtime - d.samples.size() * 3.0);
            const auto e = after.remaining(d);
            ASSERT_TRUE(e);
            SCOPED_TRACE(share);
            EXPECT_LT(relativeError(*e, bank.secondsLeft(load)), error);
            EXPECT_TRUE(holds(*e, bank.secondsLeft(load)));
        }
    }
}

TEST(RuntimeEstimatorTest, TheDischargeUnderWayNarrowsTheGenericModel)
{
    // A battery at half its capacity, never seen before: the fall of its
    // voltage tells, and the range closes around the truth.
    sim::SimBatteryModel worn;
    worn.health = 0.5;
    SimulatedBank bank(worn);
    const auto estimator = learned({});
    Discharge d = outage(day(0));
    const double runtime = bank.secondsLeft(25);
    std::optional<RuntimeEstimate> early;
    std::optional<RuntimeEstimate> late;
    bank.discharge(d, [](double) { return 25; }, 0.15 * runtime);
    early = estimator.remaining(d);
    // The second call adds 45 % more, so late is read at 60 % of the runtime.
    bank.discharge(d, [](double) { return 25; }, 0.45 * runtime);
    late = estimator.remaining(d);
    ASSERT_TRUE(early && late);
    EXPECT_LT(width(*late), width(*early));
    EXPECT_LT(relativeError(*late, bank.secondsLeft(25)), 0.3);
    EXPECT_TRUE(holds(*late, bank.secondsLeft(25)));
}

TEST(RuntimeEstimatorTest, LoadStepMovesTheEstimateAtOnce)
{
    SimulatedBank sim;
    const Discharge history[] = {sim.testUntilLow(40, day(0))};
    const auto estimator = learned(history);
    SimulatedBank bank;
    Discharge d = outage(day(10));
    bank.discharge(d, [](double) { return 20; }, 300);
    const auto light = estimator.remaining(d);
    // Only 3 s at 70 % follow 300 s at 20 %. The heavy estimate must already be within 15 % of the
    // truth and less than a third of the light one.
    bank.discharge(d, [](double) { return 70; }, 3);
    const auto heavy = estimator.remaining(d);
    ASSERT_TRUE(light && heavy);
    EXPECT_LT(relativeError(*heavy, bank.secondsLeft(70)), 0.15);
    EXPECT_LT(heavy->expectedSeconds * 3, light->expectedSeconds);
}

TEST(RuntimeEstimatorTest, CalibrationLikeNuts)
{
    // Two runtimes measured from full, as a user would with a stopwatch.
    SimulatedBank bank;
    // The pairs are load and seconds from full, taken at 30 % and 70 %. The checks below at 20 %
    // and 90 % reach outside that span.
    const RuntimeCalibration measured{30, bank.secondsLeft(30), 70, bank.secondsLeft(70)};
    const auto calibrated = learned({}, measured);
    EXPECT_EQ(calibrated.basis(), RuntimeBasis::calibrated);
    for (int load : {20, 50, 90}) {
        SCOPED_TRACE(load);
        const auto e = calibrated.fromFullCharge(load, 27.0, day(0));
        ASSERT_TRUE(e);
        EXPECT_LT(relativeError(*e, bank.secondsLeft(load)), 0.10);
        EXPECT_TRUE(holds(*e, bank.secondsLeft(load)));
    }

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const RuntimeCalibration unusable[] = {
        {30, 0, 70, 600}, {0, 1500, 70, 600}, {30, -1500, 70, 600}, {30, nan, 70, 600}};
    for (const auto& c : unusable) {
        EXPECT_EQ(learned({}, c).basis(), RuntimeBasis::generic);
    }
    // Both at one load: the runtime is taken, the exponent stays generic.
    const auto oneLoad = learned({}, RuntimeCalibration{50, bank.secondsLeft(50), 50, bank.secondsLeft(50)});
    // The estimate is dereferenced without a check, so a refusal here would end the test.
    EXPECT_LT(relativeError(*oneLoad.fromFullCharge(50, 27.0, day(0)), bank.secondsLeft(50)), 0.10);
}

// What the settings page refuses, and the controller with it: only two
// different loads within 1...100 % with the shorter runtime at the higher.
TEST(RuntimeEstimatorTest, CalibrationSettingUsableOrRefusedWithItsReason)
{
    struct Case {
        store::RuntimeCalibrationSetting setting;
        const char* problem;  // none: usable
    } cases[] = {
        {{30, 20, 70, 6}, nullptr},
        {{70, 6, 30, 20}, nullptr},
        {{0, 0, 0, 0}, "負載需介於 1% 到 100% 之間"},
        {{30, 20, 101, 6}, "負載需介於 1% 到 100% 之間"},
        {{30, 20, 70, 0}, "供電時間需大於 0 分鐘"},
        {{50, 20, 50, 6}, "兩組的負載不能相同"},
        {{30, 6, 70, 6}, "負載較高的一組,供電時間必須較短"},
        {{70, 20, 30, 6}, "負載較高的一組,供電時間必須較短"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.setting.firstLoadPercent << " " << c.setting.firstRuntimeMinutes << " "
                                          << c.setting.secondLoadPercent << " " << c.setting.secondRuntimeMinutes);
        const auto problem = calibrationProblem(c.setting);
        EXPECT_EQ(problem, c.problem ? std::optional<std::string_view>(c.problem) : std::nullopt);
        store::AppSettings settings(brand::AppBrand::orvane);
        settings.runtimeCalibration = c.setting;
        // calibrationFrom gives a value exactly when calibrationProblem finds no reason to refuse.
        EXPECT_EQ(calibrationFrom(settings).has_value(), c.problem == nullptr);
    }
    store::AppSettings settings(brand::AppBrand::orvane);
    settings.runtimeCalibration = store::RuntimeCalibrationSetting{30, 20, 70, 6.5};
    // Minutes become seconds: 20 min gives 1200 s and 6.5 min gives 390 s.
    EXPECT_EQ(calibrationFrom(settings), (RuntimeCalibration{30, 1200, 70, 390}));
}

TEST(RuntimeEstimatorTest, CapacityMeasuredAtEachFullEnoughDischarge)
{
    // The same bank a year and two years on, fading to 85 % and 65 %.
    SimulatedBank young;
    sim::SimBatteryModel older;
    older.health = 0.85;
    sim::SimBatteryModel old;
    old.health = 0.65;
    SimulatedBank middle(older);
    SimulatedBank aged(old);
    std::vector<Discharge> history = {young.testUntilLow(50, day(0))};
    // A short outage and a ten-second test measure nothing.
    Discharge brief = outage(day(100));
    middle.discharge(brief, [](double) { return 30; }, 180);
    // Marking the outage as ended makes it eligible for learning, so it is left out only for being
    // too short.
    brief.ended = true;
    history.push_back(brief);
    Discharge tenSeconds{DischargeKind::selfTest, day(200), {}, std::nullopt, true};
    middle.discharge(tenSeconds, [](double) { return 30; }, 10);
    history.push_back(tenSeconds);
    // The measured tests run at 50 %, 35 % and 60 % load, so the fractions checked below must not
    // depend on load.
    history.push_back(middle.testUntilLow(35, day(365)));
    history.push_back(aged.testUntilLow(60, day(730)));

    const auto estimator = learned(history);
    const auto& measured = estimator.capacityHistory();
    ASSERT_EQ(measured.size(), 3u);
    EXPECT_EQ(measured[0].at, day(0));
    // fractionOfFirst is taken against the earliest measurement, so the first one is exactly 1.0.
    EXPECT_EQ(measured[0].fractionOfFirst, 1.0);
    EXPECT_EQ(measured[1].at, day(365));
    EXPECT_NEAR(measured[1].fractionOfFirst, 0.85, 0.07);
    EXPECT_EQ(measured[2].at, day(730));
    EXPECT_NEAR(measured[2].fractionOfFirst, 0.65, 0.07);

    // And the estimate follows the aged bank, not the young one.
    const auto e = estimator.fromFullCharge(30, 27.0, day(731));
    ASSERT_TRUE(e);
    EXPECT_LT(relativeError(*e, aged.secondsLeft(30)), 0.10);
}

TEST(RuntimeEstimatorTest, WhatIsKnownFadesWithTimeAndADischargeUnderWayIsNotLearned)
{
    SimulatedBank sim;
    std::vector<Discharge> history = {sim.testUntilLow(50, day(0))};
    const auto estimator = learned(history);
    const auto soon = estimator.fromFullCharge(30, 27.0, day(1));
    const auto later = estimator.fromFullCharge(30, 27.0, day(2 * 365));
    ASSERT_TRUE(soon && later);
    // The same call two years after the last discharge instead of one day after must be more than
    // 20 % wider.
    EXPECT_GT(width(*later), width(*soon) * 1.2);

    // Soon after a discharge the battery may not be full again.
    const auto recharging = estimator.fromFullCharge(30, 27.0, day(1), 3600.0);
    ASSERT_TRUE(recharging);
    EXPECT_GT(width(*recharging), width(*soon) * 1.2);
    EXPECT_LT(recharging->expectedSeconds, soon->expectedSeconds);

    // The outage under way is for remaining(), not for learning.
    Discharge underway = outage(day(2));
    // The outage is not ended, so learning must skip it even after 24 h of discharge.
    sim.discharge(underway, [](double) { return 60; }, 24 * 3600);
    history.push_back(underway);
    const auto same = learned(history).fromFullCharge(30, 27.0, day(1));
    ASSERT_TRUE(same);
    // The comparison is exact, not near, so the skipped outage must leave the result untouched.
    EXPECT_EQ(same->expectedSeconds, soon->expectedSeconds);
}

// Learning again and again as the history grows gives what learning it
// whole gives, also when the history changes other than at its newer end.
TEST(RuntimeEstimatorTest, LearnerMatchesLearningTheWholeHistory)
{
    SimulatedBank bank;
    std::vector<Discharge> all;
    for (int k = 0; k < 5; ++k) {
        // Five tests at loads 30 % to 70 %, spaced 40 days apart.
        all.push_back(bank.testUntilLow(30 + 10 * k, day(40 * k)));
    }
    Discharge underway = outage(day(300));
    bank.discharge(underway, [](double) { return 40; }, 600);

    Discharge changed = all[1];
    // Changing a middle sample of the second discharge alters the history away from its newer end.
    changed.samples[changed.samples.size() / 2].batteryVoltage = 20.5;
    struct Step {
        const char* name;
        std::vector<Discharge> history;
        std::optional<RuntimeCalibration> calibration;
        double rated = ratedVolts;
    };
    auto first = [&](size_t n) { return std::vector<Discharge>(all.begin(), all.begin() + static_cast<long>(n)); };
    std::vector<Step> steps = {
        {"empty", {}, {}},
        {"one", first(1), {}},
        {"grown by two", first(3), {}},
        {"with one under way", [&] { auto h = first(3); h.push_back(underway); return h; }(), {}},
        {"grown past it", first(5), {}},
        {"oldest pruned", std::vector<Discharge>(all.begin() + 1, all.end()), {}},
        {"one changed", {all[0], changed, all[2], all[3], all[4]}, {}},
        {"calibrated", first(5), RuntimeCalibration{25, 1800, 75, 420}},
        {"another rating", first(5), {}, 48.0},
        {"shrunk", first(2), {}},
    };
    // One learner is reused across all the steps, so each step checks an update from the previous
    // step's state. The steps grow, prune the oldest, change a middle discharge, add a
    // calibration, change the rating and shrink.
    RuntimeLearner learner;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const auto incremental = learner.learn(step.rated, step.history, step.calibration);
        const auto whole = RuntimeEstimator::learn(step.rated, step.history, step.calibration);
        ASSERT_TRUE(incremental && whole);
        EXPECT_EQ(incremental->basis(), whole->basis());
        EXPECT_EQ(incremental->capacityHistory(), whole->capacityHistory());
        // The voltage is scaled by the rating, so the 48 V step is asked with 54 V, still a
        // full-charge reading.
        EXPECT_EQ(incremental->fromFullCharge(30, 27.0 * step.rated / ratedVolts, day(400)),
                  whole->fromFullCharge(30, 27.0 * step.rated / ratedVolts, day(400)));
        EXPECT_EQ(incremental->remaining(underway), whole->remaining(underway));
    }
    // Without a rating the learner refuses, even with a full history.
    EXPECT_FALSE(learner.learn(std::nullopt, all));
}
