#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <system_error>
#include <utility>

namespace orvane::platform {

// One running copy of the application per data folder: two copies would
// both poll the UPS, write the history, send the e-mails and count down to
// a shutdown.
//
// The running copy holds an advisory lock on ".instance.lock" in the data
// folder for as long as it runs (the system drops it when the process ends,
// however it ends) and listens on the local socket ".instance.sock" beside
// it. A later start finds the lock held, asks the running copy through the
// socket to show its window, and ends.

// A file descriptor closed with its owner; moving it moves the ownership.
class OwnedFd {
public:
    explicit OwnedFd(int fd) : fd_(fd) {}
    OwnedFd(OwnedFd&& other) noexcept;
    OwnedFd& operator=(OwnedFd&& other) noexcept;
    ~OwnedFd();

    int get() const { return fd_; }

private:
    int fd_ = -1;
};

// The lock. Moving it moves the hold; destroying it lets go.
class InstanceLock {
public:
    // Takes the lock. Fails with std::errc::resource_unavailable_try_again
    // when another process holds it, with another code when no lock can be
    // taken (the folder is missing). A folder that cannot be written (a
    // read-only file system) is locked all the same: see `readOnly`.
    static std::expected<InstanceLock, std::error_code> acquire(const std::filesystem::path& dataDirectory);

    // The folder could not be written when the lock was taken: nothing the
    // monitor saves there will last.
    bool readOnly() const { return readOnly_; }

private:
    InstanceLock(OwnedFd fd, bool readOnly) : fd_(std::move(fd)), readOnly_(readOnly) {}
    OwnedFd fd_;  // closing it lets go of the lock
    bool readOnly_ = false;
};

// The running copy's end of the socket. Only the lock's holder listens.
//
// Not thread-safe: one thread (the interface's) uses it.
class ShowRequests {
public:
    // Listens on the socket, replacing one a crashed copy left behind.
    static std::expected<ShowRequests, std::error_code> listen(const std::filesystem::path& dataDirectory);

    // Readable when a request waits (for the interface's event loop).
    int fd() const { return fd_.get(); }
    // Takes the waiting requests: for each that asks to show the window,
    // calls `show` and then answers. Never blocks for long: a peer that
    // says nothing within a second is dropped.
    void answerWaiting(const std::function<void()>& show);

private:
    explicit ShowRequests(OwnedFd fd) : fd_(std::move(fd)) {}
    OwnedFd fd_;
};

// The later start's side: asks the copy that holds the lock to show its
// window. True when it answered that it did within `timeout` (a copy still
// starting up is waited for).
bool askRunningCopyToShow(const std::filesystem::path& dataDirectory, std::chrono::milliseconds timeout);

}  // namespace orvane::platform
