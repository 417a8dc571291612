#pragma once

#include "controller/CancelToken.h"
#include "controller/ControllerClock.h"
#include "controller/MonitorSnapshot.h"
#include "controller/UpsPollController.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvane::service {

// The automatic shutdown with nobody at the screen to ask: when the
// monitor raises its warning, the grace time is counted down on the
// controller's clock; power back and stable before it ends withdraws it.
// Then, as NUT's primary does, the machines that follow the UPS are told
// to shut down first (FSD), this machine waits until they have logged out
// of upsd or `followersWait` has passed, and only then does the monitor
// shut this machine down. A forced shutdown never outlives its reason:
// when this machine lives on after its shutdown went ahead (a hibernation
// and resume, a refused request, the demo) it is lowered once utility power
// is back and stable, or at once when the request failed; otherwise a
// follower that starts again would be sent straight back down. Raising it,
// the wait and its outcome, and lowering it are history events.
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
        // Writes an event (a translation key) to the history; may be empty.
        std::function<void(const std::string&)> record;
    };

    // The history's texts.
    static constexpr const char* raisedText = "已通知跟隨此 UPS 的電腦關機(FSD)";
    static constexpr const char* followersGoneText = "跟隨此 UPS 的電腦都已登出";
    static constexpr const char* followersWaitOverText = "等候跟隨此 UPS 的電腦已逾時,繼續關機";
    static constexpr const char* loweredPowerBackText = "市電已恢復,已撤回對跟隨此 UPS 的電腦的關機通知(FSD)";
    static constexpr const char* loweredCancelledText = "自動關機已取消,已撤回對跟隨此 UPS 的電腦的關機通知(FSD)";
    static constexpr const char* loweredRequestFailedText = "關機要求失敗,已撤回對跟隨此 UPS 的電腦的關機通知(FSD)";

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
    // Each poll's snapshot: after the shutdown went ahead, utility power
    // back and stable lowers the forced shutdown.
    void snapshotSeen(const controller::MonitorSnapshot& snapshot);
    // The shutdown request returned (see the controller's
    // setShutdownRequestFinished); a failed one lowers the forced shutdown.
    void requestFinished(bool accepted);

private:
    using Decision = controller::UpsPollController::ShutdownDecision;

    asio::awaitable<void> run(controller::CancelToken token, controller::CancelToken grace, int64_t graceSeconds,
                              std::shared_ptr<Decision> decision);
    void lower(const char* why);
    void record(const std::string& text) const;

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
    // This machine's shutdown went ahead with the forced shutdown raised.
    bool proceeded_ = false;
    int mainsInARow_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace orvane::service
