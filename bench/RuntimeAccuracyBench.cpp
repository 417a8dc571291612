// Accuracy of the remaining-runtime estimate on simulated discharges.
//
// The batteries here differ from the simulator's default bank (the one the
// estimator's tests use) in size, age, Peukert exponent, resistance, make
// (open-circuit curve) and rating; the loads differ from the one the
// battery was observed at, and two discharges change their load midway.
// Every reading goes through the UPS's status reply, so the estimator sees
// what the monitor would: whole percents of load and tenths of a volt.
//
// Build in an optimised tree (see bench/CMakeLists.txt) and run
// ./bench/runtime_accuracy_bench.

#include "battery/RuntimeEstimator.h"
#include "protocol/UpsStatus.h"
#include "sim/MegatecUps.h"
#include "sim/VirtualClock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace orvane;
using battery::Discharge;
using battery::DischargeSample;
using battery::RuntimeEstimator;

namespace {

constexpr double pollSeconds = 3.0;    // 2 s between polls plus the poll itself
constexpr double sampleEverySeconds = 30.0;

struct Bank {
    const char* name;
    sim::SimRating rating;
    sim::SimBatteryModel model;
    int observedLoad;  // of the one self-test until battery low seen before
};

// Load in percent from the given second of the discharge on.
struct Profile {
    std::string name;
    std::vector<std::pair<double, int>> steps;

    int loadAt(double seconds) const
    {
        int load = steps.front().second;
        for (const auto& [from, percent] : steps) {
            if (seconds >= from) {
                load = percent;
            }
        }
        return load;
    }
};

Profile constant(int load)
{
    char name[16];
    std::snprintf(name, sizeof name, "%d %%", load);
    return {name, {{0, load}}};
}

struct Scenario {
    Bank bank;
    std::vector<Profile> profiles;
};

sim::SimBatteryModel model(double ampHours, double peukert, double health, double ohmAmpHours = 0.022,
                           double full = 2.13, double empty = 1.945)
{
    return {ampHours, peukert, health, ohmAmpHours, full, empty, 4.0};
}

const std::vector<Scenario>& scenarios()
{
    static const std::vector<Scenario> all = {
        {{"650 VA, 12 V 7 Ah, new, k 1.15", {220, 3, 12, 50}, model(7, 1.15, 1.0), 35},
         {constant(20), constant(45), constant(80)}},
        {{"1.3 kVA, 24 V 9 Ah, aged to 70 %, k 1.25", {220, 6, 24, 60}, model(9, 1.25, 0.7), 50},
         {constant(30), constant(60)}},
        {{"2 kVA, 36 V 12 Ah, 85 %, other make", {230, 9, 36, 50}, model(12, 1.2, 0.85, 0.022, 2.15, 1.96), 25},
         {constant(15), constant(40), constant(70), {"60 % then 25 % after 5 min", {{0, 60}, {300, 25}}}}},
        {{"3 kVA, 48 V 18 Ah, new, k 1.1", {230, 13, 48, 50}, model(18, 1.1, 1.0), 40},
         {constant(20), constant(50)}},
        {{"1.1 kVA, 24 V 7 Ah, 55 %, k 1.3, resistive", {220, 5, 24, 50}, model(7, 1.3, 0.55, 0.03, 2.11, 1.93), 30},
         {constant(35), {"20 % then 70 % after 6 min", {{0, 20}, {360, 70}}}}},
    };
    return all;
}

// A UPS on virtual time, polled as the monitor polls it.
class Bench {
public:
    explicit Bench(const Bank& bank)
    {
        ups_.setRating(bank.rating);
        ups_.setBattery(bank.model);
    }

    sim::MegatecUps& ups() { return ups_; }
    sim::VirtualClock& clock() { return clock_; }

    battery::TimePoint wallNow()
    {
        return battery::TimePoint{std::chrono::sys_days{std::chrono::year{2024} / 1 / 1}} +
               std::chrono::duration_cast<std::chrono::system_clock::duration>(clock_.now() - origin_);
    }

    protocol::UpsStatus poll()
    {
        auto reply = ups_.handleCommand("Q1").value_or("");
        if (!reply.empty() && reply.back() == '\r') {
            reply.pop_back();
        }
        return protocol::UpsStatus::parse(reply).value_or(protocol::UpsStatus{});
    }

    void wait(double seconds) { clock_.advanceBy(std::chrono::milliseconds(std::llround(seconds * 1000))); }

    void recharge()
    {
        ups_.setUtilityPower(true);
        wait(24 * 3600);
    }

    // One self-test until battery low at `load`, as the history keeps it.
    Discharge selfTestUntilLow(int load)
    {
        recharge();
        ups_.setLoadPercent(load);
        ups_.handleCommand("TL");
        // Fills the Discharge fields in order: the kind, a start stamped with the bench's current
        // wall time, and an empty sample list that the loop below fills.
        Discharge d{battery::DischargeKind::selfTest, wallNow(), {}, std::nullopt, true};
        // The loop has no cap: it ends only when a poll reports the self-test no longer in
        // progress, which the simulated test must reach at battery low.
        for (double t = 0;; t += pollSeconds) {
            const auto s = poll();
            if (!s.testInProgress) {
                break;
            }
            // The load percent is truncated to an int and kept empty when the reply carries none,
            // so the samples match what the monitor's history would hold.
            d.samples.push_back({t, s.outputCurrentPercent ? std::optional<int>(static_cast<int>(*s.outputCurrentPercent))
                                                           : std::nullopt,
                                 s.batteryVoltage});
            wait(pollSeconds);
        }
        return d;
    }

private:
    // clock_ is declared before ups_ and origin_ so it is constructed first: ups_ is bound to it,
    // and origin_ records its starting time for wallNow.
    sim::VirtualClock clock_;
    sim::MegatecUps ups_{clock_};
    transport::TransportTime origin_ = clock_.now();
};

struct Errors {
    std::vector<double> relative;
    std::vector<double> widths;  // upper / lower
    int inRange = 0;

    void add(const std::optional<battery::RuntimeEstimate>& e, double truth)
    {
        if (!e) {
            // A missing estimate counts as 100 % error but adds no width and never counts as in
            // range, so it lowers coverage too.
            relative.push_back(1.0);  // no estimate counts as wholly wrong
            return;
        }
        // Relative error against the simulator's truth: an expected 540 s against a true 600 s
        // gives 0.1.
        relative.push_back(std::abs(e->expectedSeconds - truth) / truth);
        // The ratio of the range's ends, with lower clamped to at least 1 s so a zero lower bound
        // cannot divide by zero: 720 over 480 gives 1.5.
        widths.push_back(e->upperSeconds / std::max(e->lowerSeconds, 1.0));
        if (truth >= e->lowerSeconds && truth <= e->upperSeconds) {
            ++inRange;
        }
    }
    void append(const Errors& other)
    {
        relative.insert(relative.end(), other.relative.begin(), other.relative.end());
        widths.insert(widths.end(), other.widths.begin(), other.widths.end());
        inRange += other.inRange;
    }
    double quantile(double q) const { return quantileOf(relative, q); }
    // Nearest-rank quantile on a sorted copy, taking index ceil(q·n)−1: with 10 values, q 0.5
    // picks the 5th smallest and q 0.9 the 9th; an empty list gives 0.
    static double quantileOf(std::vector<double> sorted, double q)
    {
        if (sorted.empty()) {
            return 0;
        }
        std::sort(sorted.begin(), sorted.end());
        const auto i = static_cast<size_t>(std::ceil(q * static_cast<double>(sorted.size()))) - 1;
        return sorted[std::min(i, sorted.size() - 1)];
    }
    // The denominator counts every sample, including those where no estimate was made.
    double coverage() const { return relative.empty() ? 0 : static_cast<double>(inRange) / relative.size(); }
};

void printRow(const std::string& battery, const std::string& profile, const std::string& runtime, const Errors& before,
              const Errors& after)
{
    // Errors and coverage are printed as percents; width stays a plain ratio.
    std::printf("%-44s %-28s %8s %4zu  %5.1f %5.1f %4.0f %5.2f   %5.1f %5.1f %4.0f %5.2f\n", battery.c_str(),
                profile.c_str(), runtime.c_str(), before.relative.size(), 100 * before.quantile(0.5),
                100 * before.quantile(0.9), 100 * before.coverage(), Errors::quantileOf(before.widths, 0.5),
                100 * after.quantile(0.5), 100 * after.quantile(0.9), 100 * after.coverage(),
                Errors::quantileOf(after.widths, 0.5));
}

}  // namespace

int main()
{
    std::printf("Remaining-runtime accuracy on simulated discharges\n\n");
    std::printf(
        "error = |estimated remaining - true remaining| / true remaining, where the true remaining is the\n"
        "simulator's time until the UPS output stops if the load stays as it is at that moment. Sampled every\n"
        "%.0f s of each discharge (readings every %.0f s) from utility failure until the UPS raises battery low.\n"
        "before: no discharge observed (the generic model). after: one self-test until battery low observed\n"
        "earlier at another load. med, p90: median and 90th percentile of the error, in %%. in: share of samples\n"
        "whose true remaining lies within the estimate's range (lower..upper), in %%. width: median of upper/lower.\n\n",
        sampleEverySeconds, pollSeconds);
    std::printf("%-44s %-28s %8s %4s  %-23s   %-23s\n", "battery", "load", "to low", "n",
                "before: med  p90  in width", "after:  med  p90  in width");

    Errors allBefore;
    Errors allAfter;
    double estimateSeconds = 0;
    int estimates = 0;
    for (const auto& scenario : scenarios()) {
        const Bank& bank = scenario.bank;
        Bench bench(bank);
        // Each scenario first runs the one self-test on the bench that its profiles then
        // discharge; the "after" estimator learns only from it.
        const Discharge observed = bench.selfTestUntilLow(bank.observedLoad);
        const Discharge history[] = {observed};
        // The same battery voltage is given to both estimators; the "before" one learns from an
        // empty history and so falls back on the generic model.
        const auto before = RuntimeEstimator::learn(bank.rating.batteryVoltage, {});
        const auto after = RuntimeEstimator::learn(bank.rating.batteryVoltage, history);
        for (const auto& profile : scenario.profiles) {
            // Each profile starts from a day of recharging, its first load, and then a utility
            // failure, so earlier discharges do not carry over into later ones.
            bench.recharge();
            bench.ups().setLoadPercent(profile.loadAt(0));
            bench.ups().setUtilityPower(false);
            Discharge underway{battery::DischargeKind::outage, bench.wallNow(), {}, std::nullopt, false};
            Errors b;
            Errors a;
            double t = 0;
            // t counts seconds since the utility failure in 3 s steps; the loop stops at the first
            // poll reporting battery low, so that poll yields neither a sample nor an estimate.
            for (int poll = 0;; ++poll, t += pollSeconds) {
                // The load is set before every poll, so a step takes effect at the first poll at
                // or after its start: because 300 and 360 are multiples of 3, those changes land
                // exactly at t = 300 and t = 360.
                bench.ups().setLoadPercent(profile.loadAt(t));
                const auto s = bench.poll();
                if (s.batteryLow) {
                    break;
                }
                underway.samples.push_back(
                    {t, s.outputCurrentPercent ? std::optional<int>(static_cast<int>(*s.outputCurrentPercent)) : std::nullopt,
                     s.batteryVoltage});
                // Keeps only times within 1.5 s after a multiple of 30 s; with 3 s steps, that
                // selects exactly t = 0, 30, 60, and so on.
                if (std::fmod(t, sampleEverySeconds) < pollSeconds / 2) {
                    // The truth assumes the current load holds; a zero or absent value is skipped,
                    // so that sample adds to neither the errors nor the sample count.
                    const double truth = bench.ups().secondsUntilExhausted().value_or(0);
                    if (truth > 0) {
                        // The timer wraps both estimates together, which is why the estimate count
                        // rises by two.
                        const auto started = std::chrono::steady_clock::now();
                        b.add(before->remaining(underway), truth);
                        a.add(after->remaining(underway), truth);
                        estimateSeconds +=
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                        estimates += 2;
                    }
                }
                bench.wait(pollSeconds);
            }
            char runtime[32];
            // At the break, t is the time from the utility failure to battery low, shown as the
            // "to low" column.
            std::snprintf(runtime, sizeof runtime, "%.1f min", t / 60);
            printRow(bank.name, profile.name, runtime, b, a);
            allBefore.append(b);
            allAfter.append(a);
        }
    }
    std::printf("\n");
    printRow("all", "", "", allBefore, allAfter);
    // The verdict rests only on the medians pooled over every sample of every scenario.
    const bool met = allBefore.quantile(0.5) <= 0.25 && allAfter.quantile(0.5) <= 0.10;
    std::printf("\ntarget: median error <= 25 %% before, <= 10 %% after: %s\n", met ? "met" : "NOT met");
    // The count is clamped to at least 1 so that a run with no estimates prints 0 instead of
    // dividing by zero.
    std::printf("mean time per estimate: %.0f us (%d estimates)\n", 1e6 * estimateSeconds / std::max(estimates, 1),
                estimates);
    return 0;
}
