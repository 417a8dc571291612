/*
 * Checks the single-instance pieces. InstanceLock allows one holder per data folder.
 * askRunningCopyToShow reaches a ShowRequests listener on the folder's .instance.sock and returns
 * true once the request is answered. keepOutOfCoreDumps clears the process's dumpable flag. The
 * socket tests connect to that path themselves, so the name spelled here must match the one the
 * code uses.
 */
#include "platform/ProcessProtection.h"
#include "platform/SingleInstance.h"

#include "support/InChild.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <thread>

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;
using orvane::test::TempDir;

TEST(InstanceLock, OneHolderPerDataFolder)
{
    TempDir dir;
    TempDir other;
    auto first = InstanceLock::acquire(dir.path());
    ASSERT_TRUE(first) << first.error().message();
    auto second = InstanceLock::acquire(dir.path());
    ASSERT_FALSE(second);
    // A held lock is reported as resource_unavailable_try_again, and the missing-folder case below
    // must give some other error. That way a caller can tell a running copy from other failures.
    EXPECT_EQ(second.error(), std::errc::resource_unavailable_try_again);
    // Another folder (the demo's) has a lock of its own.
    EXPECT_TRUE(InstanceLock::acquire(other.path()));

    { InstanceLock released = std::move(*first); }
    EXPECT_TRUE(InstanceLock::acquire(dir.path()));

    auto missing = InstanceLock::acquire(dir / "not there");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error(), std::errc::resource_unavailable_try_again);
}

// A later start reaches the running copy, which shows its window before it
// answers; the socket a crashed copy left is replaced.
TEST(ShowRequests, ALaterStartReachesTheRunningCopy)
{
    TempDir dir;
    {
        // What a crashed copy leaves: a socket file nobody listens on.
        int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (dir / ".instance.sock").c_str());
        ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(stale);
    }
    // Nothing listens on the left-over socket, so the ask fails within its 200 ms. listen below
    // must then replace that file to bind the same path.
    EXPECT_FALSE(askRunningCopyToShow(dir.path(), 200ms));

    auto requests = ShowRequests::listen(dir.path());
    ASSERT_TRUE(requests) << requests.error().message();
    std::atomic<int> shown = 0;
    std::atomic<bool> stop = false;
    // The thread plays the running copy, polling answerWaiting every 10 ms until stop is set.
    // shown is atomic because the callback runs on this thread while the main thread reads the
    // count.
    std::thread runningCopy([&] {
        while (!stop) {
            requests->answerWaiting([&] { ++shown; });
            std::this_thread::sleep_for(10ms);
        }
    });
    EXPECT_TRUE(askRunningCopyToShow(dir.path(), 5s));
    EXPECT_TRUE(askRunningCopyToShow(dir.path(), 5s));
    stop = true;
    runningCopy.join();
    EXPECT_EQ(shown, 2);
}

// Only the request to show the window is answered.
TEST(ShowRequests, OtherRequestsAreIgnored)
{
    TempDir dir;
    auto requests = ShowRequests::listen(dir.path());
    ASSERT_TRUE(requests);
    int peer = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (dir / ".instance.sock").c_str());
    ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A line other than the show request is sent. answerWaiting must consume it without calling
    // the callback.
    ASSERT_EQ(::write(peer, "hello\n", 6), 6);
    int shown = 0;
    requests->answerWaiting([&] { ++shown; });
    ::close(peer);
    EXPECT_EQ(shown, 0);
}

TEST(ProcessProtection, KeepsTheProcessOutOfCoreDumps)
{
    // The outcome string holds both keepOutOfCoreDumps' answer and the flag afterwards. A refusal
    // and a flag left at 1 therefore fail with different texts.
    const std::string outcome = orvane::test::inChild([] {
        if (::prctl(PR_GET_DUMPABLE) != 1) {
            return std::string("not dumpable before");
        }
        const bool done = keepOutOfCoreDumps();
        return std::string(done ? "done" : "refused") + ", dumpable " + std::to_string(::prctl(PR_GET_DUMPABLE));
    });
    EXPECT_EQ(outcome, "done, dumpable 0");
}

}  // namespace
}  // namespace orvane::platform
