#include "service/SystemdNotify.h"

#include "platform/Log.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace orvane::service::systemd {

namespace {

// sd_notify's answer: above 0 sent, 0 when there is no NOTIFY_SOCKET, below
// 0 the error's negated number.
int send(const char* state)
{
    return ::sd_notify(0, state);
}

void logFailure(const char* state, int answer)
{
    platform::log::warning("systemd", std::string("cannot send ") + state + ": " + std::strerror(-answer));
}

asio::awaitable<void> pingWatchdog(std::chrono::microseconds period)
{
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // A socket that refuses once usually refuses every time: one line in
    // the log per run of failures, not one per ping.
    bool failing = false;
    for (;;) {
        const int answer = send("WATCHDOG=1");
        if (answer < 0 && !failing) {
            logFailure("WATCHDOG=1", answer);
        }
        failing = answer < 0;
        timer.expires_after(period);
        const auto [error] = co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        if (error) {
            co_return;
        }
    }
}

}  // namespace

std::optional<std::chrono::microseconds> watchdogInterval()
{
    uint64_t usec = 0;
    if (::sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) {
        return std::nullopt;
    }
    return std::chrono::microseconds(usec);
}

void notifyReady(const asio::any_io_executor& context)
{
    const int answer = send("READY=1");
    if (answer < 0) {
        logFailure("READY=1", answer);
    }
    if (answer == 0) {
        return;
    }
    if (const auto interval = watchdogInterval()) {
        const auto period = std::max<std::chrono::microseconds>(*interval / 2, std::chrono::milliseconds(1));
        asio::co_spawn(context, pingWatchdog(period), asio::detached);
    }
}

void notifyStopping()
{
    if (const int answer = send("STOPPING=1"); answer < 0) {
        logFailure("STOPPING=1", answer);
    }
}

}  // namespace orvane::service::systemd
