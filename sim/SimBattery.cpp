/*
 * Works per 2 V cell and scales by cells_: the open-circuit voltage is linear in the charge with
 * an exponential knee near empty, the terminal voltage solves constant power against resistance
 * and polarisation, and discharge drains the charge at the Peukert rate in one-second steps. The
 * look-ahead functions discharge a copy until isLow or isExhausted holds.
 */
#include "sim/SimBattery.h"

#include <algorithm>
#include <cmath>

namespace orvane::sim {

namespace {

// The polarisation part of the sag, relative to the ohmic part, and how
// fast it builds up under load and recovers at rest.
constexpr double polarisationShare = 0.4;
constexpr double polarisationSeconds = 60.0;
// Depth and width of the knee of the open-circuit curve near empty.
constexpr double kneeVolts = 0.20;
constexpr double kneeWidth = 0.06;
// Look-ahead limit: a bank this model cannot empty in two days is idle.
constexpr double lookAheadSeconds = 48 * 3600.0;

}  // namespace

// A 24 V rating gives 12 cells; under 2 V there is still one cell, so the per-cell divisions never
// divide by zero.
SimBattery::SimBattery(SimBatteryModel model, double nominalVolts)
    : model_(model), cells_(std::max(1.0, nominalVolts / 2.0))
{
}

void SimBattery::setStateOfCharge(double fraction) { charge_ = std::clamp(fraction, 0.0, 1.0); }

double SimBattery::restVolts() const
{
    // Defaults: full gives 2.13 V per cell; empty gives 1.945 − 0.20 = 1.745 V, with the knee at
    // its full depth.
    const double perCell = model_.restVoltsEmpty + (model_.restVoltsFull - model_.restVoltsEmpty) * charge_ -
                           kneeVolts * std::exp(-charge_ / kneeWidth);
    return cells_ * perCell;
}

double SimBattery::ohms() const
{
    // Defaults: 0.022 / 9 ≈ 0.0024 Ω per cell, and 1.3 times that at health 0.8.
    return model_.ohmAmpHours / std::max(model_.ampHours, 0.1) * (1.0 + 1.5 * (1.0 - model_.health));
}

std::optional<double> SimBattery::terminalVolts(double watts) const
{
    // Per cell: u = E − η − R·I with I = p / u, so u² − (E − η)·u + R·p = 0.
    const double open = restVolts() / cells_ - polarisation_;
    const double perCellWatts = std::max(watts, 0.0) / cells_;
    const double discriminant = open * open - 4.0 * ohms() * perCellWatts;
    if (discriminant < 0) {
        return std::nullopt;
    }
    // The larger root is the working point: at full charge and 300 W, 25 W per cell gives u ≈
    // (2.13 + 2.07) / 2 ≈ 2.10 V per cell.
    return cells_ * (open + std::sqrt(discriminant)) / 2.0;
}

double SimBattery::chargingVolts() const { return cells_ * (2.10 + 0.15 * charge_); }

double SimBattery::lowVoltsPerCell(double loadFraction) { return 1.93 - 0.12 * loadFraction; }

double SimBattery::cutOffVoltsPerCell(double loadFraction) { return 1.75 - 0.05 * loadFraction; }

bool SimBattery::isExhausted(double watts, double loadFraction) const
{
    const auto volts = terminalVolts(watts);
    return charge_ <= 0 || !volts || *volts / cells_ <= cutOffVoltsPerCell(loadFraction);
}

bool SimBattery::isLow(double watts, double loadFraction) const
{
    const auto volts = terminalVolts(watts);
    // isExhausted is true whenever volts is empty, so the dereference after || only runs when it
    // holds a value.
    return isExhausted(watts, loadFraction) || *volts / cells_ <= lowVoltsPerCell(loadFraction);
}

void SimBattery::relax(double seconds, double targetVolts)
{
    // After 60 s, polarisation has covered about 63% of the way to the target.
    polarisation_ = targetVolts + (polarisation_ - targetVolts) * std::exp(-seconds / polarisationSeconds);
}

void SimBattery::discharge(double seconds, double watts)
{
    const double capacity = std::max(model_.ampHours * model_.health, 1e-3);
    const double twentyHourAmps = std::max(model_.ampHours, 0.1) / 20.0;
    while (seconds > 0) {
        const double dt = std::min(seconds, 1.0);
        seconds -= dt;
        const auto volts = terminalVolts(watts);
        if (!volts || *volts <= 0) {
            charge_ = 0;
            return;
        }
        const double amps = std::max(watts, 0.0) / *volts;
        // With 9 Ah, I20 is 0.45 A, so 12 A at k = 1.2 drains about 1.9 times faster than 12 A
        // over 9 Ah alone.
        const double perHour = amps / capacity * std::pow(amps / twentyHourAmps, model_.peukertExponent - 1.0);
        charge_ = std::max(0.0, charge_ - perHour * dt / 3600.0);
        relax(dt, polarisationShare * ohms() * amps);
    }
}

void SimBattery::charge(double seconds)
{
    // Linear: with 4 recharge hours, one hour on utility power adds 0.25 to the charge.
    charge_ = std::min(1.0, charge_ + seconds / (model_.rechargeHours * 3600.0));
    relax(seconds, 0.0);
}

void SimBattery::rest(double seconds) { relax(seconds, 0.0); }

namespace {

template <class Reached>
std::optional<double> secondsUntil(SimBattery battery, double watts, Reached reached)
{
    if (reached(battery)) {
        return std::nullopt;
    }
    double elapsed = 0;
    // Bounded at 48 hours: a mark not reached by then returns lookAheadSeconds itself.
    while (elapsed < lookAheadSeconds && !reached(battery)) {
        battery.discharge(1.0, watts);
        elapsed += 1.0;
    }
    return elapsed;
}

}  // namespace

std::optional<double> SimBattery::secondsUntilLow(double watts, double loadFraction) const
{
    return secondsUntil(*this, watts, [&](const SimBattery& b) { return b.isLow(watts, loadFraction); });
}

std::optional<double> SimBattery::secondsUntilExhausted(double watts, double loadFraction) const
{
    return secondsUntil(*this, watts, [&](const SimBattery& b) { return b.isExhausted(watts, loadFraction); });
}

}  // namespace orvane::sim
