#pragma once

#include <asio/any_io_executor.hpp>

#include <chrono>
#include <optional>

// What the service tells systemd when its unit is of Type=notify: that it is
// ready, that it stops, and, while the controller's context runs, that it is
// alive. Without NOTIFY_SOCKET in the environment (started by hand, or by a
// unit of another type) every call does nothing.
namespace orvane::service::systemd {

// The unit's WatchdogSec= as systemd hands it to this process; none when the
// unit sets no watchdog or the variables are meant for another process.
std::optional<std::chrono::microseconds> watchdogInterval();

// READY=1. When the unit has a watchdog, WATCHDOG=1 goes at once and then
// every half interval from a timer on `context`: the pings come from the
// loop they vouch for, so a loop that hangs stops them and systemd restarts
// the service. The pings end when the context stops. Call it once, from any
// thread.
void notifyReady(const asio::any_io_executor& context);

// STOPPING=1.
void notifyStopping();

}  // namespace orvane::service::systemd
