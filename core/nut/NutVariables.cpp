/*
 * Translates the monitor's UPS readings into NUT variable names and values. composeVariables
 * writes fixed device fields and uses composeStatus for ups.status. Numbers get a set number of
 * decimals through putNumber. Anything absent, non-finite or empty is skipped, as are non-positive
 * ratings, so unknown values never appear. bypassWord picks the bypass-family status word from the
 * ratio of output to input voltage.
 */
#include "nut/NutVariables.h"

#include <cmath>
#include <cstdio>

namespace orvane::nut {

namespace {

// The monitor reads a UPS with no output voltage as switched off.
constexpr double poweredOffBelowVolts = 5.0;

// %.*f rounds to the given number of decimals: 229.96 with 1 gives "230.0".
std::string fixed(double value, int decimals)
{
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

void putNumber(Variables& variables, const char* name, std::optional<double> value, int decimals)
{
    // NaN and infinities are dropped along with absent values, so the variable stays unset instead
    // of holding "nan".
    if (value && std::isfinite(*value)) {
        variables[name] = fixed(*value, decimals);
    }
}

void putText(Variables& variables, const char* name, const std::string& value)
{
    if (!value.empty()) {
        variables[name] = value;
    }
}

// The bypass flag means bypass, buck or boost; NUT tells them apart by the
// output voltage against the input voltage and names none when the ratio
// makes no sense.
const char* bypassWord(const protocol::UpsStatus& status)
{
    // Both voltages must be known. With 230 V in, output below 218.5 V is TRIM, below 241.5 V is
    // BYPASS and below 345 V is BOOST; below 115 V, or from 345 V up, nothing is named.
    if (!status.inputVoltage || !status.outputVoltage) {
        return nullptr;
    }
    const double in = *status.inputVoltage;
    const double out = *status.outputVoltage;
    if (out < 0.5 * in) {
        return nullptr;
    }
    if (out < 0.95 * in) {
        return "TRIM";
    }
    if (out < 1.05 * in) {
        return "BYPASS";
    }
    if (out < 1.5 * in) {
        return "BOOST";
    }
    return nullptr;
}

}  // namespace

std::string composeStatus(const protocol::UpsStatus& status, bool forcedShutdown)
{
    // Words follow a fixed order: ALARM, OB or OL, LB, the bypass word, OFF, CAL, FSD. Utility
    // failure with a low battery and a forced shutdown gives "OB LB FSD".
    std::string words = status.upsFailed ? "ALARM " : "";
    words += status.utilityFailImmediate ? "OB" : "OL";
    if (status.batteryLow) {
        words += " LB";
    }
    if (status.bypassActive) {
        if (const char* word = bypassWord(status)) {
            words += ' ';
            words += word;
        }
    }
    if (status.outputVoltage && *status.outputVoltage < poweredOffBelowVolts) {
        words += " OFF";
    }
    if (status.testInProgress) {
        words += " CAL";
    }
    if (status.shutdownActive || forcedShutdown) {
        words += " FSD";
    }
    return words;
}

Variables composeVariables(const UpsFacts& facts)
{
    Variables v;
    v["device.type"] = "ups";
    putText(v, "driver.name", facts.driverName);
    putText(v, "driver.version", facts.driverVersion);
    if (facts.status) {
        const protocol::UpsStatus& s = *facts.status;
        v["ups.status"] = composeStatus(s, facts.forcedShutdown);
        if (s.upsFailed) {
            v["ups.alarm"] = "UPS selftest failed!";
        }
        v["ups.beeper.status"] = s.beeperOn ? "enabled" : "disabled";
        v["ups.type"] = s.upsTypeStandby ? "offline / line interactive" : "online";
        putNumber(v, "input.voltage", s.inputVoltage, 1);
        putNumber(v, "input.voltage.fault", s.inputFaultVoltage, 1);
        putNumber(v, "output.voltage", s.outputVoltage, 1);
        if (s.outputCurrentPercent) {
            v["ups.load"] = std::to_string(*s.outputCurrentPercent);
        }
        putNumber(v, "input.frequency", s.inputFrequency, 1);
        putNumber(v, "battery.voltage", s.batteryVoltage, 2);
        putNumber(v, "ups.temperature", s.temperature, 1);
    } else if (facts.forcedShutdown) {
        v["ups.status"] = "FSD";
    }
    // Charge is rounded to a whole percent, so 87.6 becomes "88".
    putNumber(v, "battery.charge", facts.batteryChargePercent, 0);
    // Runtime is floored, not rounded, and negative values are dropped: 125.7 s gives "125".
    if (facts.runtimeSeconds && *facts.runtimeSeconds >= 0) {
        putNumber(v, "battery.runtime", std::floor(*facts.runtimeSeconds), 0);
    }
    if (facts.identity) {
        // Manufacturer and model go under both the ups. and device. prefixes, and an empty string
        // writes neither.
        for (const auto& [prefix, value] : {std::pair{"mfr", facts.identity->companyName},
                                            std::pair{"model", facts.identity->model}}) {
            putText(v, (std::string("ups.") + prefix).c_str(), value);
            putText(v, (std::string("device.") + prefix).c_str(), value);
        }
        putText(v, "ups.firmware", facts.identity->version);
    }
    if (facts.rating) {
        const protocol::UpsRating& r = *facts.rating;
        // A rating of zero or less is treated as unknown and omitted.
        auto positive = [](double x) { return x > 0 ? std::optional(x) : std::nullopt; };
        putNumber(v, "input.voltage.nominal", positive(r.ratedVoltage), 1);
        putNumber(v, "input.current.nominal", positive(r.ratedCurrent), 1);
        putNumber(v, "battery.voltage.nominal", positive(r.ratedBatteryVoltage), 1);
        putNumber(v, "input.frequency.nominal", positive(r.ratedFrequency), 1);
    }
    return v;
}

const std::vector<std::string>& instantCommandNames()
{
    // Built once on the first call and returned by reference, so every caller shares one list.
    static const std::vector<std::string> names = {
        "beeper.toggle",           "shutdown.return",         "shutdown.stop",     "test.battery.start",
        "test.battery.start.deep", "test.battery.start.quick", "test.battery.stop",
    };
    return names;
}

}  // namespace orvane::nut
