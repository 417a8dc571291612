#pragma once

#include "sim/VirtualClock.h"

#include <condition_variable>
#include <thread>

namespace orvane::sim {

// Runs the simulated devices' events at their real time on one thread of its
// own, for the demo mode on the system clock. Events still pending when it
// is destroyed are dropped.
class RealTimeScheduler final : public Scheduler {
public:
    RealTimeScheduler();
    ~RealTimeScheduler() override;

    transport::TransportClock& clock() override;
    void schedule(transport::TransportTime at, std::function<void()> event) override;

private:
    void run();

    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    uint64_t nextSequence_ = 0;
    std::map<std::pair<transport::TransportTime, uint64_t>, std::function<void()>> events_;
    std::thread thread_;
};

}  // namespace orvane::sim
