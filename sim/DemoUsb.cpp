#include "sim/DemoUsb.h"

namespace orvane::sim {

// The bus only stores the scheduler reference; it is used once commands
// flow, after construction has finished.
DemoUsb::DemoUsb() : ups_(transport::systemTransportClock()), hid_(scheduler_) { hid_.attachUps(ups_); }

}  // namespace orvane::sim
