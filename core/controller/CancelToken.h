#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace orvane::controller {

// Asks one controller operation to stop at its next check. A wait on the
// controller clock that is given the token ends early when it is cancelled;
// a blocking transport call under way runs to its end.
//
// Copies share one state. Used on the controller's context only.
class CancelToken {
public:
    CancelToken() : state_(std::make_shared<State>()) {}

    bool cancelled() const { return state_->cancelled; }

    // Idempotent. Wakes the wait under way, if any.
    void cancel() const
    {
        if (state_->cancelled) {
            return;
        }
        state_->cancelled = true;
        if (auto wake = std::exchange(state_->wake, nullptr)) {
            wake();
        }
    }

    // For clock implementations: what `cancel` must do to end the wait that
    // is under way. Cleared by the waiter when its wait ends.
    void setWake(std::function<void()> wake) const { state_->wake = std::move(wake); }

private:
    struct State {
        bool cancelled = false;
        std::function<void()> wake;
    };
    std::shared_ptr<State> state_;
};

}  // namespace orvane::controller
