#include "sim/DemoUsb.h"

namespace orvane::sim {

// The bus only stores the scheduler reference; it is used once commands
// flow, after construction has finished.
//
// The reply comes whole and at once, on the thread that wrote the command:
// the demo runs all year, and a reply delivered later, or report by report,
// would wake the scheduler's thread and the poller again at every poll, for
// nothing a user could see.
DemoUsb::DemoUsb() : ups_(transport::systemTransportClock()), hid_(scheduler_)
{
    hid_.attachUps(ups_);
    SimHidDeliveryFaults delivery;
    delivery.replyLatency = transport::TransportDuration::zero();
    delivery.reportInterval = transport::TransportDuration::zero();
    hid_.setDeliveryFaults(delivery);
}

}  // namespace orvane::sim
