#pragma once

#include "battery/RuntimeEstimator.h"
#include "protocol/DeviceOperations.h"
#include "protocol/UpsConnectionState.h"
#include "protocol/UpsStatus.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::controller {

// The six threshold rule results of the latest status evaluation.
struct ThresholdWarningState {
    bool loadHigh = false;
    bool temperatureHigh = false;
    bool inputVoltageHigh = false;
    bool outputVoltageHigh = false;
    bool frequencyHigh = false;
    bool batteryCapacityLow = false;

    bool operator==(const ThresholdWarningState&) const = default;
};

// The automatic shutdown as the user and a second process see it.
struct ShutdownWarningState {
    enum class Phase {
        none,
        // The warning is open, counting down, waiting for its decision.
        awaitingDecision,
        // The shutdown goes ahead (output-off command, then the request).
        shuttingDown,
    };
    Phase phase = Phase::none;
    // Of the latest warning: its decision is addressed to `serial`.
    uint64_t serial = 0;
    std::string reason;
    bool hibernate = false;
    int64_t graceSeconds = 0;

    bool operator==(const ShutdownWarningState&) const = default;
};

// The UPS's identity and rating, from the inquiries made once per
// connection; empty (and a multiplier of 1) without them.
struct DeviceIdentity {
    // The maker's name of the identity reply; empty when the reply was not
    // in the fixed columns.
    std::string upsCompany;
    std::string upsModel;
    std::string upsVersionText;
    std::optional<double> ratedVoltage;
    std::optional<double> ratedCurrent;
    std::optional<double> ratedBatteryVoltage;
    std::optional<double> ratedFrequency;
    // The 12 V blocks of the rated battery (protocol::ratedBatteryVoltageMultiplier).
    double ratedBatteryVoltageMultiplier = 1.0;
    // The identity is what the UPS's server reports (a NUT server's ups.mfr,
    // ups.model, ups.firmware): a UPS of any maker, named by `upsCompany`.
    bool reportedByServer = false;

    bool operator==(const DeviceIdentity&) const = default;
};

// The battery's wear: the latest capacity measured by a full-enough
// discharge against the first one measured.
struct BatteryHealth {
    double fractionOfFirst = 1;
    std::chrono::system_clock::time_point firstMeasuredAt;
    std::chrono::system_clock::time_point latestMeasuredAt;
    int64_t measurements = 0;

    bool operator==(const BatteryHealth&) const = default;
};

// Everything the interface shows of the monitor at one moment, published
// once per successful poll. Plain data: a copy can go to another thread, or
// through `encode` to another process.
struct MonitorSnapshot {
    // Published snapshots of one controller are numbered from 1.
    uint64_t sequence = 0;
    // The wall-clock time of the poll.
    std::chrono::system_clock::time_point time;
    protocol::UpsConnectionState connectionState = protocol::UpsConnectionState::disconnected;
    // As reported with the state (Chinese, shown as reported).
    std::string connectionLabel = "未連線";
    // The message line; empty when clear.
    std::string message;
    // The last parsed status of this connection.
    std::optional<protocol::UpsStatus> status;
    ThresholdWarningState warnings;
    // The beeper flag of the status; none without a status.
    std::optional<bool> beeperOn;
    // The status shows the output switched off (below 5 V).
    bool outputOff = false;
    DeviceIdentity identity;
    // The battery charge of the status, scaled to the rated bank.
    std::optional<double> batteryPercent;
    ShutdownWarningState shutdownWarning;
    // While on battery (utility failure or self-test): the time left at the
    // present load, with its range. None on utility power, and when the
    // rating gives no battery voltage or no battery voltage was reported.
    std::optional<battery::RuntimeEstimate> remainingRuntime;
    // On utility power: what the battery would give at the present load
    // were the power to fail now (charging since the last discharge). None
    // on battery, and for the same reasons as `remainingRuntime`.
    std::optional<battery::RuntimeEstimate> runtimeOnMains;
    // None until two discharges have measured the capacity.
    std::optional<BatteryHealth> batteryHealth;
    // The charge and the time left as the UPS itself reports them with the
    // status (a NUT server's battery.charge and battery.runtime); shown in
    // place of the estimates where present, never invented.
    std::optional<double> reportedBatteryPercent;
    std::optional<double> reportedRuntimeSeconds;
    // What the connection carries out; everything while not connected (the
    // controller then refuses each command itself).
    protocol::DeviceOperations operations = protocol::DeviceOperations::all();

    bool operator==(const MonitorSnapshot&) const = default;
};

// Why bytes are not a snapshot. For the log, not for the user.
struct SnapshotDecodeError {
    enum class Kind { notASnapshot, otherVersion, truncated, badValue, extraBytes };
    Kind kind = Kind::notASnapshot;
    // Of `otherVersion`: the version the bytes say.
    int version = 0;

    std::string description() const;
    bool operator==(const SnapshotDecodeError&) const = default;
};

// The byte form of a snapshot: a four-byte mark ("OMS" and the encoding
// version), then every field in declaration order, little-endian,
// texts with a 32-bit length. Version 2 added the remaining runtime and the
// battery health at the end, version 3 the maker's name, version 4 the
// reported charge and runtime and the offered operations; older bytes read
// as a snapshot without them (every operation offered). A decoder refuses
// any other version rather than guess.
namespace SnapshotEncoding {

inline constexpr uint8_t version = 5;
inline constexpr uint8_t oldestReadable = 1;

std::string encode(const MonitorSnapshot& snapshot);
// Never reads past `bytes`; any bytes are safe to give it.
std::expected<MonitorSnapshot, SnapshotDecodeError> decode(std::string_view bytes);

}  // namespace SnapshotEncoding

}  // namespace orvane::controller
