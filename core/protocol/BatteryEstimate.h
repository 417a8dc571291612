#pragma once

#include <optional>

namespace orvane::protocol {

// What a MegaTec UPS's battery voltage means. The UPS reports only the
// voltage of its bank; the bank is made of 12 V lead-acid blocks, and their
// number comes from the rated battery voltage (the rating inquiry).

// The number of 12 V blocks the rated battery voltage implies, at least 1
// (halves round up: 18 V is two blocks). No rating, or a rated voltage of
// 0 or less: 1.
double ratedBatteryVoltageMultiplier(std::optional<double> ratedBatteryVoltage);

// Charge in percent (0...100) of a bank of `multiplier` 12 V blocks at
// `batteryVoltage`, on a lead-acid curve with a knee at 11.1 V per block:
// 13.2 V and above is full, 11.1 V is 15 %, 10.8 V and below is empty.
// Absent without a voltage.
std::optional<double> estimateBatteryPercent(std::optional<double> batteryVoltage, double multiplier);

// Below this voltage the bank is about to cut out (11 V per block).
double criticalBatteryVoltage(std::optional<double> ratedBatteryVoltage);

// The output counts as off below 5 V; absent output voltage: on.
bool isOutputOff(std::optional<double> outputVoltage);

}  // namespace orvane::protocol
