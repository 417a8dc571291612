#pragma once

#include "sim/VirtualClock.h"

#include <condition_variable>
#include <thread>

namespace orvane::sim {

// Runs the simulated devices' events at their real time, for the demo mode
// on the system clock. Events run one at a time, in time order: on a thread
// of its own, or at once on the scheduling thread when the event is already
// due and nothing is running or waiting before it (a reply with no latency
// then reaches its reader without waking another thread). Whoever schedules
// must therefore hold no lock that an event takes. Events still pending
// when it is destroyed are dropped.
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
    bool running_ = false;  // an event runs, on either thread
    uint64_t nextSequence_ = 0;
    std::map<std::pair<transport::TransportTime, uint64_t>, std::function<void()>> events_;
    std::thread thread_;
};

}  // namespace orvane::sim
