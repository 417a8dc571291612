#pragma once

#include "controller/CommandFailure.h"
#include "controller/ControllerClock.h"
#include "controller/Effects.h"
#include "protocol/UpsStatus.h"

#include <chrono>
#include <optional>

namespace orvane::controller {

// How failed polls escalate, on steady time. A run of polls without a
// status resets the transport after 6 s (3 s after an earlier reset of the
// run). Outside the first 60 s of a connection (until its first status) a
// failure may then end the connection: at once when the device is gone,
// after 3 s of read time-outs, or at the 15th counted failure. Failures are
// not counted during a self-test's grace nor in the first hour of a test in
// progress. A failure late in a long run is reported on the message line.
//
// A plain value; its owner (the controller) feeds it on one context.
class PollFailurePolicy {
public:
    static constexpr Duration connectGrace = std::chrono::seconds(60);
    static constexpr Duration firstResetAfter = std::chrono::seconds(6);
    static constexpr Duration laterResetAfter = std::chrono::seconds(3);
    // Between closing and reopening the transport.
    static constexpr Duration resetPause = std::chrono::milliseconds(300);
    static constexpr Duration readTimeoutRunLimit = std::chrono::seconds(3);
    static constexpr int countedFailureLimit = 15;
    static constexpr Duration lateMessageAfter = std::chrono::seconds(20);
    static constexpr Duration testInProgressAllowance = std::chrono::hours(1);

    // A new connection: its grace starts; the runs of the last one end.
    void connected(SteadyTimePoint now);
    // The connection state was reset: the count and the test windows end
    // (the failure runs' start times stay).
    void disconnected();

    // A poll is about to be sent: how long the transport may keep retrying
    // (never negative). The first poll after a success starts a run.
    Duration retryBudget(SteadyTimePoint now);
    // A status arrived: the runs end, and the test-in-progress window
    // follows the status's flag.
    void succeeded(const protocol::UpsStatus& status, SteadyTimePoint now);

    // A 10-second or timed self-test was sent: failures before `until` are
    // not counted.
    void selfTestSent(SteadyTimePoint until);
    // A test until the battery is low was sent, or cancelled.
    void batteryTestStarted(SteadyTimePoint now);
    void batteryTestCancelled();

    // One failed poll is handled in two steps around the transport reset
    // that the owner performs (close, `resetPause`, reopen).
    struct FirstStep {
        // Within the grace of a new connection: the failure leads to
        // nothing but the reset.
        bool inGracePeriod = false;
        bool resetTransport = false;
    };
    FirstStep failureSeen(SteadyTimePoint now) const;
    // The transport was closed and reopened: a new run starts.
    void transportReset(SteadyTimePoint now);
    // What the failure leads to outside the grace: nothing, a message, or a
    // message and the end of the connection. `deviceGone`: the failure's
    // text or a look at the USB bus says the device is no longer attached.
    Effects judge(const CommandFailure& failure, bool deviceGone, SteadyTimePoint now);

    // Counted failures since the last success.
    int countedFailures() const { return countedFailures_; }
    std::optional<SteadyTimePoint> selfTestGraceUntil() const { return selfTestGraceUntil_; }
    bool batteryTestActive() const { return batteryTestActive_; }

private:
    Effects giveUp(const char* message) const;

    int countedFailures_ = 0;
    std::optional<SteadyTimePoint> connectGraceUntil_;
    std::optional<SteadyTimePoint> failureRunStartedAt_;
    bool resetInThisRun_ = false;
    std::optional<SteadyTimePoint> readTimeoutRunStartedAt_;
    std::optional<SteadyTimePoint> selfTestGraceUntil_;
    bool batteryTestActive_ = false;
    std::optional<SteadyTimePoint> batteryTestStartedAt_;
};

}  // namespace orvane::controller
