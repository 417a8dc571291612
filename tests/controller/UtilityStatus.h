#pragma once

#include "protocol/UpsStatus.h"

namespace orvane::controller::testing {

// A status with only the two flags that the shutdown rules read.
inline protocol::UpsStatus status(bool utilityFail, bool batteryLow = false)
{
    protocol::UpsStatus s;
    s.utilityFailImmediate = utilityFail;
    s.batteryLow = batteryLow;
    return s;
}

inline const protocol::UpsStatus normal = status(false);
inline const protocol::UpsStatus onBattery = status(true);

}  // namespace orvane::controller::testing
