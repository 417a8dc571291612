#pragma once

#include "controller/CancelToken.h"
#include "controller/ControllerClock.h"
#include "controller/UpsPollController.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace orvane::service {

// The automatic shutdown with nobody at the screen to ask: when the
// monitor raises its warning, the grace time is counted down on the
// controller's clock; power back and stable before it ends withdraws it.
// Then, as NUT's primary does, the machines that follow the UPS are told
// to shut down first (FSD), this machine waits until they have logged out
// of upsd or `followersWait` has passed, and only then does the monitor
// shut this machine down.
//
// Threads: on the controller's context only; destroy it there.
class UnattendedShutdown {
public:
    struct Steps {
        // Raises (true) or lowers the forced shutdown for upsd's clients.
        std::function<void(bool)> forcedShutdown;
        // Whether anyone follows the UPS at all (upsd is connected to the
        // driver socket); when nobody does there is nobody to wait for.
        std::function<bool()> followed;
        // How many clients are logged in to the UPS in upsd; none when
        // upsd cannot tell.
        std::function<asio::awaitable<std::optional<int>>()> loggedIn;
    };

    // How often upsd is asked while waiting.
    static constexpr auto pollInterval = std::chrono::seconds(1);

    UnattendedShutdown(asio::any_io_executor executor, controller::ControllerClock& clock,
                       controller::Duration followersWait, Steps steps);
    ~UnattendedShutdown();
    UnattendedShutdown(const UnattendedShutdown&) = delete;
    UnattendedShutdown& operator=(const UnattendedShutdown&) = delete;

    // The controller's warning (its AutoShutdownTriggered callback).
    void triggered(int64_t graceSeconds, controller::UpsPollController::ShutdownDecision decision);
    // The controller withdrew the warning (power back and stable). A forced
    // shutdown already raised is lowered again: a follower that starts up
    // again is not sent straight back down.
    void withdrawn();
    // A desktop user decided the open warning: cancel ends it at once (a
    // forced shutdown raised is lowered); proceed ends the grace time, and
    // the followers are still told first. Nothing without an open warning.
    void decided(bool proceed);

private:
    using Decision = controller::UpsPollController::ShutdownDecision;

    asio::awaitable<void> run(controller::CancelToken token, controller::CancelToken grace, int64_t graceSeconds,
                              std::shared_ptr<Decision> decision);
    void lower();

    asio::any_io_executor executor_;
    controller::ControllerClock& clock_;
    controller::Duration followersWait_;
    Steps steps_;
    controller::CancelToken current_;
    // Ends the grace time early without ending the shutdown.
    controller::CancelToken grace_;
    // The open warning's decision; emptied when it is made.
    std::shared_ptr<Decision> pending_;
    bool raised_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace orvane::service
