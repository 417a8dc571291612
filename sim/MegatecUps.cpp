#include "sim/MegatecUps.h"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstdio>

namespace orvane::sim {

using transport::TransportTime;

namespace {

// On battery the state is integrated in steps of at most this many seconds,
// so the battery-low flag and the cut-off are seen within a second.
constexpr double batteryStepSeconds = 1.0;
// The rating's current may be reported as 0; then a 1 kVA unit is assumed.
constexpr double fallbackVoltAmperes = 1000.0;
// Sent, with '\r' appended, in place of a reply when a no-ack fault is set.
constexpr std::string_view noAckReply = "UPS No Ack";

double secondsBetween(TransportTime from, TransportTime to)
{
    return std::chrono::duration<double>(to - from).count();
}

// Pads with spaces, and equally cuts longer text down to `width`.
std::string padded(std::string text, size_t width)
{
    text.resize(width, ' ');
    return text;
}

std::string format(const char* pattern, double value)
{
    char text[32];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// "S.5", "S05" or "S05R0120": minutes until the output goes off, and the
// minutes until it comes back (absent: when utility power returns).
struct ShutdownRequest {
    double offMinutes = 0;
    std::optional<int> restoreMinutes;
};

// "S.5" turns the output off after 0.5 minutes, "S05" after 5, "S05R0120" after 5 and restores it
// 120 minutes later; "S5" fails (the delay needs two characters) and "S05R12" fails (restore needs
// four digits).
std::optional<ShutdownRequest> parseShutdown(std::string_view command)
{
    auto digits = [](std::string_view s) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (command.size() < 2 || command[0] != 'S') {
        return std::nullopt;
    }
    auto rest = command.substr(1);
    auto r = rest.find('R');
    auto delay = rest.substr(0, r);
    ShutdownRequest request;
    if (delay.size() == 2 && delay[0] == '.' && digits(delay.substr(1))) {
        request.offMinutes = (delay[1] - '0') / 10.0;
    } else if (delay.size() == 2 && digits(delay)) {
        request.offMinutes = (delay[0] - '0') * 10 + (delay[1] - '0');
    } else {
        return std::nullopt;
    }
    if (r != std::string_view::npos) {
        auto restore = rest.substr(r + 1);
        if (restore.size() != 4 || !digits(restore)) {
            return std::nullopt;
        }
        // Exactly four digits were checked above, so stoi cannot fail here.
        request.restoreMinutes = std::stoi(std::string(restore));
    }
    return request;
}

}  // namespace

MegatecUps::MegatecUps(transport::TransportClock& clock) : clock_(clock), updatedAt_(clock.now()) {}

// A running self-test draws from the battery even with utility power present; with the output off
// nothing is on battery.
bool MegatecUps::onBatteryLocked() const { return outputOn_ && (!utilityOn_ || test_ != Test::none); }

// Example: 230 V at 4 A is 920 VA; at 50% load 920 × (0.015 + 0.5 × 0.6 / 0.88) ≈ 327 W, and at 0%
// load only the idle 13.8 W. A negative load counts as 0.
double MegatecUps::batteryWatts(const SimRating& rating, int loadPercent)
{
    // A computer load's power factor, the inverter's efficiency and its own
    // draw as a share of the rating.
    constexpr double powerFactor = 0.6;
    constexpr double efficiency = 0.88;
    constexpr double idleShare = 0.015;
    // A product of 0 or less (current reported as 0) falls back to the 1 kVA unit.
    const double voltAmperes = rating.voltage * rating.current > 0 ? rating.voltage * rating.current
                                                                    : fallbackVoltAmperes;
    return voltAmperes * (idleShare + std::max(loadPercent, 0) / 100.0 * powerFactor / efficiency);
}

void MegatecUps::integrateLocked(double elapsed)
{
    // Zero or negative time (the clock not moving on) changes nothing.
    if (elapsed <= 0) {
        return;
    }
    if (onBatteryLocked()) {
        battery_.discharge(elapsed, batteryWattsLocked());
    } else if (utilityOn_) {
        battery_.charge(elapsed);
    } else {
        // Output off and no utility power: the battery neither charges nor feeds a load.
        battery_.rest(elapsed);
    }
}

// Gives the seconds to the nearest future deadline, or at most batteryStepSeconds while on
// battery; none when nothing is scheduled and the output is not on battery, so advanceLocked then
// takes one step straight to its target.
std::optional<double> MegatecUps::secondsToNextChangeLocked(TransportTime now) const
{
    // Deadlines already passed have been applied at `now`.
    std::optional<double> next;
    auto consider = [&](double s) { next = next ? std::min(*next, s) : s; };
    for (const auto& deadline : {testEndsAt_, outputOffAt_, restoreAt_}) {
        if (deadline && *deadline > now) {
            consider(secondsBetween(now, *deadline));
        }
    }
    if (onBatteryLocked()) {
        consider(batteryStepSeconds);
    }
    return next;
}

void MegatecUps::applyChangesDueLocked(TransportTime now)
{
    // The order matters: a test ends first, then the output goes off, then a due restore is tried,
    // then exhaustion; turning the output off also ends any test.
    if (testEndsAt_ && *testEndsAt_ <= now) {
        test_ = Test::none;
        testEndsAt_.reset();
    }
    // Every self-test ends at the battery-low mark: the unit goes back to
    // utility power rather than run its battery flat.
    if (test_ != Test::none && battery_.isLow(batteryWattsLocked(), loadFractionLocked())) {
        test_ = Test::none;
        testEndsAt_.reset();
    }
    if (outputOffAt_ && *outputOffAt_ <= now) {
        outputOffAt_.reset();
        outputOn_ = false;
        test_ = Test::none;
        testEndsAt_.reset();
        if (restoreAfter_) {
            // The restore delay counts from the moment the output went off: "S05R0120" restores
            // 125 minutes after the command.
            restoreAt_ = now + *restoreAfter_;
        } else {
            waitingForUtility_ = true;
        }
    }
    if (restoreAt_ && *restoreAt_ <= now) {
        restoreAt_.reset();
        // Restores only onto utility power; otherwise waits for it.
        if (utilityOn_) {
            outputOn_ = true;
            restoreAfter_.reset();
        } else {
            waitingForUtility_ = true;
        }
    }
    // Exhaustion is checked only with no utility power and no test, since a test already ended at
    // the battery-low mark above.
    if (outputOn_ && !utilityOn_ && test_ == Test::none &&
        battery_.isExhausted(batteryWattsLocked(), loadFractionLocked())) {
        // Battery exhausted: the inverter stops until utility power returns.
        outputOn_ = false;
        waitingForUtility_ = true;
    }
}

// Example: last update at 0 s, now at 3.5 s, on battery with no deadlines: steps end at 1, 2, 3
// and 3.5 s, so battery-low and exhaustion are checked after each second rather than once at the
// end.
void MegatecUps::advanceLocked(TransportTime now)
{
    // Each step ends at the next self-caused change, so the integration
    // never runs across a change of state. A step that would not move time
    // on (rounding) goes straight to `now`.
    while (updatedAt_ < now) {
        TransportTime target = now;
        if (auto next = secondsToNextChangeLocked(updatedAt_)) {
            auto at = updatedAt_ + transport::seconds(*next);
            // A target no later than `updatedAt_` would never end the loop, so that step goes
            // straight to `now`.
            if (at > updatedAt_ && at < now) {
                target = at;
            }
        }
        integrateLocked(secondsBetween(updatedAt_, target));
        updatedAt_ = target;
        applyChangesDueLocked(updatedAt_);
    }
    // Also covers a call with no time passed (loop skipped), so a deadline equal to `now` still
    // applies; the max keeps `updatedAt_` from moving back should the clock read earlier.
    applyChangesDueLocked(now);
    updatedAt_ = std::max(updatedAt_, now);
}

SimState MegatecUps::stateLocked() const
{
    SimState s;
    bool onBattery = onBatteryLocked();
    s.utilityOn = utilityOn_;
    s.inputVoltage = utilityOn_ ? nominalInputVoltage_ : 0.0;
    // With utility power gone, the fault voltage keeps the input voltage seen at the moment it
    // failed.
    s.inputFaultVoltage = utilityOn_ ? nominalInputVoltage_ : inputVoltageAtFailure_;
    s.inputFrequency = utilityOn_ ? inputFrequency_ : 0.0;
    s.outputOn = outputOn_;
    s.loadPercent = outputOn_ ? loadPercent_ : 0;
    // Line-interactive behaviour: boost a low input, buck a high one.
    double low = rating_.voltage * 0.9;
    double high = rating_.voltage * 1.1;
    s.boostOrBuck = outputOn_ && !onBattery && (nominalInputVoltage_ < low || nominalInputVoltage_ > high);
    if (!outputOn_) {
        s.outputVoltage = 0.0;
    } else if (onBattery) {
        s.outputVoltage = rating_.voltage;
    } else if (nominalInputVoltage_ < low) {
        s.outputVoltage = nominalInputVoltage_ * 1.1;
    } else if (nominalInputVoltage_ > high) {
        s.outputVoltage = nominalInputVoltage_ * 0.9;
    } else {
        s.outputVoltage = nominalInputVoltage_;
    }
    // The charger's voltage on utility power; on battery the bank's own,
    // sagging under the load; at rest (output off, no utility) its
    // open-circuit voltage.
    if (onBattery) {
        s.batteryVoltage = battery_.terminalVolts(batteryWattsLocked()).value_or(0.0);
    } else if (utilityOn_) {
        s.batteryVoltage = battery_.chargingVolts();
    } else {
        s.batteryVoltage = battery_.restVolts();
    }
    // Example: 50% load on battery reads 25 + 7.5 + 3 = 35.5 degrees.
    s.temperature = 25.0 + 15.0 * s.loadPercent / 100.0 + (onBattery ? 3.0 : 0.0);
    s.stateOfCharge = battery_.stateOfCharge();
    s.utilityFail = !utilityOn_;
    s.batteryLow = onBattery && battery_.isLow(batteryWattsLocked(), loadFractionLocked());
    s.upsFailed = upsFailed_;
    s.standbyType = standbyType_;
    s.testInProgress = test_ != Test::none;
    // Reported both while a shutdown is counting down and while the output is off for any reason.
    s.shutdownActive = outputOffAt_.has_value() || !outputOn_;
    s.beeperOn = beeperOn_;
    return s;
}

// The Q1 reply is "(" then seven numbers separated by spaces, then eight status bits, ended by
// '\r'. The battery voltage under 10 V takes two decimals ("2.25"), otherwise one ("27.4").
std::string MegatecUps::statusReplyLocked() const
{
    SimState s = stateLocked();
    std::string fields[8] = {
        format("%05.1f", s.inputVoltage),
        format("%05.1f", s.inputFaultVoltage),
        format("%05.1f", s.outputVoltage),
        format("%03.0f", s.loadPercent),
        format("%04.1f", s.inputFrequency),
        s.batteryVoltage < 10 ? format("%4.2f", s.batteryVoltage) : format("%04.1f", s.batteryVoltage),
        format("%04.1f", s.temperature),
        "",
    };
    for (bool bit : {s.utilityFail, s.batteryLow, s.boostOrBuck, s.upsFailed, s.standbyType, s.testInProgress,
                     s.shutdownActive, s.beeperOn}) {
        fields[7].push_back(bit ? '1' : '0');
    }
    // Fields 0 to 6 named unavailable keep their dots and lose every other character, so "230.0"
    // becomes "@@@.@"; the status bits and indices out of range are left alone.
    for (int i : faults_.unavailableStatusFields) {
        if (i >= 0 && i < 7) {
            std::replace_if(fields[i].begin(), fields[i].end(), [](char c) { return c != '.'; }, '@');
        }
    }
    std::string reply = "(";
    for (int i = 0; i < 8; ++i) {
        reply += fields[i];
        reply += i < 7 ? " " : "\r";
    }
    return reply;
}

std::optional<std::string> MegatecUps::answerLocked(std::string_view command, TransportTime now)
{
    if (command == "Q1") {
        return statusReplyLocked();
    }
    if (command == "I") {
        return "#" + padded(identity_.company, 15) + " " + padded(identity_.model, 10) + " " +
               padded(identity_.version, 10) + "\r";
    }
    if (command == "F") {
        char text[64];
        std::snprintf(text, sizeof text, "#%05.1f %03d %05.2f %04.1f\r", rating_.voltage, rating_.current,
                      rating_.batteryVoltage, rating_.frequency);
        return std::string(text);
    }
    // Action commands change state and are not answered.
    if (command == "T") {
        // A test starts only while the output is on; "T" runs ten seconds.
        if (outputOn_) {
            test_ = Test::timed;
            testEndsAt_ = now + std::chrono::seconds(10);
        }
    } else if (command == "TL") {
        // A test until battery-low is refused when the battery is already low.
        if (outputOn_ && !battery_.isLow(batteryWattsLocked(), loadFractionLocked())) {
            test_ = Test::untilBatteryLow;
            testEndsAt_.reset();
        }
    } else if (command.size() == 3 && command[0] == 'T' && std::isdigit(static_cast<unsigned char>(command[1])) &&
               std::isdigit(static_cast<unsigned char>(command[2]))) {
        int minutes = (command[1] - '0') * 10 + (command[2] - '0');
        // "Tnn" runs nn minutes; "T00" starts nothing.
        if (outputOn_ && minutes > 0) {
            test_ = Test::timed;
            testEndsAt_ = now + std::chrono::minutes(minutes);
        }
    } else if (command == "CT") {
        test_ = Test::none;
        testEndsAt_.reset();
    } else if (command == "Q") {
        beeperOn_ = !beeperOn_;
    } else if (command == "C") {
        outputOffAt_.reset();
        restoreAt_.reset();
        restoreAfter_.reset();
        waitingForUtility_ = false;
        outputOn_ = true;
    } else if (auto request = parseShutdown(command)) {
        // A new shutdown replaces a pending one; its restore delay is cleared first, so a request
        // without 'R' waits for utility power.
        outputOffAt_ = now + transport::seconds(request->offMinutes * 60.0);
        restoreAfter_.reset();
        if (request->restoreMinutes) {
            restoreAfter_ = std::chrono::minutes(*request->restoreMinutes);
        }
    }
    // Unknown commands also end here, unanswered.
    return std::nullopt;
}

std::string MegatecUps::applyReplyFaultsLocked(std::string reply, bool query)
{
    // Faults apply in this order: no-ack replaces a query's reply (noAckQueries counts down,
    // noAckForever stays), garbage replaces any reply, truncation cuts it, and stale bytes are put
    // in front once and then cleared, so they are never truncated.
    if (query && (faults_.noAckForever || faults_.noAckQueries > 0)) {
        if (faults_.noAckQueries > 0) {
            --faults_.noAckQueries;
        }
        reply = std::string(noAckReply) + "\r";
    }
    if (faults_.garbage) {
        reply = *faults_.garbage;
    }
    if (faults_.truncateTo) {
        reply.resize(std::min(reply.size(), *faults_.truncateTo));
    }
    if (!faults_.staleBytesBeforeNextReply.empty()) {
        reply = faults_.staleBytesBeforeNextReply + reply;
        faults_.staleBytesBeforeNextReply.clear();
    }
    return reply;
}

std::optional<std::string> MegatecUps::handleCommand(std::string_view command)
{
    std::lock_guard lock(lock_);
    TransportTime now = clock_.now();
    advanceLocked(now);
    // The state still advances, but neither queries nor actions are processed: action commands
    // sent while unplugged or silent are lost.
    if (!pluggedIn_ || faults_.silent) {
        return std::nullopt;
    }
    // Any other command, known or not, counts as an action, so with noAckActions even an unknown
    // command is answered "UPS No Ack".
    bool query = command == "Q1" || command == "I" || command == "F";
    auto reply = answerLocked(command, now);
    if (!reply && !query && faults_.noAckActions) {
        reply = std::string(noAckReply) + "\r";
    }
    if (!reply) {
        return std::nullopt;
    }
    return applyReplyFaultsLocked(std::move(*reply), query);
}

SimState MegatecUps::state()
{
    std::lock_guard lock(lock_);
    advanceLocked(clock_.now());
    return stateLocked();
}

void MegatecUps::setUtilityPower(bool on)
{
    std::lock_guard lock(lock_);
    advanceLocked(clock_.now());
    // The failure voltage is taken only on the change from on to off, so repeated calls keep the
    // first value.
    if (utilityOn_ && !on) {
        inputVoltageAtFailure_ = nominalInputVoltage_;
    }
    utilityOn_ = on;
    // Returning utility power turns the output back on when it was waiting (a shutdown without
    // restore delay, a restore due without utility, or an exhausted battery), dropping any pending
    // restore.
    if (on && waitingForUtility_) {
        waitingForUtility_ = false;
        restoreAt_.reset();
        restoreAfter_.reset();
        outputOn_ = true;
    }
}

void MegatecUps::setNominalInputVoltage(double volts)
{
    std::lock_guard lock(lock_);
    advanceLocked(clock_.now());
    nominalInputVoltage_ = volts;
}

void MegatecUps::setInputFrequency(double hertz)
{
    std::lock_guard lock(lock_);
    advanceLocked(clock_.now());
    inputFrequency_ = hertz;
}

void MegatecUps::setLoadPercent(int percent)
{
    std::lock_guard lock(lock_);
    advanceLocked(clock_.now());
    // Load is kept within 0 to 150 percent.
    loadPercent_ = std::clamp(percent, 0, 150);
}

void MegatecUps::setStateOfCharge(double fraction)
{
    std::lock_guard lock(lock_);
    advanceLocked(clock_.now());
    battery_.setStateOfCharge(fraction);
}

void MegatecUps::setBattery(SimBatteryModel model)
{
    std::lock_guard lock(lock_);
    advanceLocked(clock_.now());
    replaceBatteryLocked(model);
}

// The state of charge, a fraction, carries over to the new battery.
void MegatecUps::replaceBatteryLocked(SimBatteryModel model)
{
    const double charge = battery_.stateOfCharge();
    battery_ = SimBattery(model, rating_.batteryVoltage);
    battery_.setStateOfCharge(charge);
}

std::optional<double> MegatecUps::secondsUntilExhausted()
{
    std::lock_guard lock(lock_);
    advanceLocked(clock_.now());
    return battery_.secondsUntilExhausted(batteryWattsLocked(), loadFractionLocked());
}

std::optional<double> MegatecUps::secondsUntilBatteryLow()
{
    std::lock_guard lock(lock_);
    advanceLocked(clock_.now());
    return battery_.secondsUntilLow(batteryWattsLocked(), loadFractionLocked());
}

void MegatecUps::setUpsFailed(bool failed)
{
    std::lock_guard lock(lock_);
    upsFailed_ = failed;
}

void MegatecUps::setIdentity(SimIdentity identity)
{
    std::lock_guard lock(lock_);
    identity_ = std::move(identity);
}

void MegatecUps::setRating(SimRating rating)
{
    std::lock_guard lock(lock_);
    // Time up to this call is integrated with the old rating before the new one takes effect.
    advanceLocked(clock_.now());
    rating_ = rating;
    replaceBatteryLocked(battery_.model());  // its cells follow the rated battery voltage
}

void MegatecUps::setFaults(SimReplyFaults faults)
{
    std::lock_guard lock(lock_);
    faults_ = std::move(faults);
}

SimReplyFaults MegatecUps::faults()
{
    std::lock_guard lock(lock_);
    return faults_;
}

void MegatecUps::unplug()
{
    std::lock_guard lock(lock_);
    pluggedIn_ = false;
}

void MegatecUps::replug()
{
    std::lock_guard lock(lock_);
    pluggedIn_ = true;
}

bool MegatecUps::pluggedIn()
{
    std::lock_guard lock(lock_);
    return pluggedIn_;
}

}  // namespace orvane::sim
