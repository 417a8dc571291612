#pragma once

#include "sim/SimBattery.h"
#include "transport/TransportClock.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace orvane::sim {

// How many of the latest writes or transfers a simulated bus keeps for
// inspection.
inline constexpr size_t kObservationsKept = 4096;

struct SimIdentity {
    std::string company = "ORVANE SIM";  // 15 columns in the reply
    std::string model = "LI-1500";       // 10 columns
    std::string version = "V2.10";       // 10 columns
};

struct SimRating {
    double voltage = 220.0;
    int current = 6;
    double batteryVoltage = 24.0;
    double frequency = 60.0;
};

// Faults that change what the UPS answers. Both faces apply them.
struct SimReplyFaults {
    bool silent = false;                       // answers nothing at all
    std::optional<std::string> garbage{};      // every reply replaced by these bytes, as given
    std::optional<size_t> truncateTo{};        // replies cut to their first n bytes
    std::set<int> unavailableStatusFields{};   // Q1 fields 0…6 sent as "@"
    int noAckQueries = 0;                      // the next n queries answered "UPS No Ack"
    bool noAckForever = false;                 // every query answered "UPS No Ack"
    bool noAckActions = false;                 // action commands answered "UPS No Ack"
    std::string staleBytesBeforeNextReply{};   // sent once, in front of the next reply
};

// Everything a status inquiry reports, at one moment.
struct SimState {
    bool utilityOn = true;
    double inputVoltage = 0;
    double inputFaultVoltage = 0;
    double outputVoltage = 0;
    int loadPercent = 0;
    double inputFrequency = 0;
    double batteryVoltage = 0;
    double temperature = 0;
    double stateOfCharge = 1.0;  // 0…1
    bool utilityFail = false;
    bool batteryLow = false;
    bool boostOrBuck = false;
    bool upsFailed = false;
    bool standbyType = false;
    bool testInProgress = false;
    bool shutdownActive = false;
    bool beeperOn = true;
    bool outputOn = true;
};

// A MegaTec UPS: state that evolves with the time of the injected clock
// (computed when asked, so skipping hours of virtual time costs nothing),
// the command set, and reply faults. Thread-safe: the faces call it from
// the transport's thread, tests and the demo from theirs.
class MegatecUps {
public:
    explicit MegatecUps(transport::TransportClock& clock);

    // One command without its carriage return. The reply with its carriage
    // return, or nothing: action commands are not answered, as on real
    // units, and a silent or unplugged UPS answers nothing.
    std::optional<std::string> handleCommand(std::string_view command);

    SimState state();

    // Controls for tests and the demo.
    void setUtilityPower(bool on);
    void setNominalInputVoltage(double volts);
    void setInputFrequency(double hertz);
    void setLoadPercent(int percent);
    void setStateOfCharge(double fraction);
    // Another battery bank (size, Peukert exponent, age …); the state of
    // charge stays.
    void setBattery(SimBatteryModel model);
    void setUpsFailed(bool failed);
    void setIdentity(SimIdentity identity);
    void setRating(SimRating rating);
    void setFaults(SimReplyFaults faults);
    SimReplyFaults faults();

    void unplug();
    void replug();
    bool pluggedIn();

    // The truth the runtime estimate is measured against: seconds from now
    // until the output stops (or the battery-low flag rises) if utility
    // power stays off, or fails now, and the load stays as it is. None when
    // already there.
    std::optional<double> secondsUntilExhausted();
    std::optional<double> secondsUntilBatteryLow();

    // Power drawn from the battery for a load of `loadPercent` of the
    // rating: the inverter's own draw plus the load through its losses.
    static double batteryWatts(const SimRating& rating, int loadPercent);

private:
    enum class Test { none, timed, untilBatteryLow };

    void advanceLocked(transport::TransportTime now);
    // Battery change over `elapsed` seconds at the current state.
    void integrateLocked(double elapsed);
    // Seconds until the next moment the state changes by itself.
    std::optional<double> secondsToNextChangeLocked(transport::TransportTime now) const;
    void applyChangesDueLocked(transport::TransportTime now);
    bool onBatteryLocked() const;
    double batteryWattsLocked() const { return batteryWatts(rating_, loadPercent_); }
    double loadFractionLocked() const { return loadPercent_ / 100.0; }
    // A bank of `model` on the present rating, at the present charge.
    void replaceBatteryLocked(SimBatteryModel model);
    SimState stateLocked() const;
    std::string statusReplyLocked() const;
    std::optional<std::string> answerLocked(std::string_view command, transport::TransportTime now);
    std::string applyReplyFaultsLocked(std::string reply, bool query);

    transport::TransportClock& clock_;
    std::mutex lock_;
    transport::TransportTime updatedAt_;
    bool utilityOn_ = true;
    double nominalInputVoltage_ = 220.0;
    double inputFrequency_ = 60.0;
    double inputVoltageAtFailure_ = 220.0;
    int loadPercent_ = 25;
    bool upsFailed_ = false;
    bool standbyType_ = true;
    bool beeperOn_ = true;
    Test test_ = Test::none;
    std::optional<transport::TransportTime> testEndsAt_;
    bool outputOn_ = true;
    std::optional<transport::TransportTime> outputOffAt_;      // pending shutdown
    std::optional<transport::TransportDuration> restoreAfter_;  // of the pending or done shutdown
    std::optional<transport::TransportTime> restoreAt_;        // output off, back on at this time
    bool waitingForUtility_ = false;  // output off until utility power returns
    bool pluggedIn_ = true;
    SimIdentity identity_;
    SimRating rating_;
    SimBattery battery_{SimBatteryModel{}, SimRating{}.batteryVoltage};
    SimReplyFaults faults_;
};

}  // namespace orvane::sim
