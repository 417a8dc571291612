/*
 * Works out the pause still owed before a command, from when the last command ended.
 */
#include "controller/CommandSequencer.h"

#include <algorithm>

namespace orvane::controller {

Duration CommandSequencer::waitBefore(SteadyTimePoint now) const
{
    if (!lastEndedAt_) {
        return Duration::zero();
    }
    // For example, 200 ms after the last end this gives 500 − 200 = 300 ms; from 500 ms on, max
    // clamps it to zero.
    return std::max(Duration::zero(), spacing - (now - *lastEndedAt_));
}

}  // namespace orvane::controller
