#pragma once

#include "drawing/ChartGeometry.h"

namespace orvane::app::testing {

// An arbitrary instant, seconds since the epoch, that the test series start from.
inline constexpr double t0 = 1'800'000'000;

inline DataPoint at(double seconds, double value) { return {fromSeconds(seconds), value}; }

}  // namespace orvane::app::testing
