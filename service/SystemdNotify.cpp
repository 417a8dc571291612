#include "service/SystemdNotify.h"

#include "platform/Log.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace orvane::service::systemd {

namespace {

constexpr std::chrono::milliseconds kStateWait{2000};

// systemd's notify protocol (sd_notify(3)), which systemd keeps stable for
// programs that speak it without libsystemd: each state is one datagram to
// the socket NOTIFY_SOCKET names, an absolute path or, after "@", a name in
// the abstract namespace. The sender is known by the credentials the
// kernel attaches. libsystemd would do the same, but loading it and the six
// libraries it needs costs 1.2 MB of resident memory.
//
// A datagram socket blocks its sender while the receiver's queue is full.
// The watchdog's pings go from the controller's loop, which must not wait on
// systemd: they wait not at all (a ping that finds the queue full is lost,
// the next one tries again). READY=1 and STOPPING=1 go from the main thread
// and wait up to `wait`.
//
// Above 0: sent; 0: no NOTIFY_SOCKET; below 0: the error's negated number.
int send(std::string_view state, std::chrono::milliseconds wait)
{
    const char* variable = std::getenv("NOTIFY_SOCKET");
    if (variable == nullptr || *variable == '\0') {
        return 0;
    }
    const std::string_view name(variable);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if ((name.front() != '/' && name.front() != '@') || name.size() > sizeof(address.sun_path)) {
        return -EINVAL;
    }
    std::memcpy(address.sun_path, name.data(), name.size());
    if (name.front() == '@') {
        address.sun_path[0] = '\0';
    }
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -errno;
    }
    int flags = MSG_NOSIGNAL;
    if (wait.count() == 0) {
        flags |= MSG_DONTWAIT;
    } else {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
        const timeval timeout{static_cast<time_t>(seconds.count()),
                              static_cast<suseconds_t>(std::chrono::microseconds(wait - seconds).count())};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    }
    const ssize_t sent =
        ::sendto(fd, state.data(), state.size(), flags, reinterpret_cast<const sockaddr*>(&address), length);
    const int error = errno;
    ::close(fd);
    if (sent < 0) {
        return -error;
    }
    return 1;
}

// A decimal variable's value; none when it is unset or not a number.
std::optional<uint64_t> numberIn(const char* name)
{
    const char* text = std::getenv(name);
    if (text == nullptr) {
        return std::nullopt;
    }
    const std::string_view digits(text);
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
        return std::nullopt;
    }
    return value;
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
        const int answer = send("WATCHDOG=1", std::chrono::milliseconds(0));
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
    // A child started by the service inherits the variables; WATCHDOG_PID
    // says whose watchdog it is.
    if (std::getenv("WATCHDOG_PID") != nullptr && numberIn("WATCHDOG_PID") != static_cast<uint64_t>(::getpid())) {
        return std::nullopt;
    }
    const auto usec = numberIn("WATCHDOG_USEC");
    if (!usec || *usec == 0 || *usec > static_cast<uint64_t>(std::chrono::microseconds::max().count())) {
        return std::nullopt;
    }
    return std::chrono::microseconds(static_cast<std::chrono::microseconds::rep>(*usec));
}

void notifyReady(const asio::any_io_executor& context)
{
    const int answer = send("READY=1", kStateWait);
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
    if (const int answer = send("STOPPING=1", kStateWait); answer < 0) {
        logFailure("STOPPING=1", answer);
    }
}

}  // namespace orvane::service::systemd
