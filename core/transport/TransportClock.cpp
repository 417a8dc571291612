/*
 * Supplies the real clock behind TransportClock: time from steady_clock, with sleeping and waiting
 * on a report signal measured against its deadlines.
 */
#include "transport/TransportClock.h"

#include <thread>

namespace orvane::transport {

namespace {

class SystemTransportClock final : public TransportClock {
public:
    TransportTime now() override { return std::chrono::steady_clock::now(); }
    void sleepUntil(TransportTime deadline) override { std::this_thread::sleep_until(deadline); }
    bool acquireUntil(ReportSignal& signal, TransportTime deadline) override
    {
        return signal.tryAcquireUntil(deadline);
    }
};

}  // namespace

TransportClock& systemTransportClock()
{
    // Allocated once and never deleted, so the reference stays valid through static destruction.
    static SystemTransportClock* clock = new SystemTransportClock;
    return *clock;
}

}  // namespace orvane::transport
