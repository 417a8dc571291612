#pragma once

#include <QUuid>

#include <optional>

namespace orvane::app {

// The countdown of the shutdown warning card, apart from its drawing.
// Driven by a one-second tick while a warning is shown.
class ShutdownCountdown {
public:
    // Called whenever the shown warning may have changed; a warning with a
    // new id starts its own countdown from `graceSeconds`, undecided.
    void show(std::optional<QUuid> id, int graceSeconds);

    // One tick. Returns true when the countdown has run out and the warning
    // must now proceed (decided from here on); the tick after 0 was shown.
    bool tick();

    // Marks the shown warning decided. True only the first time, so that a
    // cancel and an expiry in the same instant decide once.
    bool resolve();

    int remainingSeconds() const { return remainingSeconds_; }
    bool hasResolved() const { return hasResolved_; }
    bool isShowing() const { return shownId_.has_value(); }

private:
    std::optional<QUuid> shownId_;
    int remainingSeconds_ = 0;
    bool hasResolved_ = false;
};

}  // namespace orvane::app
