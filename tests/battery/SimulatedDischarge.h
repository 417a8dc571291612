#pragma once

#include "battery/Discharge.h"
#include "sim/MegatecUps.h"
#include "sim/SimBattery.h"

#include <chrono>
#include <cmath>
#include <functional>

namespace orvane::battery::testing {

inline TimePoint day(int n)
{
    return TimePoint{std::chrono::sys_days{std::chrono::year{2025} / 3 / 1} + std::chrono::days{n}};
}

// A bank on the default rating (24 V, 1.3 kVA) discharged as the monitor
// would see it: a reading every 3 s, whole percents of load, tenths of a
// volt.
struct SimulatedBank {
    sim::SimRating rating{};
    sim::SimBattery bank;

    explicit SimulatedBank(sim::SimBatteryModel model = {}) : bank(model, sim::SimRating{}.batteryVoltage) {}

    double watts(int load) const { return sim::MegatecUps::batteryWatts(rating, load); }

    // The simulator's truth: seconds to the cut-off at `load` from now.
    double secondsLeft(int load) const { return bank.secondsUntilExhausted(watts(load), load / 100.0).value_or(0); }

    // Discharges at `loadAt(seconds)` for `seconds`, or until the battery-low
    // mark (the reading there is not taken). Appends to `d`.
    void discharge(Discharge& d, const std::function<int(double)>& loadAt, double seconds)
    {
        const double from = d.samples.empty() ? 0 : d.samples.back().seconds + 3;
        for (double t = from; t < from + seconds; t += 3) {
            const int load = loadAt(t);
            if (bank.isLow(watts(load), load / 100.0)) {
                return;
            }
            const double volts = bank.terminalVolts(watts(load)).value_or(0);
            d.samples.push_back({t, load, std::round(volts * 10) / 10});
            bank.discharge(3, watts(load));
        }
    }

    // A self-test until battery low at `load`, from the bank's present
    // state, beginning on `start`; the bank is recharged afterwards.
    Discharge testUntilLow(int load, TimePoint start)
    {
        Discharge d{DischargeKind::selfTest, start, {}, std::nullopt, true};
        discharge(d, [load](double) { return load; }, 24 * 3600);
        bank.charge(24 * 3600);
        return d;
    }
};

}  // namespace orvane::battery::testing
