/*
 * Checks when the real-time scheduler runs an already-due event inline on the caller and when it
 * hands the event to its own thread, keeping the order in which events become due. It also checks
 * that the demo's bus delivers a whole status reply, on the writing thread, before the write
 * returns. Runs is shared by the events and the test: each event appends its name and running
 * thread under the lock, and waitUntilRun polls that record until enough events have run.
 */
#include "sim/DemoUsb.h"
#include "sim/RealTimeScheduler.h"
#include "sim/SimHidBackend.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane::sim {
namespace {

using namespace std::chrono_literals;

// Where and in what order events ran.
struct Runs {
    // Events run on both the caller's thread and the scheduler's thread, so every access to seen
    // goes through this lock.
    std::mutex lock;
    std::vector<std::pair<int, std::thread::id>> seen;

    // The returned callable records the thread it actually ran on, which lets the tests check
    // where each event ran as well as the order.
    std::function<void()> event(int name)
    {
        return [this, name] {
            std::lock_guard guard(lock);
            seen.emplace_back(name, std::this_thread::get_id());
        };
    }
    // Returns a copy taken under the lock, so a test can inspect it while events keep appending.
    std::vector<std::pair<int, std::thread::id>> taken()
    {
        std::lock_guard guard(lock);
        return seen;
    }
};

// There is no deadline: it returns only once at least count events have been recorded, checking
// every millisecond.
void waitUntilRun(Runs& runs, size_t count)
{
    while (runs.taken().size() < count) {
        std::this_thread::sleep_for(1ms);
    }
}

TEST(RealTimeSchedulerTest, AnEventAlreadyDueRunsOnTheCallerOnlyWhenNothingIsBeforeIt)
{
    const auto caller = std::this_thread::get_id();
    {
        SCOPED_TRACE("due, nothing queued: runs before schedule returns, on the caller");
        RealTimeScheduler scheduler;
        Runs runs;
        // With nothing queued, the record must already hold this event when schedule returns, with
        // no waiting.
        scheduler.schedule(scheduler.clock().now(), runs.event(1));
        const auto seen = runs.taken();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].second, caller);
    }
    {
        SCOPED_TRACE("due, a later one queued: runs on the caller, the later one after it on the scheduler's thread");
        RealTimeScheduler scheduler;
        Runs runs;
        scheduler.schedule(scheduler.clock().now() + 1s, runs.event(2));
        // This event is earlier than the one due in a second, so it still runs inline despite that
        // queued event.
        scheduler.schedule(scheduler.clock().now(), runs.event(1));
        waitUntilRun(runs, 2);
        const auto seen = runs.taken();
        EXPECT_EQ(seen[0], std::pair(1, caller));
        EXPECT_EQ(seen[1].first, 2);
        EXPECT_NE(seen[1].second, caller);
    }
    {
        SCOPED_TRACE("due while another runs on the scheduler's thread: waits for it, then runs there");
        RealTimeScheduler scheduler;
        Runs runs;
        std::promise<void> started;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        // Blocking on released keeps this event running on the scheduler's thread while the next
        // one is scheduled.
        scheduler.schedule(scheduler.clock().now() + 5ms, [&, released] {
            started.set_value();
            released.wait();
            runs.event(1)();
        });
        // Waiting for started guarantees the blocking event is already in progress before the due
        // event arrives.
        started.get_future().wait();
        scheduler.schedule(scheduler.clock().now(), runs.event(2));
        // The due event must not run inline while another event is running.
        EXPECT_TRUE(runs.taken().empty());
        release.set_value();
        waitUntilRun(runs, 2);
        const auto seen = runs.taken();
        EXPECT_EQ(seen[0].first, 1);
        EXPECT_EQ(seen[1].first, 2);
        EXPECT_NE(seen[1].second, caller);
    }
}

// The demo's bus answers a status inquiry whole, on the thread that wrote
// it: the reply is there when the write returns, in order, with nothing
// left for another thread to deliver.
TEST(RealTimeSchedulerTest, DemoReplyIsDeliveredWholeDuringTheWrite)
{
    DemoUsb demo;
    auto devices = demo.hidBus().enumerate();
    ASSERT_EQ(devices.size(), 1u);
    auto opened = demo.hidBus().open(devices[0]);
    ASSERT_TRUE(opened);
    std::unique_ptr<transport::HidDevice> device = std::move(*opened);
    std::mutex lock;
    std::string received;
    std::vector<std::thread::id> threads;
    device->startInputReports([&](std::span<const uint8_t> report) {
        std::lock_guard guard(lock);
        received.append(report.begin(), report.end());
        threads.push_back(std::this_thread::get_id());
    });
    // An 8-byte output report: the inquiry text and carriage return, padded with zeros.
    const std::vector<uint8_t> inquiry{'Q', '1', '\r', 0, 0, 0, 0, 0};
    ASSERT_EQ(device->writeOutputReport(inquiry), 0);
    {
        std::lock_guard guard(lock);
        // The reply ends at the carriage return, so finding it here shows the whole reply arrived
        // during the write.
        const auto end = received.find('\r');
        ASSERT_NE(end, std::string::npos) << "no whole reply when the write returned";
        EXPECT_EQ(received.front(), '(');
        EXPECT_EQ(received.size() % 8, 0u);
        EXPECT_GE(threads.size(), 6u);  // 47 bytes and more, in 8-byte reports
        for (const auto& id : threads) {
            EXPECT_EQ(id, std::this_thread::get_id());
        }
    }
    // Stops delivery before the locals captured by reference in the callback go out of scope.
    device->stopInputReports();
}

}  // namespace
}  // namespace orvane::sim
