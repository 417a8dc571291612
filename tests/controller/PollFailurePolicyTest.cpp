/*
 * Drives PollFailurePolicy through its connect, status, failure and test calls on a steady clock,
 * checking retry budgets, transport resets, the grace of a new connection and the effects judge
 * returns. Most tests start from afterAStatus, already past the grace, and feed it failures of
 * fixed kinds classified once below. Calls go in time order: retryBudget opens a run of failures,
 * succeeded closes it, and transportReset shortens the budget for the rest of the run. Expected
 * effects are either none or giveUp's shown message followed by a tear-down.
 */
#include "controller/PollFailurePolicy.h"

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::controller;
using transport::CypressUsbHidError;

namespace {

// Ten hours past the clock's epoch, so that pollAt(-1) still lies after it.
const SteadyTimePoint pollStart = SteadyTimePoint{} + std::chrono::hours(10);
SteadyTimePoint pollAt(double s) { return pollStart + seconds(s); }

// A read time-out, the kind whose runs end a connection; an empty reply that fails to parse; a
// reply without its terminator; and a time-out of the indexed-string transport.
const CommandFailure timeout = classifyFailure(CypressUsbHidError::readTimeout());
const CommandFailure garbage = classifyFailure(protocol::UpsStatus::ParseError::emptyReply());
const CommandFailure noTerminator = classifyFailure(CypressUsbHidError::noResponseTerminator("(23"));
const CommandFailure noAck = classifyFailure(transport::IndexedStringUsbError::timedOut(6));

const Effects nothing;
// The message comes before the tear-down, and the tests compare whole lists, so that order counts.
Effects giveUp(const char* message) { return {ShowMessage{message}, TearDownConnection{}}; }

// A connection whose first status came at `pollAt(0)`: out of the grace.
PollFailurePolicy afterAStatus()
{
    PollFailurePolicy p;
    p.connected(pollAt(-1));
    p.succeeded(protocol::UpsStatus{}, pollAt(0));
    return p;
}

}  // namespace

TEST(PollFailurePolicyTest, RetryBudgetAndResetsSixThenThreeSecondsIntoARun)
{
    PollFailurePolicy p = afterAStatus();
    EXPECT_EQ(p.retryBudget(pollAt(2)), seconds(6));  // the run starts with this poll
    // Two seconds into the run: 6 - 2 = 4 s remain.
    EXPECT_EQ(p.retryBudget(pollAt(4)), seconds(4));
    EXPECT_FALSE(p.failureSeen(pollAt(7.9)).resetTransport);
    // The reset falls due when the run reaches its 6 s: 2 + 6 = 8.
    EXPECT_TRUE(p.failureSeen(pollAt(8)).resetTransport);
    p.transportReset(pollAt(8.3));
    // After a reset the budget is 3 s, counted from the reset, so the next one falls due at 8.3 +
    // 3 = 11.3.
    EXPECT_EQ(p.retryBudget(pollAt(8.3)), seconds(3));
    EXPECT_EQ(p.retryBudget(pollAt(20)), Duration::zero());  // never negative
    EXPECT_FALSE(p.failureSeen(pollAt(11.2)).resetTransport);
    EXPECT_TRUE(p.failureSeen(pollAt(11.3)).resetTransport);
    // A status ends the run: the next one starts with 6 s again.
    p.succeeded(protocol::UpsStatus{}, pollAt(12));
    EXPECT_FALSE(p.failureSeen(pollAt(30)).resetTransport);  // no run under way
    EXPECT_EQ(p.retryBudget(pollAt(30)), seconds(6));
}

TEST(PollFailurePolicyTest, TheGraceOfANewConnectionLastsAMinuteOrUntilItsFirstStatus)
{
    PollFailurePolicy p;
    p.connected(pollAt(0));
    // The grace is 60 s from connected: 59.9 s is inside, 60 s already out.
    EXPECT_TRUE(p.failureSeen(pollAt(59.9)).inGracePeriod);
    EXPECT_FALSE(p.failureSeen(pollAt(60)).inGracePeriod);
    // A new connection restarts the grace, and its first status one second later ends it early.
    p.connected(pollAt(100));
    p.succeeded(protocol::UpsStatus{}, pollAt(101));
    EXPECT_FALSE(p.failureSeen(pollAt(102)).inGracePeriod);
}

TEST(PollFailurePolicyTest, WhatAFailureLeadsTo)
{
    struct Step {
        double at;
        const CommandFailure* failure;
        bool deviceGone;
        Effects expected;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // A failure shown late in a run puts the failure's own description after a fixed prefix.
    const std::string lateText = "讀取失敗: " + garbage.description;
    // Time-outs end the connection once they span 3 s (1 to 4 s, not yet at 3.9 s), and a failure
    // of another kind restarts that span (3 to 6 s).
    const std::vector<Case> cases = {
        {"the device gone ends the connection at once", {{1, &garbage, true, giveUp("連線失敗(請確認 UPS 的 USB 排線已正確插好)")}}},
        {"read time-outs three seconds apart end it",
         {{1, &timeout, false, nothing}, {3.9, &timeout, false, nothing},
          {4, &timeout, false, giveUp("讀取逾時,請重新連接USB數據線。")}}},
        {"another kind of failure restarts the time-out run",
         {{1, &timeout, false, nothing}, {2, &garbage, false, nothing}, {3, &timeout, false, nothing},
          {5.9, &timeout, false, nothing}, {6, &timeout, false, giveUp("讀取逾時,請重新連接USB數據線。")}}},
        {"a failure late in a long run is told, its kind in the text",
         {{1, &garbage, false, nothing}, {22, &garbage, false, {ShowMessage{lateText}}},
          {23, &noAck, false, {ShowMessage{"讀取失敗(請重新連線)"}}}, {24, &noTerminator, false, nothing}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PollFailurePolicy p = afterAStatus();
        // Each case starts its run at 0.5 s, before its first step, and judges its steps in order
        // on one policy.
        p.retryBudget(pollAt(0.5));  // the run starts
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.at);
            EXPECT_EQ(p.judge(*s.failure, s.deviceGone, pollAt(s.at)), s.expected);
        }
    }
}

TEST(PollFailurePolicyTest, TheFifteenthCountedFailureEndsTheConnection)
{
    PollFailurePolicy p = afterAStatus();
    // Fourteen counted failures, one a second, leave the connection up; the fifteenth gives up.
    for (int i = 1; i < 15; ++i) {
        EXPECT_EQ(p.judge(garbage, false, pollAt(i)), nothing) << i;
    }
    EXPECT_EQ(p.countedFailures(), 14);
    EXPECT_EQ(p.judge(garbage, false, pollAt(15)), giveUp("讀取失敗(請重新連線)"));
    // A status clears the count, and so does a reset of the connection.
    p.succeeded(protocol::UpsStatus{}, pollAt(16));
    EXPECT_EQ(p.countedFailures(), 0);
    p.judge(garbage, false, pollAt(17));
    p.disconnected();
    EXPECT_EQ(p.countedFailures(), 0);
}

TEST(PollFailurePolicyTest, FailuresDuringATestAreNotCountedButGoneAndTimeoutsStillCount)
{
    struct Case {
        const char* name;
        std::function<void(PollFailurePolicy&)> test;
        double failureAt;
        bool counted;
    };
    protocol::UpsStatus testing;
    testing.testInProgress = true;
    // With selfTestSent at 15 s, a failure at 14.9 s is not counted and one at 15 s is; a battery
    // test started at 1 s covers 3600 s but not 3601 s; cancelling it ends the window at once.
    const std::vector<Case> cases = {
        {"inside a self-test's grace", [](auto& p) { p.selfTestSent(pollAt(15)); }, 14.9, false},
        {"at the end of the grace", [](auto& p) { p.selfTestSent(pollAt(15)); }, 15, true},
        {"within the hour of a battery test", [](auto& p) { p.batteryTestStarted(pollAt(1)); }, 3600, false},
        {"after the hour of a battery test", [](auto& p) { p.batteryTestStarted(pollAt(1)); }, 3601, true},
        {"a cancelled battery test", [](auto& p) { p.batteryTestStarted(pollAt(1)), p.batteryTestCancelled(); }, 2, true},
        // The UPS's own flag opens the window, from the first status that shows it.
        {"a test in progress seen in the status", [&](auto& p) { p.succeeded(testing, pollAt(1)), p.succeeded(testing, pollAt(100)); },
         3600, false},
        {"a test in progress seen an hour ago", [&](auto& p) { p.succeeded(testing, pollAt(1)); }, 3601, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PollFailurePolicy p = afterAStatus();
        c.test(p);
        // One failure of a counted kind: the count shows whether a window held it.
        p.judge(garbage, false, pollAt(c.failureAt));
        EXPECT_EQ(p.countedFailures(), c.counted ? 1 : 0);
        // The device going away and runs of time-outs end it even so.
        PollFailurePolicy gone = afterAStatus();
        c.test(gone);
        // Inside any window, the device going away still ends in a tear-down as the last effect.
        EXPECT_EQ(gone.judge(garbage, true, pollAt(c.failureAt)).back(), Effect{TearDownConnection{}});
    }
}
