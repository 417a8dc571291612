/*
 * Failed polls escalate through a few optional steady-time marks, each unset while its run or
 * window is closed: a failure run, a read-time-out run, the connection grace, a self-test grace
 * and a battery-test start. The first event after a success or reset sets a mark. The owner calls
 * retryBudget before each poll and succeeded when a status arrives. For a failed poll it calls
 * failureSeen, then transportReset if a reset was asked for, then judge when outside the grace.
 */
#include "controller/PollFailurePolicy.h"

#include <algorithm>

namespace orvane::controller {

namespace {

constexpr const char* readTimeoutMessage = "讀取逾時,請重新連接USB數據線。";
constexpr const char* readFailedMessage = "讀取失敗(請重新連線)";
constexpr const char* readFailedPrefix = "讀取失敗: ";

}  // namespace

void PollFailurePolicy::connected(SteadyTimePoint now)
{
    // The grace ends either here, 60 s after connecting, or earlier because succeeded clears it at
    // the first status.
    connectGraceUntil_ = now + connectGrace;
    countedFailures_ = 0;
    failureRunStartedAt_.reset();
    resetInThisRun_ = false;
    readTimeoutRunStartedAt_.reset();
}

void PollFailurePolicy::disconnected()
{
    countedFailures_ = 0;
    selfTestGraceUntil_.reset();
    batteryTestActive_ = false;
    batteryTestStartedAt_.reset();
}

Duration PollFailurePolicy::retryBudget(SteadyTimePoint now)
{
    // A run starts lazily at the first poll after a success, a new connection or a reset; later
    // polls in the run reuse this mark.
    if (!failureRunStartedAt_) {
        failureRunStartedAt_ = now;
    }
    const Duration window = resetInThisRun_ ? laterResetAfter : firstResetAfter;
    // Example: a run started at 0 s with no reset yet has a 6 s window, so a poll at 4 s may retry
    // for 2 s. A poll at 7 s gets zero rather than a negative budget.
    return std::max(Duration::zero(), *failureRunStartedAt_ + window - now);
}

void PollFailurePolicy::succeeded(const protocol::UpsStatus& status, SteadyTimePoint now)
{
    countedFailures_ = 0;
    failureRunStartedAt_.reset();
    resetInThisRun_ = false;
    readTimeoutRunStartedAt_.reset();
    connectGraceUntil_.reset();

    // The test start is kept while statuses keep showing a test, so the one-hour allowance counts
    // from the first status (or batteryTestStarted) that showed it, not from each poll.
    const bool wasActive = batteryTestActive_;
    batteryTestActive_ = status.testInProgress;
    if (!status.testInProgress) {
        batteryTestStartedAt_.reset();
    } else if (!wasActive || !batteryTestStartedAt_) {
        batteryTestStartedAt_ = now;
    }
}

void PollFailurePolicy::selfTestSent(SteadyTimePoint until) { selfTestGraceUntil_ = until; }

void PollFailurePolicy::batteryTestStarted(SteadyTimePoint now)
{
    batteryTestActive_ = true;
    batteryTestStartedAt_ = now;
}

void PollFailurePolicy::batteryTestCancelled()
{
    batteryTestActive_ = false;
    batteryTestStartedAt_.reset();
}

PollFailurePolicy::FirstStep PollFailurePolicy::failureSeen(SteadyTimePoint now) const
{
    FirstStep step;
    step.inGracePeriod = connectGraceUntil_ && now < *connectGraceUntil_;
    // This uses the same window as retryBudget, so a reset is asked for once the retry budget has
    // run out; with no run started there is no reset.
    step.resetTransport =
        failureRunStartedAt_ && now - *failureRunStartedAt_ >= (resetInThisRun_ ? laterResetAfter : firstResetAfter);
    return step;
}

void PollFailurePolicy::transportReset(SteadyTimePoint now)
{
    // Restarting the run and marking the reset makes the next reset in this run come after 3 s
    // instead of 6 s.
    failureRunStartedAt_ = now;
    resetInThisRun_ = true;
}

Effects PollFailurePolicy::giveUp(const char* message) const
{
    return {ShowMessage{message}, TearDownConnection{}};
}

Effects PollFailurePolicy::judge(const CommandFailure& failure, bool deviceGone, SteadyTimePoint now)
{
    using Kind = CommandFailure::Kind;
    if (deviceGone) {
        return giveUp(cableFailureMessage);
    }
    // Read time-outs form their own run and are never counted; any other failure below ends that
    // run. Example: time-outs at 0, 1 and 2 s return nothing, and one at 3 s ends the connection.
    if (failure.kind == Kind::readTimeout) {
        if (!readTimeoutRunStartedAt_) {
            readTimeoutRunStartedAt_ = now;
        }
        if (now - *readTimeoutRunStartedAt_ >= readTimeoutRunLimit) {
            return giveUp(readTimeoutMessage);
        }
        return {};
    }
    readTimeoutRunStartedAt_.reset();

    // Failures excused by a self-test grace or a young test in progress return before the count is
    // raised.
    if (selfTestGraceUntil_ && now < *selfTestGraceUntil_) {
        return {};
    }
    if (batteryTestActive_ && batteryTestStartedAt_ && now - *batteryTestStartedAt_ < testInProgressAllowance) {
        return {};
    }
    // The 15th counted failure since the last success or disconnect ends the connection, showing
    // the failure's own description when it is explained.
    if (++countedFailures_ >= countedFailureLimit) {
        return failure.explained ? Effects{ShowMessage{failure.description}, TearDownConnection{}}
                                 : giveUp(readFailedMessage);
    }
    // The run restarts at every transport reset, so this is seen only when
    // a single poll outlasts the window (a string-descriptor query that
    // keeps its device busy).
    if (failure.kind != Kind::missingTerminator && failureRunStartedAt_ &&
        now - *failureRunStartedAt_ >= lateMessageAfter) {
        // A noAck failure shows the fixed text; other kinds show the prefix followed by their
        // description.
        return {ShowMessage{failure.kind == Kind::noAck ? std::string(readFailedMessage)
                                                        : readFailedPrefix + failure.description}};
    }
    return {};
}

}  // namespace orvane::controller
