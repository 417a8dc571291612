#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace orvane::transport {

using TransportTime = std::chrono::steady_clock::time_point;
using TransportDuration = std::chrono::steady_clock::duration;

// Counts queued input reports: one release per report. The producer (a
// backend's reader thread, or a simulated device on the caller's thread)
// releases; the transport acquires through its TransportClock, so that a
// virtual clock can let simulated time pass while it waits.
class ReportSignal {
public:
    void release()
    {
        {
            std::lock_guard lock(mutex_);
            ++count_;
        }
        available_.notify_one();
    }
    bool tryAcquire()
    {
        std::lock_guard lock(mutex_);
        return takeOne();
    }
    // Waits in real time; only the system clock calls this. A condition
    // variable rather than std::counting_semaphore: the library's timed
    // semaphore wait polls with short sleeps, waking the thread hundreds of
    // times per second while a reply is awaited.
    bool tryAcquireUntil(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock lock(mutex_);
        available_.wait_until(lock, deadline, [this] { return count_ > 0; });
        return takeOne();
    }

private:
    bool takeOne()
    {
        if (count_ == 0) {
            return false;
        }
        --count_;
        return true;
    }

    std::mutex mutex_;
    std::condition_variable available_;
    std::size_t count_ = 0;
};

// The only way the transports read the time or wait. Production uses
// systemTransportClock(); tests and the simulator use a virtual clock whose
// waits let simulated time (and the simulated device's scheduled events)
// run instead of sleeping.
//
// A transport calls its clock only from the thread that calls the
// transport; implementations must allow ReportSignal::release from any
// thread while a wait is under way.
class TransportClock {
public:
    virtual ~TransportClock() = default;

    virtual TransportTime now() = 0;
    // Blocks the caller until `deadline` (returns at once when it has passed).
    virtual void sleepUntil(TransportTime deadline) = 0;
    // Takes one count of `signal`, waiting until `deadline` at the latest.
    // False when the deadline passed with no count available.
    virtual bool acquireUntil(ReportSignal& signal, TransportTime deadline) = 0;

    void sleepFor(TransportDuration duration) { sleepUntil(now() + duration); }
};

// steady_clock and real blocking waits. Process-wide, never destroyed.
TransportClock& systemTransportClock();

// Converts seconds (as the wire timings are written) to the clock's duration.
constexpr TransportDuration seconds(double s)
{
    return std::chrono::duration_cast<TransportDuration>(std::chrono::duration<double>(s));
}

}  // namespace orvane::transport
