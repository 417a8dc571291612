/*
 * Keeps one running copy per data folder and lets a later start reach it. InstanceLock::acquire
 * takes an exclusive flock on a file in the folder, falling back to the folder itself when the
 * folder cannot be written. The holder then calls ShowRequests::listen to bind a Unix stream
 * socket beside the lock, and drains it with answerWaiting. askRunningCopyToShow is the other
 * side: it connects, writes showRequest and waits for shownAnswer. listen removes any socket file
 * first, so only the lock's holder may call it. OwnedFd closes each held descriptor when its owner
 * goes.
 */
#include "platform/SingleInstance.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace orvane::platform {

namespace {

namespace fs = std::filesystem;

constexpr const char* lockName = ".instance.lock";
constexpr const char* socketName = ".instance.sock";
// Both sides read exactly the expected number of bytes and compare them, so a longer or different
// message counts as a failed exchange.
constexpr std::string_view showRequest = "show\n";
constexpr std::string_view shownAnswer = "shown\n";
// Bounds each poll in answerWaiting, so one silent peer holds up the interface thread for about a
// second per poll.
constexpr int peerSilenceMs = 1000;

std::error_code lastError() { return {errno, std::generic_category()}; }

std::expected<sockaddr_un, std::error_code> socketAddress(const fs::path& dataDirectory)
{
    const std::string path = (dataDirectory / socketName).string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, so a path of exactly sizeof sun_path characters
    // is refused rather than cut short.
    if (path.size() >= sizeof address.sun_path) {
        return std::unexpected(std::make_error_code(std::errc::filename_too_long));
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// Reads until `expected` has come or the peer goes quiet for `timeoutMs`.
bool receive(int fd, std::string_view expected, int timeoutMs)
{
    std::string got;
    // Reads only the bytes still missing, so nothing past `expected` is consumed. For "show\n" (5
    // bytes) a read of 3 asks next for 2. Each poll restarts the timeout, so a peer trickling
    // bytes can take longer than timeoutMs in total.
    while (got.size() < expected.size()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) {
            return false;
        }
        char buffer[16];
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, expected.size() - got.size()));
        // Zero means the peer closed before the whole text came.
        if (n <= 0) {
            return false;
        }
        got.append(buffer, static_cast<size_t>(n));
    }
    return got == expected;
}

bool send(int fd, std::string_view text)
{
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. A short write counts as failure and
    // is not retried.
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

}  // namespace

// The source is left at -1, so its destructor closes nothing.
OwnedFd::OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

OwnedFd::~OwnedFd()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::expected<InstanceLock, std::error_code> InstanceLock::acquire(const fs::path& dataDirectory)
{
    const fs::path path = dataDirectory / lockName;
    // Opened read-write and created with owner-only permissions when the folder allows it.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    bool readOnly = false;
    // A folder that cannot be written still takes a lock: the file as it
    // is, or the folder itself where no copy ever made the file. Every copy
    // falls back the same way, so two still exclude each other.
    if (fd < 0 && (errno == EROFS || errno == EACCES)) {
        readOnly = true;
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            fd = ::open(dataDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
    }
    if (fd < 0) {
        return std::unexpected(lastError());
    }
    // LOCK_NB fails at once instead of waiting. EWOULDBLOCK becomes
    // resource_unavailable_try_again, so callers can tell "another copy holds it" apart from other
    // failures.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const std::error_code error =
            errno == EWOULDBLOCK ? std::make_error_code(std::errc::resource_unavailable_try_again) : lastError();
        ::close(fd);
        return std::unexpected(error);
    }
    // The descriptor stays open inside the lock. The flock lasts as long as it does.
    return InstanceLock(OwnedFd(fd), readOnly);
}

std::expected<ShowRequests, std::error_code> ShowRequests::listen(const fs::path& dataDirectory)
{
    auto address = socketAddress(dataDirectory);
    if (!address) {
        return std::unexpected(address.error());
    }
    // SOCK_NONBLOCK makes accept4 in answerWaiting return at once when no peer waits, instead of
    // blocking the event loop.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return std::unexpected(lastError());
    }
    // The lock's holder owns the name: a socket file left by a copy that
    // crashed is stale.
    ::unlink(address->sun_path);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 || ::listen(fd, 4) != 0) {
        const std::error_code error = lastError();
        ::close(fd);
        return std::unexpected(error);
    }
    ::chmod(address->sun_path, 0600);
    return ShowRequests(OwnedFd(fd));
}

void ShowRequests::answerWaiting(const std::function<void()>& show)
{
    while (true) {
        // The accepted socket gets only SOCK_CLOEXEC. receive's poll is what keeps its reads from
        // waiting on a silent peer.
        int peer = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) {
            return;  // none waiting (EAGAIN) or a failed accept
        }
        // A peer that sends anything else, or nothing in time, is closed without show being called
        // and without an answer.
        if (receive(peer, showRequest, peerSilenceMs)) {
            show();
            // show runs before the answer, so the asker's true means the window was shown. The
            // send's result is not checked.
            send(peer, shownAnswer);
        }
        ::close(peer);
    }
}

bool askRunningCopyToShow(const fs::path& dataDirectory, std::chrono::milliseconds timeout)
{
    auto address = socketAddress(dataDirectory);
    if (!address) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The running copy listens only once its window exists.
    while (true) {
        // Each attempt uses a fresh socket. A socket whose connect failed is closed rather than
        // reused.
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return false;
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline
                                                                                   - std::chrono::steady_clock::now());
            // Time left until the deadline, never below 0. If connect succeeds only after the
            // deadline, the poll returns at once unless the answer is already there.
            const bool shown = send(fd, showRequest) && receive(fd, shownAnswer, static_cast<int>(std::max<int64_t>(left.count(), 0)));
            ::close(fd);
            return shown;
        }
        ::close(fd);
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // Retries every 100 ms. A 2000 ms timeout gives about 20 attempts while the running copy
        // starts up.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace orvane::platform
