#include "service/SystemdNotify.h"

#include "support/TempDir.h"

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

using namespace orvane;
using namespace std::chrono_literals;

namespace {

// Sets the variables systemd gives a service for the length of a test, and
// puts back what was there.
class SystemdEnvironment {
public:
    SystemdEnvironment()
    {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
    }
    ~SystemdEnvironment()
    {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name, value->c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
    }
    SystemdEnvironment(const SystemdEnvironment&) = delete;
    SystemdEnvironment& operator=(const SystemdEnvironment&) = delete;

    static void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

private:
    static constexpr const char* kNames[] = {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"};
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// The receiving end of NOTIFY_SOCKET, as systemd holds it.
class NotifySocket {
public:
    explicit NotifySocket(const std::filesystem::path& path)
        : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un& address = address_;
        address.sun_family = AF_UNIX;
        // "@name": in the abstract namespace, as NOTIFY_SOCKET writes it.
        const std::string name = path.string();
        std::strncpy(address.sun_path, name.c_str(), sizeof(address.sun_path) - 1);
        if (name.starts_with('@')) {
            address.sun_path[0] = '\0';
            length_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        }
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length_) != 0) {
            throw std::runtime_error("cannot bind " + path.string() + ": " + std::strerror(errno));
        }
    }
    ~NotifySocket() { ::close(fd_); }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    // The next message, or none within `wait`.
    std::optional<std::string> next(std::chrono::milliseconds wait)
    {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(wait.count())) != 1) {
            return std::nullopt;
        }
        char buffer[256];
        const ssize_t size = ::recv(fd_, buffer, sizeof(buffer), 0);
        if (size < 0) {
            return std::nullopt;
        }
        return std::string(buffer, static_cast<std::size_t>(size));
    }

    // Waits for `message`, passing over others; false if it does not come.
    bool awaitMessage(const std::string& message)
    {
        for (int i = 0; i < 1000; ++i) {
            const auto got = next(5s);
            if (!got) {
                return false;
            }
            if (*got == message) {
                return true;
            }
        }
        return false;
    }

    void drain()
    {
        while (next(0ms)) {
        }
    }

    // Queues messages of other senders until the queue is full, as when
    // systemd does not read.
    void fill()
    {
        for (int i = 0; i < 100000; ++i) {
            const int sender = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            const ssize_t sent = ::sendto(sender, "x", 1, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&address_), length_);
            const int error = errno;
            ::close(sender);
            if (sent < 0) {
                ASSERT_EQ(error, EAGAIN) << std::strerror(error);
                return;
            }
        }
        FAIL() << "the queue does not fill";
    }

private:
    int fd_;
    sockaddr_un address_{};
    socklen_t length_ = sizeof(sockaddr_un);
};

TEST(SystemdNotify, NoPingsWithoutAWatchdogForThisProcess)
{
    struct Case {
        const char* name;
        bool socket;
        const char* watchdogUsec;  // null: unset
        bool otherPid;
    };
    const Case cases[] = {
        {"no notify socket, so no systemd to tell", false, "20000", false},
        {"no watchdog in the unit", true, nullptr, false},
        {"the watchdog is another process's", true, "20000", true},
        {"an interval that is no number", true, "soon", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SystemdEnvironment environment;
        test::TempDir folder;
        NotifySocket systemd(folder / "notify");
        if (c.socket) {
            SystemdEnvironment::set("NOTIFY_SOCKET", (folder / "notify").string());
        }
        if (c.watchdogUsec != nullptr) {
            SystemdEnvironment::set("WATCHDOG_USEC", c.watchdogUsec);
        }
        SystemdEnvironment::set("WATCHDOG_PID", std::to_string(::getpid() + (c.otherPid ? 1 : 0)));

        asio::io_context context;
        service::systemd::notifyReady(context.get_executor());
        // Nothing is left to run on the context: no timer was started.
        context.run_for(200ms);
        EXPECT_TRUE(context.stopped());
        if (c.socket) {
            EXPECT_EQ(systemd.next(5s), "READY=1");
        }
        EXPECT_EQ(systemd.next(0ms), std::nullopt);
        service::systemd::notifyStopping();
        EXPECT_EQ(systemd.next(c.socket ? 5s : 0ms), c.socket ? std::optional<std::string>("STOPPING=1") : std::nullopt);
    }
}

TEST(SystemdNotify, AbstractSocket)
{
    SystemdEnvironment environment;
    const std::string name = "@orvane-notify-test-" + std::to_string(::getpid());
    NotifySocket systemd(name);
    SystemdEnvironment::set("NOTIFY_SOCKET", name);
    asio::io_context context;
    service::systemd::notifyReady(context.get_executor());
    EXPECT_EQ(systemd.next(5s), "READY=1");
}

// The pings come from the context itself: while a handler holds it, none
// goes out, and they resume when it lets go.
TEST(SystemdNotify, PingsStopWhileTheLoopHangs)
{
    SystemdEnvironment environment;
    test::TempDir folder;
    NotifySocket systemd(folder / "notify");
    SystemdEnvironment::set("NOTIFY_SOCKET", (folder / "notify").string());
    SystemdEnvironment::set("WATCHDOG_USEC", "20000");
    // Without WATCHDOG_PID the watchdog is taken to be this process's.
    EXPECT_EQ(service::systemd::watchdogInterval(), std::chrono::microseconds(20000));
    SystemdEnvironment::set("WATCHDOG_PID", std::to_string(::getpid()));
    ASSERT_EQ(service::systemd::watchdogInterval(), std::chrono::microseconds(20000));

    asio::io_context context;
    auto work = asio::make_work_guard(context);
    std::thread loop([&] { context.run(); });

    service::systemd::notifyReady(context.get_executor());
    EXPECT_EQ(systemd.next(5s), "READY=1");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(systemd.next(5s), "WATCHDOG=1");
    }

    std::promise<void> held;
    std::promise<void> release;
    asio::post(context, [&] {
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    // Whatever was sent before the loop hung; then fifty intervals of silence.
    systemd.drain();
    EXPECT_EQ(systemd.next(500ms), std::nullopt);
    release.set_value();
    EXPECT_EQ(systemd.next(5s), "WATCHDOG=1");

    service::systemd::notifyStopping();
    EXPECT_TRUE(systemd.awaitMessage("STOPPING=1"));

    work.reset();
    context.stop();
    loop.join();
}

// A systemd that stops reading loses pings; it never holds the loop.
TEST(SystemdNotify, AFullQueueDoesNotHoldTheLoop)
{
    SystemdEnvironment environment;
    test::TempDir folder;
    NotifySocket systemd(folder / "notify");
    SystemdEnvironment::set("NOTIFY_SOCKET", (folder / "notify").string());
    SystemdEnvironment::set("WATCHDOG_USEC", "20000");

    asio::io_context context;
    auto work = asio::make_work_guard(context);
    std::thread loop([&] { context.run(); });
    service::systemd::notifyReady(context.get_executor());
    EXPECT_EQ(systemd.next(5s), "READY=1");
    EXPECT_EQ(systemd.next(5s), "WATCHDOG=1");

    systemd.fill();
    // Ten pings' time against the full queue, then the loop must still run.
    std::this_thread::sleep_for(100ms);
    std::promise<void> ran;
    asio::post(context, [&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);

    // Room again: the pings get through.
    systemd.drain();
    EXPECT_EQ(systemd.next(5s), "WATCHDOG=1");

    work.reset();
    context.stop();
    loop.join();
}

}  // namespace
