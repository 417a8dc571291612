#pragma once

#include <optional>

namespace orvane::sim {

// What kind of battery bank the simulated UPS carries. The defaults are a
// new 24 V bank of two 9 Ah blocks, the usual pack of a 1.5 kVA unit.
struct SimBatteryModel {
    // Size: capacity of the bank when new, at the 20-hour rate.
    double ampHours = 9.0;
    // Runtime shrinks faster than the current grows (lead-acid: 1.1 to 1.3).
    double peukertExponent = 1.2;
    // Ageing: the fraction of its new capacity the bank still holds. Ageing
    // also raises the internal resistance.
    double health = 1.0;
    // Internal resistance of one cell times the bank's capacity (a bigger
    // cell has less resistance); ohm-ampere-hours.
    double ohmAmpHours = 0.022;
    // Open-circuit voltage of one cell, full, and where the knee near empty
    // begins. Makes differ by a few hundredths of a volt.
    double restVoltsFull = 2.13;
    double restVoltsEmpty = 1.945;
    // Hours to recharge from empty on utility power.
    double rechargeHours = 4.0;
};

// A lead-acid bank of 2 V cells that delivers a constant power on battery:
// the open-circuit voltage follows the state of charge, the terminal voltage
// sags under load by an ohmic part at once and a polarisation part that
// builds up and recovers over about a minute, and the charge drains at the
// Peukert rate of the current. A plain value: copy it to look ahead.
class SimBattery {
public:
    // `nominalVolts` is the rating's battery voltage (12, 24, 36 …).
    SimBattery(SimBatteryModel model, double nominalVolts);

    const SimBatteryModel& model() const { return model_; }
    double cells() const { return cells_; }
    double stateOfCharge() const { return charge_; }
    void setStateOfCharge(double fraction);

    // Open-circuit voltage of the bank at the present state of charge.
    double restVolts() const;
    // Terminal voltage while delivering `watts`; none when the bank cannot
    // deliver that power at all (its voltage would collapse).
    std::optional<double> terminalVolts(double watts) const;
    // Voltage the charger holds the bank at on utility power: it rises as
    // the bank fills, to the float voltage.
    double chargingVolts() const;

    // The UPS's battery-low and cut-off marks, per cell, lower at higher
    // load since the sag is larger then. `loadFraction` is 0…1.5.
    static double lowVoltsPerCell(double loadFraction);
    static double cutOffVoltsPerCell(double loadFraction);

    bool isLow(double watts, double loadFraction) const;
    bool isExhausted(double watts, double loadFraction) const;

    // Discharging at `watts` for `seconds` (steps of at most a second).
    void discharge(double seconds, double watts);
    // On utility power (charging) or idle with the output off.
    void charge(double seconds);
    void rest(double seconds);

    // Seconds until the low mark or the cut-off at a constant `watts`;
    // none when already there. Found by discharging a copy.
    std::optional<double> secondsUntilLow(double watts, double loadFraction) const;
    std::optional<double> secondsUntilExhausted(double watts, double loadFraction) const;

private:
    double ohms() const;  // per cell
    void relax(double seconds, double targetVolts);

    SimBatteryModel model_;
    double cells_;
    double charge_ = 1.0;        // 0…1 of the present capacity
    double polarisation_ = 0.0;  // volts per cell, builds towards current × polarisation resistance
};

}  // namespace orvane::sim
