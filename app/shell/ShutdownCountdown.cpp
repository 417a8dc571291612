/*
 * Tracks which warning is shown, its remaining seconds and whether it has been decided. show
 * resets the count for a new id, tick counts down and then decides, and resolve decides at most
 * once per warning.
 */
#include "shell/ShutdownCountdown.h"

namespace orvane::app {

void ShutdownCountdown::show(std::optional<QUuid> id, int graceSeconds)
{
    if (!id) {
        // Forgetting the id means the same warning shown again later restarts its countdown.
        shownId_.reset();
        return;
    }
    if (shownId_ == id) {
        return;
    }
    shownId_ = id;
    remainingSeconds_ = graceSeconds;
    hasResolved_ = false;
}

bool ShutdownCountdown::tick()
{
    if (!shownId_ || hasResolved_) {
        return false;
    }
    // With a grace of 3, ticks leave 2, 1 and 0, and only the fourth tick returns true.
    if (remainingSeconds_ < 1) {
        return resolve();
    }
    --remainingSeconds_;
    return false;
}

bool ShutdownCountdown::resolve()
{
    if (hasResolved_) {
        return false;
    }
    hasResolved_ = true;
    return true;
}

}  // namespace orvane::app
