#pragma once

#include "controller/CommandFailure.h"
#include "controller/ControllerClock.h"

#include <chrono>
#include <optional>

namespace orvane::controller {

// Keeps the UPS's commands apart: at least 500 ms from the end of one
// command to the start of the next, on steady time. Commands that waited
// at the same time must each wait again after a wait, because another may
// have gone out meanwhile.
//
// A plain value; its owner (the controller) feeds it on one context.
class CommandSequencer {
public:
    static constexpr Duration spacing = std::chrono::milliseconds(500);

    // How long a command must still wait at `now`; zero: it may go now.
    Duration waitBefore(SteadyTimePoint now) const;
    // A command returned (with a reply or an error).
    void commandEnded(SteadyTimePoint now) { lastEndedAt_ = now; }

private:
    std::optional<SteadyTimePoint> lastEndedAt_;  // none: the distant past
};

// How an action command (a self-test, a switch) ended. MegaTec action
// commands are normally not answered: a read time-out counts as sent.
struct ActionOutcome {
    enum class Kind {
        sentWithReply,     // a reply came (whatever it said)
        sentWithoutReply,  // the UPS stayed silent
        failed,
        replaced,  // the connection was replaced meanwhile: nothing more is done
    };
    Kind kind = Kind::failed;
    // Of `failed`.
    CommandFailure failure;

    bool sent() const { return kind == Kind::sentWithReply || kind == Kind::sentWithoutReply; }
    // The text of a failure: `prefix` and the error, or the fixed text of a
    // command the transport cannot carry.
    std::string failureMessage(std::string_view prefix) const { return deviceControlFailureMessage(prefix, failure); }
};

}  // namespace orvane::controller
