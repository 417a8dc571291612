/*
 * Takes or probes an advisory flock on a service lock file. The lock lasts as long as the returned
 * ServicePresence keeps its descriptor open.
 */
#include "platform/ServicePresence.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace orvane::platform {

std::filesystem::path ServicePresence::defaultPath()
{
    if (::geteuid() == 0) {
        return "/run/orvane-upsd/service.lock";
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') {
        return {};
    }
    return std::filesystem::path(runtime) / "orvane-upsd.lock";
}

std::vector<std::filesystem::path> ServicePresence::placesToLook()
{
    std::vector<std::filesystem::path> places{"/run/orvane-upsd/service.lock"};
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
        places.push_back(std::filesystem::path(runtime) / "orvane-upsd.lock");
    }
    return places;
}

std::expected<ServicePresence, std::error_code> ServicePresence::announce(const std::filesystem::path& path)
{
    if (path.empty()) {
        return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    }
    std::error_code error;
    // A failure here is not reported by itself; the open below then fails and returns its errno.
    std::filesystem::create_directories(path.parent_path(), error);
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    OwnedFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (fd.get() < 0) {
        return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        // EWOULDBLOCK is reported as EAGAIN, so callers test a single code for "held by another
        // service".
        const int code = errno == EWOULDBLOCK ? EAGAIN : errno;
        return std::unexpected(std::error_code(code, std::generic_category()));
    }
    return ServicePresence(std::move(fd));
}

bool ServicePresence::isAnnounced(const std::filesystem::path& path)
{
    OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
        return false;
    }
    // A shared lock is refused only while someone holds the exclusive lock, so EWOULDBLOCK means
    // announced. A shared lock that is granted is dropped at once, and the answer is false.
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK;
    }
    ::flock(fd.get(), LOCK_UN);
    return false;
}

}  // namespace orvane::platform
